// The page against a stand-in host on its routed WebSocket: start screens, the error panel, toasts and banners.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { FakeHost, browser, serve_dist, snapshot } from "./support.mjs";

const SHOTS = process.env.HV_SCREENSHOTS;
let server;

before(async () => {
  server = await serve_dist();
});

after(async () => {
  await server?.close();
});

// Opens the main page with `host` answering it (after `before_goto`, given the new page, is done); returns the
// page and what it wrote to its console.
async function open(host, query = "", before_goto = undefined) {
  const page = await (await browser()).newPage({ viewport: { width: 980, height: 680 } });
  const console_lines = [];
  page.on("console", (message) => console_lines.push(message.text()));
  page.on("pageerror", (error) => console_lines.push(`pageerror: ${error.message}`));
  await host.attach(page);
  if (before_goto) await before_goto(page);
  await page.goto(`${server.url}/index.html${query}#token=t0k`);
  return { page, console_lines };
}

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png` });
}

const text = (page) => page.locator("body").innerText();

describe("start of the main window", () => {
  it("shows the start error, retries, then the layout with its tabs and footer", async () => {
    let fail = true;
    const host = new FakeHost({
      get_app_state: () => (fail ? { err: "x" } : { ok: snapshot() }),
    });
    const { page, console_lines } = await open(host);
    await page.getByText("Không thể khởi tạo Halvorantis: x", { exact: true }).waitFor();
    const retry = page.getByRole("button");
    assert.equal(await retry.textContent(), " Thử lại");
    await shot(page, "start-error");
    assert.equal(host.requests[0].cmd, "get_app_state");

    fail = false;
    await retry.click();
    await page.getByText("v1.1.0 • Stelvamor").waitFor();
    assert.deepEqual(await page.locator(".nav-btn").allInnerTexts(), [
      "Kết nối & USB",
      "Chuột & Bàn phím",
      "Truyền File",
      "Duyệt File ĐT",
      "Thông báo & OTP",
      "Phản chiếu & Tiện ích",
      "Clipboard (0)",
    ]);
    const footer = await page.locator(".sidebar-footer").innerText();
    assert.match(footer, /Đang chờ điện thoại\.\.\./);
    assert.match(footer, /Port: 45871 \/ 72 \/ 73/);
    assert.equal(await page.locator(".sidebar-footer .status-dot.offline").count(), 1);
    assert.equal(await page.locator(".nav-btn.active").innerText(), "Kết nối & USB");
    assert.equal(await page.locator("img").getAttribute("src"), "/assets/logo-B2jTBi5y.png");
    await shot(page, "layout");
    assert.deepEqual(
      console_lines.filter((l) => !l.startsWith("Failed to load resource")),
      [],
      "no page errors or policy violations",
    );
    await page.close();
  });

  it("says for good why its link closed before the first state, and where the right address is", async () => {
    const address_file =
      "Hãy mở địa chỉ ghi trong tệp halvorantis-page-address (trong thư mục $XDG_RUNTIME_DIR, hoặc ~/.config/Halvorantis khi không có thư mục đó; dòng log lúc Halvorantis khởi động ghi rõ đường dẫn).";
    for (const [code, text] of [
      [
        1008,
        "⛔ Mất kết nối tới Halvorantis: chương trình đã dừng, nên trang này không còn điều khiển được gì. Mỗi lần khởi động, Halvorantis mở trang ở một địa chỉ mới. ",
      ],
      // The code the browser host closes a window with when its address lacks the run's key.
      [
        4401,
        "⛔ Địa chỉ trang thiếu khóa truy cập của Halvorantis: Trang chỉ kết nối được khi địa chỉ có đúng khóa của lần chạy này (phần #token=… ở cuối). ",
      ],
    ]) {
      const page = await (await browser()).newPage();
      await page.routeWebSocket(/\/ipc\?/, (ws) => ws.close({ code }));
      await page.goto(`${server.url}/index.html#token=wrong`);
      const banner = page.locator(".link-lost-screen .link-lost-banner");
      await banner.waitFor();
      assert.equal(await banner.innerText(), text + address_file);
      await shot(page, `link-closed-${code}`);
      await page.close();
    }
  });

  it("opens its socket with the window label and the token of the address fragment", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot() }) });
    const { page } = await open(host, "?mode=dropzone");
    await host.wait_for((r) => r.cmd === "get_app_state");
    await page.reload();
    await host.wait_for((r, i) => i > 0 && r.cmd === "get_app_state");
    const url = `${server.url.replace("http", "ws")}/ipc?window=dropzone&token=t0k`;
    assert.deepEqual(host.urls, [url, url], "the token survives a reload");
    await page.close();
  });

  it("replaces the whole view with the error panel when a snapshot cannot be drawn", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot({ connectedDevices: null }) }) });
    const { page, console_lines } = await open(host);
    await page.getByText("Giao diện gặp sự cố tạm thời").waitFor();
    assert.equal(await page.getByRole("button").innerText(), "Tải lại giao diện");
    assert.match(await page.locator(".error-panel p").innerText(), /null/);
    assert.ok(console_lines.some((l) => l.startsWith("Halvorantis UI ErrorBoundary:")));
    await shot(page, "error-panel");

    await page.getByRole("button").click();
    await page.waitForEvent("load");
    await page.getByText("Giao diện gặp sự cố tạm thời").waitFor();
    assert.equal(host.requests.filter((r) => r.cmd === "get_app_state").length, 2, "the button reloads the page");
    await page.close();
  });
});

describe("the store", () => {
  it("follows state-updated: footer, tab counts and the mirror tab kept mounted while mirroring", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot() }) });
    const { page } = await open(host);
    await page.getByText("Đang chờ điện thoại...").waitFor();
    const phone = (id, transport) => ({
      deviceId: id,
      deviceName: id,
      platform: "android",
      remoteAddr: "10.0.0.9",
      transport,
      connectedAt: 0,
      batteryLevel: null,
      isCharging: null,
      accessibilityReady: null,
      imeReady: null,
      notificationReady: null,
      screenLocked: null,
    });
    const transfer = (status) => ({
      fileId: status,
      transferId: "t",
      direction: "send",
      fileName: "a",
      relativePath: "",
      localPath: "/a",
      bytesTransferred: 0,
      totalBytes: 1,
      speedMbps: 0,
      status,
      sha256Verified: false,
      error: null,
      timestamp: 0,
    });
    const next = snapshot({
      connectedDevices: [phone("a", "wifi"), phone("b", "usb")],
      fileTransfers: [transfer("pending"), transfer("transferring"), transfer("completed")],
      notifications: [
        { key: "k", appName: "a", packageName: "p", title: "t", text: "x", timestamp: 0, canReply: false },
      ],
      mirrorActive: true,
      googleAccount: { sub: "s", email: "an@example.com", name: "An", picture: null, accountTag: "0", signedInAt: 0 },
    });
    next.inputConfig.targetDeviceId = "b";
    await host.push("state-updated", next);
    await page.getByText("Đã kết nối (⚡ USB)").waitFor();
    assert.equal(await page.locator(".sidebar-footer .status-dot.online").count(), 1);
    const account = page.locator(".sidebar-footer .account");
    assert.equal(await account.innerText(), "● an@example.com");
    assert.equal(await account.getAttribute("title"), "Tài khoản Google: an@example.com");
    const tabs = page.locator(".nav-btn");
    assert.equal(await tabs.nth(2).innerText(), "Truyền File (2 đang chạy)");
    assert.equal(await tabs.nth(4).innerText(), "Thông báo & OTP (1)");
    assert.equal(
      await tabs.nth(5).locator(".status-dot.online").getAttribute("title"),
      "Đang phát phản chiếu màn hình",
    );
    // Mounted behind the open tab while mirroring, shown when opened.
    const mirror = page.locator(".mirror-workspace");
    assert.equal(await mirror.count(), 1);
    assert.equal(await mirror.isVisible(), false);
    await tabs.nth(5).click();
    assert.equal(await mirror.isVisible(), true);
    assert.equal(await page.locator("main").getAttribute("class"), "main main-mirror");
    await shot(page, "mirroring");

    await host.push("transfers-updated", { fileTransfers: [], revision: 2 });
    await host.push("state-updated", snapshot());
    await page.getByText("Đang chờ điện thoại...").waitFor();
    assert.equal(await tabs.nth(5).getAttribute("class"), "nav-btn active", "the open tab stays open");
    await tabs.nth(0).click();
    assert.equal(await mirror.count(), 0, "unmounted once mirroring stops and another tab is open");
    await page.close();
  });

  it("drags and maximizes the window from its drag regions", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot() }) });
    const { page } = await open(host, "?mode=dropzone");
    const region = page.locator(".dropzone-mini[data-drag-region]");
    await region.waitFor();
    await region.dispatchEvent("mousedown", { button: 0, detail: 1 });
    await region.dispatchEvent("mousedown", { button: 2, detail: 1 });
    await region.dispatchEvent("mousedown", { button: 0, detail: 2 });
    await host.wait_for((r) => r.cmd === "plugin:window|internal_toggle_maximize");
    assert.deepEqual(
      host.requests.filter((r) => r.cmd.startsWith("plugin:window|")).map((r) => [r.cmd, r.args]),
      [
        ["plugin:window|start_dragging", { label: "dropzone" }],
        ["plugin:window|internal_toggle_maximize", { label: "dropzone" }],
      ],
    );
    await page.close();
  });
});

describe("banners and toasts", () => {
  it("shows a transfer error in the toast line", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot() }) });
    const { page } = await open(host);
    await page.getByText("v1.1.0 • Stelvamor").waitFor();
    await host.push("transfer-error", "x");
    await page.locator(".toast").getByText("Lỗi truyền file: x", { exact: true }).waitFor();
    await shot(page, "toast");
    await page.close();
  });

  it("offers to hand the mouse back while capturing", async () => {
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ isCapturing: true }) }),
      toggle_remote_control: () => ({ ok: snapshot({ isCapturing: false }) }),
    });
    const { page } = await open(host);
    const notice = page.locator(".capture-banner");
    await notice.waitFor();
    assert.equal(
      await notice.locator("div").first().textContent(),
      "Đang điều khiển điện thoại bằng chuột & bàn phím PC — Nhấn Ctrl + Alt + S, Scroll Lock hoặc nhấn đúp Esc để quay về PC.",
    );
    assert.deepEqual(await notice.locator(".kbd").allInnerTexts(), ["Ctrl + Alt + S", "Scroll Lock", "Esc"]);
    await shot(page, "capture-notice");
    await notice.getByRole("button", { name: "Trả chuột về PC" }).click();
    await notice.waitFor({ state: "detached" });
    assert.deepEqual(host.requests.at(-1).args, {});
    assert.equal(host.requests.at(-1).cmd, "toggle_remote_control");
    await page.close();
  });

  it("shows the newest code, copies it again, and keeps a hostile sender as text", async () => {
    const sender = "<img src=x onerror=alert(1)>";
    // The page's clock stands still at the code's arrival until the test moves it.
    const arrived = Date.UTC(2026, 0, 2, 3, 4, 5);
    const otp = { code: "482913", sender, message: "m", timestamp: 1, receivedAt: arrived };
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ otps: [otp], otpPurgeSecs: 30 }) }),
      copy_otp_code: () => ({ ok: null }),
    });
    const { page } = await open(host, "", (page) => page.clock.setFixedTime(arrived));
    let dialogs = 0;
    page.on("dialog", (dialog) => {
      dialogs++;
      dialog.dismiss();
    });
    const banner = page.locator(".otp-banner");
    await banner.waitFor();
    assert.match(
      await banner.innerText(),
      /Mã OTP vừa tự copy vào Clipboard: 482913 \(<img src=x onerror=alert\(1\)>\)/,
    );
    const countdown = banner.locator(".otp-countdown");
    assert.equal(await countdown.textContent(), " • Tự xóa sau 30s");
    // It counts down by the page's clock: 12.5 s later, 18 s are left.
    await page.clock.setFixedTime(arrived + 12500);
    await countdown.getByText(" • Tự xóa sau 18s", { exact: true }).waitFor();
    assert.equal(await page.locator("main img").count(), 0);
    assert.equal(await banner.getByRole("button").textContent(), " Copy lại");
    await shot(page, "otp-banner");

    await banner.getByRole("button").click();
    await page.locator(".toast").getByText("Đã copy lại mã OTP 482913", { exact: true }).waitFor();
    assert.deepEqual(host.requests.at(-1), {
      id: host.requests.at(-1).id,
      cmd: "copy_otp_code",
      args: { code: "482913" },
    });
    assert.equal(dialogs, 0);
    await page.close();
  });
});

// What the banner and the clipboard tab say follows what the PC's clipboard did, and where it lives: the
// person's own, one that cannot be reached, or one inside the program, whose copies go to the browser's.
describe("the clipboard's reach", () => {
  const promise = "Mọi văn bản hoặc ảnh bạn copy trên PC/Android sẽ tự động đồng bộ tức thì.";
  const codes_copied =
    "Nhận thông báo Zalo/Messenger/SMS, trả lời nhanh từ PC và tự động copy mã OTP vào Clipboard Windows.";
  const cases = [
    {
      reach: "system",
      copied: true,
      lead: "Mã OTP vừa tự copy vào Clipboard: 482913 (Ngân hàng) • Tự xóa sau 30s",
      subtitle: promise,
      status: "Đang đồng bộ",
      copy_toast: "Đã copy lại mã OTP 482913",
      asks_program: true,
      notifications: codes_copied,
    },
    {
      reach: "unreachable",
      copied: false,
      lead: "Mã OTP chưa copy được vào Clipboard: 482913 (Ngân hàng)",
      subtitle: "Không truy cập được Clipboard PC: không có gì được đồng bộ giữa PC và Android.",
      status: "Không truy cập được Clipboard PC",
      // No copy is offered that cannot succeed: the banner and the tab say why in its place.
      copy_toast: null,
      notifications:
        "Nhận thông báo Zalo/Messenger/SMS và trả lời nhanh từ PC. Không truy cập được Clipboard PC: mã OTP không được tự động copy.",
    },
    {
      reach: "program",
      copied: true,
      lead: "Mã OTP mới: 482913 (Ngân hàng)",
      subtitle:
        "Clipboard chỉ nằm trong Halvorantis (máy không có màn hình): nút copy đưa nội dung vào clipboard của trình duyệt.",
      status: "Đang đồng bộ",
      copy_toast: "Đã copy mã OTP 482913",
      asks_program: false,
      notifications: codes_copied,
    },
  ];
  for (const c of cases) {
    it(`says what a ${c.reach} clipboard did`, async () => {
      const arrived = Date.UTC(2026, 0, 2, 3, 4, 5);
      const otp = { code: "482913", sender: "Ngân hàng", message: "m", timestamp: 1, receivedAt: arrived, copied: c.copied };
      const item = {
        id: "i1",
        kind: "text",
        text: "ghi chú",
        imagePreviewBase64: null,
        width: null,
        height: null,
        hash: "h",
        timestamp: 2,
        sourceDevice: "PC",
        pinned: false,
      };
      const received = {
        fileId: "f1",
        transferId: "t1",
        direction: "receive",
        fileName: "a.bin",
        relativePath: "a.bin",
        localPath: "/home/u/a.bin",
        bytesTransferred: 10,
        totalBytes: 10,
        speedMbps: 0,
        status: "completed",
        sha256Verified: true,
        error: null,
        timestamp: 3,
      };
      const host = new FakeHost({
        get_app_state: () => ({
          ok: snapshot({
            otps: [otp],
            otpPurgeSecs: 30,
            autoPurgeOtp: true,
            clipboardReach: c.reach,
            clipboardHistory: [item],
            fileTransfers: [received],
          }),
        }),
        // The program's words for a copy its clipboard refused.
        copy_otp_code: () => (c.reach === "unreachable" ? { err: "Chưa copy được vào Clipboard" } : { ok: null }),
      });
      const { page } = await open(host, "", async (page) => {
        await page.clock.setFixedTime(arrived);
        await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      });
      const banner = page.locator(".otp-banner");
      await banner.waitFor();
      assert.equal(await banner.locator(".otp-text").innerText(), c.lead);
      if (c.copy_toast === null) {
        assert.equal(await banner.getByRole("button").count(), 0);
        assert.equal((await banner.locator(".reach-status").innerText()).trim(), "Không truy cập được Clipboard PC");
      } else {
        await banner.getByRole("button", { name: "Copy lại" }).click();
        await page.locator(".toast").getByText(c.copy_toast, { exact: true }).waitFor();
        assert.equal(host.calls("copy_otp_code").length, c.asks_program ? 1 : 0);
        if (!c.asks_program) assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "482913");
      }

      await page.locator(".nav-btn", { hasText: "Thông báo & OTP" }).click();
      assert.equal(await page.locator(".header-row .subtitle").innerText(), c.notifications);
      const copy_buttons = await page.locator(".otp-row").getByRole("button", { name: "Copy OTP" }).count();
      assert.equal(copy_buttons, c.copy_toast === null ? 0 : 1);

      await page.locator(".nav-btn", { hasText: "Clipboard (" }).click();
      assert.equal(await page.locator(".header-row .subtitle").innerText(), c.subtitle);
      assert.equal((await page.locator(".header-row .toolbar > :first-child").innerText()).trim(), c.status);
      const row_copies = await page.locator(".clip-item").getByTitle("Copy lại vào Windows Clipboard").count();
      assert.equal(row_copies, c.copy_toast === null ? 0 : 1);

      // Nor is a received file's copy.
      await page.locator(".nav-btn", { hasText: "Truyền File" }).click();
      await page.locator(".transfer-row").getByText("Đã lưu & sẵn sàng dùng").waitFor();
      const file_copies = await page.locator(".transfer-row").getByRole("button", { name: "Ctrl+V" }).count();
      assert.equal(file_copies, c.copy_toast === null ? 0 : 1);
      await page.close();
    });
  }

  // The clipboard went while the page still showed it: a copy answers the cause, drawn as a failure.
  it("shows a copy's cause as a failure", async () => {
    const cause = "Không truy cập được Clipboard PC: chưa copy được vào Clipboard";
    const otp = { code: "482913", sender: "Ngân hàng", message: "m", timestamp: 1, receivedAt: 0 };
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ otps: [otp], clipboardReach: "system" }) }),
      copy_otp_code: () => ({ err: cause }),
    });
    const { page } = await open(host, "", (page) => page.clock.setFixedTime(Date.UTC(2026, 0, 2)));
    await page.locator(".nav-btn", { hasText: "Thông báo & OTP" }).click();
    await page.locator(".otp-row").getByRole("button", { name: "Copy OTP" }).click();
    const failure = page.locator(".toast.toast-error");
    await failure.getByText(cause, { exact: true }).waitFor();
    await shot(page, "copy-cause");
    await page.close();
  });
});
