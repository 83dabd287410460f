// The program's desktop notifications on its browser host, where no desktop shows them: the open page shows
// each in its own toast, title over body, as text. The receive folder starts as a regular file, so the first
// upload meets the warning that it cannot be used; once it is a folder, files are stored and announced.
//
// Like the program suite this runs only in a private network namespace, with the program and the phone tool
// named by the environment (skipped otherwise).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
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

describe("the program's toasts in the page on its browser host", { skip }, () => {
  let root;
  let receive_dir;
  let program;
  let page;
  let phone;
  const heard = [];
  const dialogs = [];

  const say = (message) => phone.stdin.write(`${JSON.stringify(message)}\n`);
  const tab = (label) => page.locator(".nav-btn", { hasText: label }).click();
  // The toast whose title is `title`, once shown; answers its body.
  const desktop_toast = async (title) => {
    const shown = page.locator(".toast.desktop-toast", { has: page.locator(".toast-title", { hasText: title }) });
    await shown.waitFor();
    assert.equal(await shown.locator(".toast-title").innerText(), title);
    return shown.locator(".toast-body").innerText();
  };
  // Sends `content` as a file named `name`; answers the phone tool's account of the upload.
  const upload = async (name, content) => {
    const file = path.join(root, `upload-${heard.length}`);
    writeFileSync(file, content);
    const from = heard.length;
    phone.stdin.write(`upload ${file} ${name}\n`);
    return until(() => heard.slice(from).find((line) => "upload" in line), "the upload's end");
  };
  const screenshots = async (name) => {
    const folder = process.env.HV_SCREENSHOTS;
    if (!folder) return;
    for (const [width, height] of [
      [980, 680],
      [820, 560],
    ]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: `${folder}/${name}-${width}x${height}.png` });
    }
    await page.setViewportSize({ width: 980, height: 680 });
  };

  before(async () => {
    root = program_root("hv-toasts-");
    receive_dir = path.join(root, "downloads", "Nhận từ điện thoại");
    writeFileSync(receive_dir, "not a folder");
    const data = path.join(root, "config", "Halvorantis");
    mkdirSync(data, { mode: 0o700 });
    writeFileSync(
      path.join(data, "config.json"),
      JSON.stringify({ deviceId: "7c1e5a90-3b2d-4f6e-8a1c-9d0b2e4f6a81", receiveDir: receive_dir }),
    );
    program = spawn_program(root);
    const address = await page_address(root);

    page = await (await shared_browser()).newPage({ viewport: { width: 980, height: 680 } });
    page.on("dialog", (dialog) => {
      dialogs.push(dialog.message());
      dialog.dismiss();
    });
    await page.goto(address);
    await page.getByText("v1.1.0 • Stelvamor").waitFor();
  });

  after(async () => {
    phone?.kill();
    await stop_program(program);
    await page?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("tells the page's user that a file from the phone was not stored, naming the receive folder", async () => {
    await tab("Kết nối & USB");
    const pin = await page.locator(".pin-code").innerText();
    phone = await pair_phone_tool(pin, ["--transport", "wifi", "--device-id", "toast-phone"], heard);
    await page.locator(".sidebar-footer").getByText("Đã kết nối (📶 Wi-Fi)").waitFor();

    await tab("Truyền File");
    const sent = await upload("ảnh.jpg", "x".repeat(1000));
    assert.equal(sent.upload, false, JSON.stringify(sent));
    const body = await desktop_toast("Halvorantis • Không nhận được tệp từ Android");
    assert.equal(body, `Thư mục lưu ${receive_dir} không dùng được: không phải là thư mục`);
    await screenshots("receive-folder-toast");
    // Nothing was taken, but the files tab keeps the refusal, in the toast's words.
    await page
      .locator(".transfer-row .transfer-foot.error")
      .getByText(`Lỗi: Nhận tệp thất bại: ${body}`)
      .waitFor();
  });

  it("shows a phone's notification in the toast as its words, not as markup", async () => {
    say({
      type: "notification_event",
      key: "n1",
      appName: "Zalo",
      packageName: "com.zing.zalo",
      title: "<img src=x onerror=alert(1)>",
      text: "<b>Tối nay?</b>\nNhớ mang ô",
      timestamp: Date.now(),
      canReply: false,
    });
    const body = await desktop_toast("Zalo — <img src=x onerror=alert(1)>");
    assert.equal(body, "<b>Tối nay?</b>\nNhớ mang ô");
    assert.equal(await page.locator(".toast img, .toast b").count(), 0);
    assert.deepEqual(dialogs, []);
  });

  it("announces a stored file once the receive folder can be used", async () => {
    rmSync(receive_dir);
    mkdirSync(receive_dir);
    // The toast names the file as the phone did; the folder holds it under a name Windows accepts.
    const sent = await upload("<i>ghi chú.txt", "Xin chào");
    assert.equal(sent.upload, true, JSON.stringify(sent));
    assert.equal(await desktop_toast("Halvorantis • Đã nhận tệp từ Android"), "Đã lưu: <i>ghi chú.txt");
    await screenshots("received-toast");
    assert.equal(readFileSync(path.join(receive_dir, "_i_ghi chú.txt"), "utf8"), "Xin chào");
    await page.locator(".transfer-row", { hasText: "ghi chú.txt" }).waitFor();
  });
});
