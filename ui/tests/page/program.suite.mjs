// The real program on its browser host, in chromium: the start and the layout, a phone pairing and its
// one-time code, both windows' stores, the page's policy, and the shell operations no page may call.
//
// The program broadcasts discovery beacons and binds fixed ports, so this runs only inside a private network
// namespace, with the program and the phone tool named by the environment (skipped otherwise):
//   unshare -n sh -c 'ip link set lo up; cd ui && HALVORANTIS_BINARY=... HV_PHONE_TOOL=... node --test tests/page/'
import assert from "node:assert/strict";
import { readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  address_file,
  host_call,
  page_address,
  pair_phone_tool,
  program_root,
  program_skip as skip,
  spawn_program,
  stop_program,
  until,
} from "./program_support.mjs";
import { browser as shared_browser } from "./support.mjs";

describe("the program on its browser host", { skip }, () => {
  let root;
  let program;
  let log = "";
  let address;
  let token;
  let browser;
  let main;
  let dropzone;
  let phone;
  const phone_lines = [];
  const dialogs = [];
  // What the main page asked of the program, as its socket carried it.
  const page_calls = [];
  const say = (message) => phone.stdin.write(`${JSON.stringify(message)}\n`);
  const toast = (text) => main.locator(".toast").getByText(text, { exact: true }).waitFor();
  const tab = (label) => main.locator(".nav-btn", { hasText: label }).click();
  const snapshot_of = async () => (await host_call(main, "get_app_state")).ok;
  const saved_config = () => {
    const find = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
          const found = find(full);
          if (found) return found;
        } else if (entry.name === "config.json") return full;
      }
      return null;
    };
    const file = find(path.join(root, "config"));
    return file ? JSON.parse(readFileSync(file, "utf8")) : null;
  };

  before(async () => {
    root = program_root("hv-page-");
    program = spawn_program(root, { stdio: ["ignore", "pipe", "pipe"] });
    program.stdout.on("data", (chunk) => (log += chunk));
    program.stderr.on("data", (chunk) => (log += chunk));
    address = await page_address(root);
    assert.equal(statSync(address_file(root)).mode & 0o777, 0o600);
    token = address.split("#token=")[1];
    browser = await shared_browser();
  });

  after(async () => {
    phone?.kill();
    await main?.close();
    await dropzone?.close();
    await stop_program(program);
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("shows the start screen, then the layout with its tabs and a footer without a phone", async () => {
    // The program runs without a display: its clipboard lives inside it, and the page copies to the browser's.
    main = await browser.newPage({
      viewport: { width: 980, height: 680 },
      permissions: ["clipboard-read", "clipboard-write"],
    });
    main.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss();
    });
    // The program's answers wait until the start screen has been seen.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await main.routeWebSocket(/\/ipc\?/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        page_calls.push(JSON.parse(message));
        server.send(message);
      });
      server.onMessage(async (message) => {
        await held;
        ws.send(message);
      });
    });
    await main.goto(address);
    await main.getByText("Đang khởi động Halvorantis...", { exact: true }).waitFor();
    release();
    await main.getByText("v1.1.0 • Stelvamor").waitFor();
    assert.deepEqual(await main.locator(".nav-btn").allInnerTexts(), [
      "Kết nối & USB",
      "Chuột & Bàn phím",
      "Truyền File",
      "Duyệt File ĐT",
      "Thông báo & OTP",
      "Phản chiếu & Tiện ích",
      "Clipboard (0)",
    ]);
    const footer = await main.locator(".sidebar-footer").innerText();
    assert.match(footer, /Đang chờ điện thoại\.\.\./);
    assert.match(footer, /Port: 45871 \/ 72 \/ 73/);
    assert.equal(await main.locator(".sidebar-footer .status-dot.offline").count(), 1);
  });

  it("follows a phone that pairs over Wi-Fi in both windows, each with its own store", async () => {
    dropzone = await browser.newPage({ viewport: { width: 320, height: 200 } });
    await dropzone.goto(address.replace("/index.html#", "/index.html?mode=dropzone#"));
    await dropzone.getByText("Chưa kết nối điện thoại").waitFor();

    const state = await host_call(main, "get_app_state");
    const pin = state.ok.pairing.pin;
    phone = await pair_phone_tool(pin, ["--transport", "wifi", "--device-id", "page-phone"], phone_lines);

    await main.locator(".sidebar-footer").getByText("Đã kết nối (📶 Wi-Fi)").waitFor();
    assert.equal(await main.locator(".sidebar-footer .status-dot.online").count(), 1);
    await dropzone.getByText("Đích: Phone Tool").waitFor();
    assert.equal(await dropzone.locator(".dropzone-line").innerText(), "Kéo thả File / Thư mục vào đây");
    assert.equal(await dropzone.locator(".status-dot.online").count(), 1);
  });

  it("shows a phone's one-time code, its sender only as text, and copies it to the browser's clipboard", async () => {
    const sender = "<img src=x onerror=alert(1)>";
    const otp = { type: "otp_code", code: "482916", sender, message: "Mã 482916", timestamp: Date.now() };
    phone.stdin.write(`${JSON.stringify(otp)}\n`);
    // Without a desktop the page's toast line shows the code's notification, the sender as text too. The
    // clipboard lives inside the program: no text says the code was copied, nor counts down its purge.
    const title = main.locator(".toast-title", { hasText: "Mã OTP: 482916" });
    assert.equal(await title.innerText(), "Mã OTP: 482916");
    const body = main.locator(".desktop-toast", { has: title }).locator(".toast-body");
    assert.equal(await body.innerText(), "<img src=x onerror=alert(1)>: Mã 482916");
    const banner = main.locator(".otp-banner");
    await banner.waitFor();
    assert.equal(await banner.locator(".otp-code").innerText(), "482916");
    assert.equal(await banner.locator(".otp-text").innerText(), "Mã OTP mới: 482916 (<img src=x onerror=alert(1)>)");
    assert.equal(await banner.locator(".otp-countdown").count(), 0);
    assert.equal(await main.locator("main img").count(), 0);
    await banner.getByRole("button", { name: "Copy lại" }).click();
    await toast("Đã copy mã OTP 482916");
    assert.equal(await main.evaluate(() => navigator.clipboard.readText()), "482916");
    assert.deepEqual(dialogs, []);
  });

  it("shows the pairing on the connection tab and makes a new PIN", async () => {
    await tab("Kết nối & USB");
    const pin = (await snapshot_of()).pairing.pin;
    await main.locator(".pin-code").getByText(pin, { exact: true }).waitFor();
    const qr = await main.locator(".qr-box svg").boundingBox();
    assert.deepEqual([qr.width, qr.height], [210, 210]);
    await main.getByRole("button", { name: "Đổi PIN" }).click();
    await toast("Đã tạo mã PIN mới");
    const next = (await snapshot_of()).pairing.pin;
    assert.notEqual(next, pin);
    assert.equal(await main.locator(".pin-code").innerText(), next);
  });

  it("shows the phone's card from what the phone reports", async () => {
    const card = main.locator(".device-card", { hasText: "Phone Tool" });
    await card.waitFor();
    assert.equal(
      await card
        .locator(".mini-badge")
        .allInnerTexts()
        .then((t) => t.join("|")),
      "📶 Wi-Fi",
    );
    assert.equal(await card.locator(".device-battery").count(), 0, "no level reported yet");
    assert.equal(await card.getByText("🔒 Đang khóa").count(), 0, "no lock state reported yet");
    const status = { type: "device_status", batteryLevel: 0, isCharging: false, deviceName: "Phone Tool" };
    say({ ...status, screenLocked: true });
    await card.locator(".device-battery").getByText("0%").waitFor();
    await card.getByText("🔒 Đang khóa").waitFor();
    say({ ...status, batteryLevel: 1, screenLocked: false });
    await card.locator(".device-battery").getByText("1%").waitFor();
    assert.equal(await card.getByText("🔒 Đang khóa").count(), 0);
  });

  it("lands the control tab's settings in the snapshot and the saved configuration", async () => {
    await tab("Chuột & Bàn phím");
    const settled = async (test, what) => {
      await until(async () => test((await snapshot_of()).inputConfig), `${what} in the snapshot`);
      await until(() => {
        const saved = saved_config();
        return saved && test(saved.inputConfig);
      }, `${what} in config.json`);
    };
    await main.getByRole("button", { name: "Bên trái" }).click();
    await settled((c) => c.edge === "left", "the left edge");
    await main.locator(".edge-slot.selected", { hasText: "Bên trái" }).waitFor();
    await main.getByRole("button", { name: "Chỉ chuyển bằng phím tắt (Tắt chạm mép)" }).click();
    await settled((c) => c.edge === "none", "no edge");
    await main.getByRole("button", { name: "VNI (Tiếng Việt)" }).click();
    await settled((c) => c.vietnameseMode === "vni", "VNI");
    await main.getByRole("button", { name: "Tắt (Gõ thô / Tiếng Anh)" }).click();
    await settled((c) => c.vietnameseMode === "off", "raw typing");
    await main.getByRole("button", { name: "Kéo thả File xuyên mép: Đang bật" }).click();
    await settled((c) => c.edgeDragDrop === false, "drag-and-drop off");
    await main.getByRole("button", { name: "Đang bật điều khiển" }).click();
    await settled((c) => c.enabled === false, "input sharing off");
    await main.getByRole("button", { name: "Đã tắt điều khiển" }).waitFor();

    const select = main.locator(".multi-device-row select");
    assert.equal(await select.evaluate((s) => s.selectedOptions[0].text), "Theo mặc định");
    await select.selectOption("bottom");
    await toast("Đã gán cạnh cho Phone Tool");
    await settled((c) => c.deviceEdges["page-phone"] === "bottom", "the phone's own edge");
    await select.selectOption("default");
    await settled((c) => !("page-phone" in c.deviceEdges), "the phone following the global edge");

    // The slider, moved from 1.0 to 2.5 in one go, sends one update, after 150 ms of rest. The page's own clock
    // times it: when the slider moved and when each update left, both read in the page.
    assert.notEqual((await snapshot_of()).inputConfig.sensitivity, 2.5);
    await main.evaluate(() => {
      const times = (window.__speed = { moved: [], sent: [] });
      document.addEventListener(
        "input",
        (e) => e.target.matches?.(".speed-slider") && times.moved.push(performance.now()),
        true,
      );
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (text) {
        if (String(text).includes('"cmd":"update_input_config"')) times.sent.push(performance.now());
        return send.call(this, text);
      };
    });
    const updates = () => page_calls.filter((c) => c.cmd === "update_input_config").length;
    const before = updates();
    const slider = main.locator(".speed-slider");
    await slider.fill("2.5");
    await main.getByText("Tốc độ con trỏ chuột: 2.5x").waitFor();
    await until(() => updates() > before, "the speed update");
    await settled((c) => c.sensitivity === 2.5, "the speed");
    // A barrier in the page's timers: one set now, for longer than the rest, runs after any the slider set.
    const times = await main.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 300));
      return window.__speed;
    });
    assert.equal(times.moved.length, 1);
    assert.equal(times.sent.length, 1, JSON.stringify(times));
    assert.ok(times.sent[0] - times.moved[0] >= 149, JSON.stringify(times));
    assert.equal(updates(), before + 1);
    assert.equal(page_calls.filter((c) => c.cmd === "update_input_config").at(-1).args.config.sensitivity, 2.5);

    await tab("Kết nối & USB");
    const tray = main.getByRole("button", { name: /^Đang (BẬT|TẮT)$/ });
    const was = (await snapshot_of()).lightweightTrayMode;
    await tray.click();
    await toast(was ? "Đã tắt Siêu nhẹ (giữ sẵn cửa sổ khi thu gọn)" : "Đã bật Siêu nhẹ (thu gọn chỉ tốn ít RAM)");
    // The tray's command went out after the slider's: a second speed update would be ahead of it.
    assert.equal(updates(), before + 1);
    await until(() => saved_config()?.lightweightTrayMode === !was, "the tray mode in config.json");
    assert.equal((await snapshot_of()).lightweightTrayMode, !was);
  });

  it("lists the phone's notifications and codes", async () => {
    await tab("Thông báo & OTP");
    say({
      type: "notification_event",
      key: "n1",
      appName: "Zalo",
      packageName: "com.zing.zalo",
      title: "Lan",
      text: "<b>Tối nay?</b>",
      timestamp: Date.now(),
      canReply: true,
    });
    // The list's row, and the toast line's (without a desktop), which a later toast then replaces.
    await main.locator(".main-parts").getByText("<b>Tối nay?</b>", { exact: true }).waitFor();
    await main.locator(".desktop-toast .toast-title").getByText("Zalo — Lan", { exact: true }).waitFor();
    assert.equal(await main.locator(".nav-btn", { hasText: "Thông báo & OTP" }).innerText(), "Thông báo & OTP (1)");
    const field = main.getByPlaceholder("Trả lời nhanh qua Zalo...");
    await field.fill("   ");
    assert.equal(await main.getByRole("button", { name: "Trả lời" }).isDisabled(), true);
    await main.locator(".otp-row .otp-row-code").getByText("482916").waitFor();
    await main.getByRole("button", { name: "Dọn thông báo" }).click();
    await toast("Đã xóa danh sách thông báo");
    await main.getByText("Chưa có thông báo mới.", { exact: false }).waitFor();
  });

  it("shows a phone text with a link on the clipboard tab, and pins and deletes it", async () => {
    await tab("Clipboard");
    say({
      type: "clipboard_text",
      id: "c1",
      text: "xem https://example.com/a).",
      hash: "h1",
      timestamp: Date.now(),
      sourceDevice: "Phone Tool",
    });
    const item = main.locator(".clip-item", { hasText: "https://example.com/a" });
    await item.waitFor();
    await item.getByRole("button", { name: "🌐 Mở trên ĐT" }).waitFor();
    await item.getByTitle("Ghim mục này").click();
    await main.locator(".clip-item.pinned").waitFor();
    await main.getByRole("button", { name: "Dọn lịch sử" }).click();
    await toast("Đã xóa các mục chưa ghim");
    assert.equal(await item.count(), 1, "a pinned item stays");
    await item.getByTitle("Xóa").click();
    await item.waitFor({ state: "detached" });
    const sync = main.getByRole("button", { name: "Đang đồng bộ" });
    await sync.click();
    await toast("Đã tạm dừng đồng bộ Clipboard");
    await main.getByRole("button", { name: "Đang tạm dừng" }).click();
    await toast("Đã bật đồng bộ Clipboard");
  });

  it("disconnects the phone from its card", async () => {
    await tab("Kết nối & USB");
    const ended = new Promise((resolve) => phone.once("exit", resolve));
    await main.locator(".device-card", { hasText: "Phone Tool" }).getByRole("button", { name: "Ngắt" }).click();
    await toast("Đã ngắt kết nối Phone Tool");
    assert.equal(await ended, 0, "the program closed the phone's link");
    await main.getByText("Chưa có điện thoại nào kết nối.").waitFor();
  });

  it("lets the page load only what its policy allows", async () => {
    // A server on another loopback port that the page must not reach.
    let reached = false;
    const other = createServer((request, response) => {
      reached = true;
      response.writeHead(200, { "Access-Control-Allow-Origin": "*" }).end("x");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    const other_url = `http://127.0.0.1:${other.address().port}/`;
    const result = await main.evaluate(async (other_url) => {
      const blocked = [];
      document.addEventListener("securitypolicyviolation", (e) => blocked.push(e.blockedURI));
      const load = (src) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve("shown");
          img.onerror = () => resolve("failed");
          img.src = src;
        });
      const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const blob_url = URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
      const shown = { data: await load(`data:image/png;base64,${png}`), blob: await load(blob_url) };
      await load("https://lh3.googleusercontent.com/a/picture.png");
      await load("http://lh3.googleusercontent.com/a/picture.png");
      await load("https://example.com/picture.png");
      let fetched = "allowed";
      try {
        await fetch(other_url);
      } catch {
        fetched = "refused";
      }
      // Reports come in the order of their violations: the fetch's, the last, closes the list.
      const closed = () => blocked.some((u) => u.startsWith(other_url.slice(0, -1)));
      for (let waited = 0; !closed() && waited < 30000; waited += 20) await new Promise((r) => setTimeout(r, 20));
      return { shown, blocked, fetched };
    }, other_url);
    other.close();
    assert.deepEqual(result.shown, { data: "shown", blob: "shown" });
    assert.equal(result.fetched, "refused");
    assert.equal(reached, false);
    const blocked = result.blocked.join(" ");
    assert.match(blocked, /http:\/\/lh3\.googleusercontent\.com/);
    assert.match(blocked, /https:\/\/example\.com/);
    assert.ok(blocked.includes(other_url.slice(0, -1)), blocked);
    assert.doesNotMatch(blocked, /https:\/\/lh3\.googleusercontent\.com/);
  });

  it("refuses a shell operation outside the pages' capability on both windows", async () => {
    for (const page of [main, dropzone]) {
      const answer = await host_call(page, "plugin:dialog|open", {});
      assert.match(answer.err ?? "", /^plugin:dialog\|open not allowed on window (main|dropzone)$/);
    }
  });

  it("says why the capture button claims nothing while no input hooks are installed", async () => {
    await tab("Chuột & Bàn phím");
    await main.locator(".no-hooks-notice").getByText("⚠️ Chưa bắt được chuột & bàn phím của PC:").waitFor();
    assert.equal((await snapshot_of()).inputDiagnostics.hookInstalled, false);
    assert.equal(await main.getByRole("button", { name: "Điều khiển ngay" }).isDisabled(), true);
  });

  it("tells a page opened without the run's key, or with another one, where the right address is", async () => {
    const key_banner = "⛔ Địa chỉ trang thiếu khóa truy cập của Halvorantis:";
    for (const wrong of [address.split("#")[0], address.replace(/#token=.*/, `#token=${"0".repeat(64)}`)]) {
      const page = await browser.newPage();
      await page.goto(wrong);
      const banner = page.locator(".link-lost-banner");
      await banner.getByText(key_banner).waitFor();
      assert.match(await banner.innerText(), /halvorantis-page-address/);
      await page.close();
    }
    assert.match(log, /window connection refused: wrong or missing token/);
  });

  it("ends on SIGTERM, never logs the page's token, and the page says at once that its link is gone", async () => {
    await tab("Kết nối & USB");
    phone_lines.length = 0;
    phone = await pair_phone_tool((await snapshot_of()).pairing.pin, ["--device-id", "last-phone"], phone_lines);
    await main.locator(".device-card", { hasText: "Phone Tool" }).waitFor();
    await main.locator(".sidebar-footer .status-dot.online").waitFor();

    const ended = new Promise((resolve) => program.once("exit", (code) => resolve(code)));
    program.kill("SIGTERM");
    const banner = main.locator(".link-lost-banner");
    await banner.getByText("⛔ Mất kết nối tới Halvorantis:").waitFor();
    assert.equal(await ended, 0);
    assert.ok(!log.includes(token));
    assert.match(await banner.innerText(), /Hãy mở địa chỉ ghi trong tệp halvorantis-page-address/);

    // Nothing that only worked while the program ran is left: no PIN, no QR code, no phone; the rest is
    // greyed and out of reach, and the footer says so.
    assert.equal(await main.locator(".pin-code").innerText(), "——————");
    assert.equal(await main.locator(".qr-box svg").count(), 0);
    assert.equal(await main.locator(".device-card").count(), 0);
    assert.match(await main.locator(".sidebar-footer").innerText(), /Mất kết nối tới Halvorantis/);
    assert.equal(await main.locator(".sidebar-footer .status-dot.offline").count(), 1);
    assert.notEqual(await main.locator(".main-parts.link-dead").getAttribute("inert"), null);
    if (process.env.HV_SCREENSHOTS) await main.screenshot({ path: `${process.env.HV_SCREENSHOTS}/link-lost.png` });
    // And it stays so: switching tabs still works, under the same banner.
    await tab("Truyền File");
    await main.locator(".nav-btn.active", { hasText: "Truyền File" }).waitFor();
    assert.equal(await banner.count(), 1);
  });
});
