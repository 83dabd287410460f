// The tabs' commands against the real program on its browser host, seen from the phone tool's side: the
// touchpad and its text line, a notification's reply and dismissal, the clipboard items' actions and quick
// send, and the phone browser answered by the phone.
//
// Like the program suite this runs only in a private network namespace, with the program and the phone tool
// named by the environment (skipped otherwise).
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import {
  page_address,
  pair_phone_tool,
  program_root,
  program_skip as skip,
  spawn_program,
  stop_program,
  until,
} from "./program_support.mjs";
import { browser as shared_browser } from "./support.mjs";

const JPEG =
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0" +
  "Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8A" +
  "KgAf/9k=";

describe("the tabs' commands reaching the phone", { skip }, () => {
  let root;
  let program;
  let page;
  let phone;
  const heard = [];
  // What the page asked of the program, as its socket carried it, and the states it was sent.
  const page_calls = [];
  const states = [];

  const say = (message) => phone.stdin.write(`${JSON.stringify(message)}\n`);
  const toast = (text) => page.locator(".toast").getByText(text, { exact: true }).waitFor();
  const tab = (label) => page.locator(".nav-btn", { hasText: label }).click();
  const calls = (cmd) => page_calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  // The messages of a type the phone has received, from index `from` of everything it heard.
  const received = (type, from = 0) => heard.slice(from).filter((m) => m.type === type);
  const next = (type, from, test = () => true) =>
    until(() => received(type, from).find(test), `"${type}" at the phone`);

  before(async () => {
    root = program_root("hv-tabs-");
    program = spawn_program(root);
    const address = await page_address(root);

    page = await (await shared_browser()).newPage({
      viewport: { width: 1180, height: 760 },
      permissions: ["clipboard-read", "clipboard-write"],
    });
    let state_id = null;
    let state = null;
    await page.routeWebSocket(/\/ipc\?/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const request = JSON.parse(String(message));
        if (!request.cmd.startsWith("plugin:")) page_calls.push(request);
        if (request.cmd === "get_app_state") state_id = request.id;
        server.send(message);
      });
      server.onMessage((message) => {
        const reply = JSON.parse(String(message));
        if (state_id !== null && reply.id === state_id) state = reply.ok;
        if (reply.event === "state-updated") states.push(reply.payload);
        ws.send(message);
      });
    });
    await page.goto(address);
    await page.getByText("v1.1.0 • Stelvamor").waitFor();
    const { pin } = (await until(() => state, "the first snapshot")).pairing;

    phone = await pair_phone_tool(pin, ["--transport", "wifi", "--device-id", "tabs-phone"], heard);
    await page.locator(".sidebar-footer").getByText("Đã kết nối (📶 Wi-Fi)").waitFor();
  });

  after(async () => {
    // The program first: a page left mid-gesture by a failed case must not keep it running.
    phone?.kill();
    await stop_program(program);
    await page?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("drives the phone from the touchpad: moves, buttons let go, and the text line's keys", async () => {
    await tab("Chuột & Bàn phím");
    const surface = page.locator(".touchpad-surface");
    await surface.getByText("Vùng Touchpad trực tiếp — Di chuột, Click trái/phải hoặc Cuộn tại đây").waitFor();
    await surface.scrollIntoViewIfNeeded();
    const box = await surface.boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;
    // The pointer coming in is one move of its own: the counts settle before the one measured.
    const moves_from = (from) => calls("direct_mouse_move").slice(from);
    await page.mouse.move(cx, cy);
    await until(
      () => moves_from(0).length > 0 && received("mouse_move").length === moves_from(0).length,
      "the entry move at the phone",
    );

    // Every move the page sends reaches the phone as one frame, scaled by the pointer speed (the stored one
    // as the slider shows it), and together they carry the whole way the pointer went.
    const from_call = calls("direct_mouse_move").length;
    const from_heard = heard.length;
    const scale = Number(await page.locator(".speed-slider").inputValue());
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    const close = (a, b) => Math.abs(a - b) < 1e-3 * Math.max(1, Math.abs(b));
    const sum = (list, key) => list.reduce((total, m) => total + m[key], 0);
    await page.mouse.move(cx + 60, cy - 30, { steps: 12 });
    const way = { dx: (60 / ratio) * 1.6 * scale, dy: (-30 / ratio) * 1.6 * scale };
    const at_phone = await until(() => {
      const got = received("mouse_move", from_heard);
      return close(sum(got, "dx"), way.dx) && close(sum(got, "dy"), way.dy) && got;
    }, "the whole way at the phone");
    await until(() => moves_from(from_call).length >= at_phone.length, "the page's moves");
    const moves = moves_from(from_call);
    assert.equal(at_phone.length, moves.length);
    moves.forEach((m, i) => {
      const frame = at_phone[i];
      assert.ok(close(frame.dx, m.dx * scale) && close(frame.dy, m.dy * scale), JSON.stringify([m, frame]));
    });

    // A left-then-right chord, and a middle button held while the window loses focus: no button stays held
    // on the phone.
    const from_buttons = heard.length;
    await page.mouse.down({ button: "left" });
    await page.mouse.down({ button: "right" });
    await page.mouse.up({ button: "left" });
    await page.mouse.up({ button: "right" });
    await page.mouse.down({ button: "middle" });
    await next("mouse_button", from_buttons, (m) => m.button === "middle");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await next("mouse_button", from_buttons, (m) => m.button === "middle" && !m.down);
    await page.mouse.up({ button: "middle" });

    // The text line: Enter on an empty line sends nothing, Backspace there sends "backspace", Enter sends
    // the line as typed.
    const from_keys = heard.length;
    const field = page.getByPlaceholder("Gõ Tiếng Việt (UniKey/EVKey) rồi nhấn Enter...");
    await field.press("Enter");
    await field.press("Backspace");
    await next("key_action", from_keys);
    // The release after the blur found nothing held.
    assert.deepEqual(
      received("mouse_button", from_buttons).map(({ button, down }) => ({ button, down })),
      [
        { button: "left", down: true },
        { button: "left", down: false },
        { button: "middle", down: true },
        { button: "middle", down: false },
      ],
    );
    await field.fill(" xin chào");
    await field.press("Enter");
    await next("text_input", from_keys);
    assert.deepEqual(received("key_action", from_keys).map((m) => m.action), ["backspace"]);
    assert.deepEqual(received("text_input", from_keys).map((m) => m.text), [" xin chào"], "as typed");
    await until(async () => (await field.inputValue()) === "", "the line cleared");
  });

  it("replies to a notification and dismisses it on the phone", async () => {
    await tab("Thông báo & OTP");
    say({
      type: "notification_event",
      key: "0|com.zing.zalo|7",
      appName: "Zalo",
      packageName: "com.zing.zalo",
      title: "Lan",
      text: "Tối nay?",
      timestamp: Date.now(),
      canReply: true,
    });
    const row = page.locator(".clip-item", { hasText: "Tối nay?" });
    await row.waitFor();
    // Without a desktop the toast line shows the notification first; the reply's toast then replaces it.
    await page.locator(".desktop-toast .toast-title").getByText("Zalo — Lan", { exact: true }).waitFor();
    const from = heard.length;
    await row.getByPlaceholder("Trả lời nhanh qua Zalo...").fill("  Ok nhé  ");
    await row.getByRole("button", { name: "Trả lời" }).click();
    await toast("Đã gửi phản hồi qua Zalo");
    const reply = await next("notification_reply", from);
    assert.deepEqual([reply.key, reply.replyText], ["0|com.zing.zalo|7", "Ok nhé"], "the draft trimmed");
    assert.equal(await row.count(), 1, "a reply keeps the notification");

    await row.getByTitle("Xóa thông báo trên cả điện thoại").click();
    const dismiss = await next("notification_dismiss", from);
    assert.equal(dismiss.key, "0|com.zing.zalo|7");
    await row.waitFor({ state: "detached" });
  });

  it("opens a phone text's link on the phone, copies it again, and sends a text quickly", async () => {
    await tab("Clipboard");
    say({
      type: "clipboard_text",
      id: "c1",
      text: "xem https://example.com/a).",
      hash: "h1",
      timestamp: Date.now(),
      sourceDevice: "Phone Tool",
    });
    const item = page.locator(".clip-item", { hasText: "https://example.com/a" });
    await item.waitFor();
    const from = heard.length;
    await item.getByRole("button", { name: "🌐 Mở trên ĐT" }).click();
    await toast("Đã mở liên kết trên điện thoại!");
    assert.equal((await next("open_url", from)).url, "https://example.com/a");

    // The program runs without a display: the text goes to the browser's clipboard, the person's there.
    await item.getByTitle("Copy lại vào Windows Clipboard").click();
    await toast("Đã copy vào clipboard");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "xem https://example.com/a).");

    const field = page.getByPlaceholder("Gửi nhanh đoạn văn bản sang điện thoại...");
    await field.fill("  gửi từ PC  ");
    await page.getByRole("button", { name: "Gửi ngay" }).click();
    await toast("Đã gửi sang điện thoại");
    const sent = await next("clipboard_text", from);
    assert.equal(sent.text, "gửi từ PC");
    assert.equal(await field.inputValue(), "");
    await page.locator(".clip-item", { hasText: "gửi từ PC" }).waitFor();
  });

  it("browses the phone's folders as the phone answers, and pulls a file to the downloads", async () => {
    const top = [
      {
        name: "Bộ nhớ trong",
        path: "/storage/emulated/0",
        isDir: true,
        size: 0,
        modifiedMs: 0,
        mime: "",
        contentUri: null,
        thumbBase64: null,
      },
    ];
    const inside = [
      {
        name: "ảnh.jpg",
        path: "/storage/emulated/0/ảnh.jpg",
        isDir: false,
        size: 2048,
        modifiedMs: 0,
        mime: "image/jpeg",
        contentUri: "content://media/1",
        thumbBase64: JPEG,
      },
    ];
    // Opening the tab with a phone asks for the top level; "Trang chủ" asks again, and the phone answers the
    // newest request.
    let from = heard.length;
    await tab("Duyệt File ĐT");
    assert.equal((await next("fs_list_req", from)).path, "ROOT");
    from = heard.length;
    await page.getByRole("button", { name: "🏠 Trang chủ" }).click();
    const home = await next("fs_list_req", from);
    assert.equal(home.path, "ROOT");
    await page.getByText("Đang tải danh sách tệp từ điện thoại...").waitFor();
    say({ type: "fs_list_resp", reqId: home.reqId, currentPath: "ROOT", entries: top });
    await page.locator(".fs-name", { hasText: "Bộ nhớ trong" }).waitFor();

    from = heard.length;
    await page.locator(".fs-name", { hasText: "Bộ nhớ trong" }).click();
    const deeper = await next("fs_list_req", from);
    assert.equal(deeper.path, "/storage/emulated/0");
    say({ type: "fs_list_resp", reqId: deeper.reqId, currentPath: "/storage/emulated/0", entries: inside });
    await page.locator(".fs-name", { hasText: "ảnh.jpg" }).waitFor();
    assert.equal(await page.locator(".browser-path").innerText(), "Đường dẫn hiện tại: /storage/emulated/0");
    await page.waitForFunction(() => document.querySelector("img.fs-thumb")?.naturalWidth === 1);

    from = heard.length;
    await page.getByRole("button", { name: "Tải về" }).click();
    await toast("Đang tải 'ảnh.jpg' về PC...");
    const pull = await next("fs_pull_req", from);
    assert.deepEqual(
      { path: pull.path, contentUri: pull.contentUri, copyToClipboard: pull.copyToClipboard },
      { path: "/storage/emulated/0/ảnh.jpg", contentUri: "content://media/1", copyToClipboard: false },
    );
  });

  it("keeps the pictures it holds through updates that carry none, and shows all again after a reload", async () => {
    await tab("Clipboard");
    for (const n of [1, 2]) {
      say({
        type: "clipboard_image",
        id: `pic${n}`,
        mime: "image/jpeg",
        base64Data: JPEG,
        width: 1,
        height: 1,
        hash: `pic-hash${n}`,
        timestamp: Date.now() + n,
        sourceDevice: "Phone Tool",
      });
    }
    const pictures = page.locator(".clip-item", { hasText: "Hình ảnh" }).locator("img.clip-img");
    // Each picture shown, and whether it is still the element the test marked.
    const shown = () =>
      pictures.evaluateAll((list) => list.map((i) => [i.complete && i.naturalWidth === 1, i.dataset.mark ?? ""]));
    const both_shown = () =>
      until(async () => {
        const now = await shown();
        return now.length === 2 && now.every(([drawn]) => drawn) && now;
      }, "both pictures shown");
    await both_shown();
    await pictures.evaluateAll((list) => list.forEach((i, n) => (i.dataset.mark = `m${n}`)));

    const from = states.length;
    say({
      type: "clipboard_text",
      id: "after-pics",
      text: "sau hai ảnh",
      hash: "after-h",
      timestamp: Date.now() + 9,
      sourceDevice: "Phone Tool",
    });
    await page.locator(".clip-item", { hasText: "sau hai ảnh" }).waitFor();
    const later = states.slice(from).filter((s) => s.clipboardHistory.some((i) => i.id === "after-pics"));
    assert.ok(later.length > 0);
    for (const s of later) {
      for (const i of s.clipboardHistory.filter((i) => i.id.startsWith("pic"))) {
        assert.equal("imagePreviewBase64" in i, false, "a picture the page holds is not sent again");
      }
    }
    assert.deepEqual(await shown(), [[true, "m0"], [true, "m1"]], "the same pictures, neither made nor lost again");

    await page.reload();
    await page.getByText("v1.1.0 • Stelvamor").waitFor();
    await tab("Clipboard");
    assert.deepEqual(await both_shown(), [[true, ""], [true, ""]]);
  });

  it("keeps a quick send on the PC once the phone has gone", async () => {
    const ended = new Promise((resolve) => phone.once("exit", resolve));
    phone.kill();
    await ended;
    await page.locator(".sidebar-footer").getByText("Đang chờ điện thoại...").waitFor();
    await tab("Clipboard");
    await page.getByPlaceholder("Gửi nhanh đoạn văn bản sang điện thoại...").fill("chỉ trên PC");
    await page.getByRole("button", { name: "Gửi ngay" }).click();
    await toast("Đã lưu vào Clipboard PC (chưa có ĐT kết nối)");
    await page.locator(".clip-item", { hasText: "chỉ trên PC" }).waitFor();
  });
});
