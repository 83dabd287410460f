// The tabs against a stand-in host on the page's routed WebSocket, for states cheaper to stage than to
// produce with the program: transfers, the drop zone, the Google card, notices, the touchpad and the commands
// whose program side comes later.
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

async function open(host, { query = "", viewport = { width: 1180, height: 860 }, before_goto, desktop = false } = {}) {
  const page = await (await browser()).newPage({ viewport });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("dialog", (dialog) => {
    errors.push(`dialog ${dialog.message()}`);
    dialog.dismiss();
  });
  await (desktop ? host.attach_desktop(page) : host.attach(page));
  if (before_goto) await before_goto(page);
  await page.goto(`${server.url}/index.html${query}#token=t0k`);
  page.errors = errors;
  return page;
}

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: `${SHOTS}/${name}.png`, fullPage: true });
}

async function open_tab(page, label) {
  await page.locator(".nav-btn", { hasText: label }).click();
}

const toast = (page, text) => page.locator(".toast").getByText(text, { exact: true }).waitFor();

// A promise the test settles itself, for a command still running while the test goes on.
function deferred() {
  let settle;
  const promise = new Promise((resolve) => (settle = resolve));
  return { promise, settle };
}

function phone(id, extra = {}) {
  return {
    deviceId: id,
    deviceName: `Phone ${id}`,
    platform: "android",
    remoteAddr: "10.0.0.9",
    transport: "wifi",
    connectedAt: 0,
    batteryLevel: null,
    isCharging: null,
    accessibilityReady: null,
    imeReady: null,
    notificationReady: null,
    screenLocked: null,
    ...extra,
  };
}

function transfer(fileId, extra = {}) {
  return {
    fileId,
    transferId: "t",
    direction: "send",
    fileName: `${fileId}.bin`,
    relativePath: `dir/${fileId}.bin`,
    localPath: `/home/u/${fileId}.bin`,
    bytesTransferred: 0,
    totalBytes: 10,
    speedMbps: 0,
    status: "pending",
    sha256Verified: false,
    error: null,
    timestamp: 0,
    ...extra,
  };
}

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
const JPEG =
  "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0" +
  "Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8A" +
  "KgAf/9k=";

describe("the connection tab", () => {
  it("shows the pairing, the USB bridge and the tray switch with their toasts", async () => {
    const state = snapshot({
      pairing: {
        deviceName: "Bàn làm việc",
        ip: "192.168.1.5",
        controlPort: 45871,
        pin: "482913",
        tlsFingerprint: "AB:CD:EF:01:23:45:67:89:AB",
        qrPayload: '{"v":1,"pin":"482913"}',
        pinPausedUntil: null,
      },
      connectedDevices: [phone("a", { transport: "usb", batteryLevel: 57, isCharging: true })],
      usbStatus: { adbFound: true, devices: [], bridgeActive: false, message: "" },
    });
    const host = new FakeHost({
      get_app_state: () => ({ ok: state }),
      setup_usb_bridge: () => ({
        ok: snapshot({ ...state, usbStatus: { adbFound: true, devices: [], bridgeActive: true, message: "Đã bật" } }),
      }),
      set_lightweight_tray_mode: ({ enabled }) => ({ ok: snapshot({ ...state, lightweightTrayMode: enabled }) }),
    });
    const page = await open(host);
    await page.locator(".pin-code").getByText("482913").waitFor();
    const qr = page.locator(".qr-box svg");
    assert.deepEqual(await qr.boundingBox().then((b) => [b.width, b.height]), [210, 210]);
    assert.deepEqual(await page.locator(".meta-row").allInnerTexts(), [
      "Tên PC\nBàn làm việc",
      "Địa chỉ LAN\n192.168.1.5:45871",
      "Vân tay TLS\nAB:CD:EF:01:23:4…",
    ]);
    const card = page.locator(".device-card");
    assert.match(
      await card.innerText(),
      /Phone a\n⚡ USB\nANDROID • 10\.0\.0\.9 • Kết nối lúc .*\n57% \(Đang sạc\)\nNgắt$/,
    );
    assert.match(await page.locator(".info-box").first().innerText(), /Trạng thái: Chưa kích hoạt\nCắm điện thoại/);
    await shot(page, "tab-connect");

    await page.getByRole("button", { name: "Bật USB ADB" }).click();
    await toast(page, "Đã bật");
    assert.match(await page.locator(".info-box").first().innerText(), /Cầu USB đang hoạt động\nĐã bật/);
    await page.getByRole("button", { name: "Đang BẬT" }).click();
    await toast(page, "Đã tắt Siêu nhẹ (giữ sẵn cửa sổ khi thu gọn)");
    assert.deepEqual(host.calls("set_lightweight_tray_mode"), [{ enabled: false }]);
    await page.getByRole("button", { name: "Đang TẮT" }).click();
    await toast(page, "Đã bật Siêu nhẹ (thu gọn chỉ tốn ít RAM)");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("says while the settings cannot be saved that they and the pairings will not be kept", async () => {
    const unsaved =
      "Không lưu được cài đặt vào thư mục dữ liệu: cài đặt và các điện thoại đã ghép sẽ không được giữ sau khi khởi động lại";
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot() }),
      set_lightweight_tray_mode: () => ({ err: unsaved }),
    });
    const page = await open(host);
    const notice = page.locator("main .unsaved-banner");
    await page.getByRole("button", { name: "Đang BẬT" }).click();
    await host.push("state-updated", snapshot({ lightweightTrayMode: false, settingsUnsaved: true, revision: 2 }));
    await toast(page, unsaved);
    await notice.waitFor();
    assert.equal(await notice.innerText(), `⚠ ${unsaved}.`);
    await page.getByRole("button", { name: "Đang TẮT" }).waitFor();
    await shot(page, "settings-unsaved");
    // A later save that succeeds takes it down.
    await host.push("state-updated", snapshot({ revision: 3 }));
    await notice.waitFor({ state: "detached" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("says which data folder is not used, why, and what to do, in place of the unsaved notice", async () => {
    const folder = "/home/an/.config/Halvorantis";
    const refused = (cause, openFolder, mode) => ({ folder, openFolder, mode, cause });
    const host = new FakeHost({
      get_app_state: () => ({
        ok: snapshot({ settingsUnsaved: true, dataFolderRefused: refused("writable", "/srv/chung", "1777") }),
      }),
    });
    const page = await open(host);
    const notice = page.locator("main .unsaved-banner");
    await notice.waitFor();
    const kept =
      " Lần chạy này không đọc và không lưu gì ở đó: cài đặt mặc định và một danh tính TLS mới, nên cài đặt và" +
      " các điện thoại đã ghép sẽ không được giữ sau khi khởi động lại. ";
    assert.equal(
      await notice.innerText(),
      `⚠ Không dùng thư mục dữ liệu ${folder}: người dùng khác có thể ghi vào /srv/chung (quyền 1777).${kept}` +
        "Hãy chạy chmod go-w /srv/chung, hoặc dùng một thư mục dữ liệu của riêng bạn, rồi khởi động lại.",
    );
    assert.equal(await notice.locator(".mono").last().innerText(), "chmod go-w /srv/chung");
    await shot(page, "data-folder-refused");
    // A folder on the way that belongs to another user: no chmod of ours helps.
    await host.push(
      "state-updated",
      snapshot({ settingsUnsaved: true, dataFolderRefused: refused("owner", "/home/binh", "0755"), revision: 2 }),
    );
    await page.getByText("thư mục của một người dùng khác").waitFor();
    assert.equal(
      await notice.innerText(),
      `⚠ Không dùng thư mục dữ liệu ${folder}: nó nằm trong /home/binh (quyền 0755), thư mục của một người dùng` +
        ` khác, người đó có thể dời nó đi.${kept}Hãy dùng một thư mục dữ liệu của riêng bạn, rồi khởi động lại.`,
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("shows the pause of pairing by PIN under the PIN, counts it down and drops it at its end or a new PIN", async () => {
    // The page's clock starts at `start`; the pause ends 90 s later.
    const start = Date.UTC(2026, 0, 2, 3, 4, 5);
    const pairing = { ...snapshot().pairing, pinPausedUntil: start + 90_000 };
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ pairing }) }),
      regenerate_pin: () => ({ ok: snapshot({ pairing: { ...pairing, pin: "654321", pinPausedUntil: null } }) }),
    });
    const page = await open(host, { before_goto: (page) => page.clock.install({ time: start }) });
    const note = page.locator(".pin-display .pin-pause");
    const text = (left) => `Tạm khóa ghép bằng PIN (${left} nữa) — bấm Đổi PIN để mở lại`;
    await note.getByText(text("2 phút"), { exact: true }).waitFor();
    await shot(page, "tab-connect-pin-paused");
    await page.clock.pauseAt(start + 45_000);
    await note.getByText(text("45 giây"), { exact: true }).waitFor();
    await page.clock.runFor(44_000);
    await note.getByText(text("1 giây"), { exact: true }).waitFor();
    await page.clock.runFor(1_000);
    await note.waitFor({ state: "detached" });

    // A later pause, as the program reports it, shows again; a new PIN ends it.
    await host.push("state-updated", snapshot({ pairing: { ...pairing, pinPausedUntil: start + 210_000 } }));
    await note.getByText(text("2 phút"), { exact: true }).waitFor();
    await page.getByRole("button", { name: "Đổi PIN" }).click();
    await page.locator(".pin-code").getByText("654321").waitFor();
    await note.waitFor({ state: "detached" });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("keeps the sign-in button disabled while the state says signing in, whatever the command does", async () => {
    const account = {
      sub: "s",
      email: "minh@example.com",
      name: "",
      picture: null,
      accountTag: "0123456789ab",
      signedInAt: 0,
    };
    const pending = [];
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot() }),
      sign_in_google: () => {
        const d = deferred();
        pending.push(d);
        return d.promise;
      },
      cancel_google_sign_in: () => ({ ok: snapshot() }),
      sign_out_google: () => ({ ok: snapshot() }),
    });
    const page = await open(host, {
      before_goto: (page) =>
        page.route("https://lh3.googleusercontent.com/**", (route) =>
          route.request().url().endsWith("/good.png")
            ? route.fulfill({ contentType: "image/png", body: Buffer.from(PNG, "base64") })
            : route.abort(),
        ),
    });
    const sign_in = page.locator(".card", { hasText: "Đăng nhập Google" }).getByRole("button").first();
    await sign_in.waitFor();
    assert.equal(await sign_in.innerText(), "Đăng nhập bằng Google");
    assert.equal(await sign_in.locator("svg").count(), 1);
    await shot(page, "google-signed-out");

    await sign_in.click();
    await toast(page, "Đang mở trình duyệt để đăng nhập Google...");
    await host.wait_for((r) => r.cmd === "sign_in_google");
    await host.push("state-updated", snapshot({ googleSigningIn: true }));
    await page.getByText("Đang chờ xác nhận trên trình duyệt...").waitFor();
    assert.equal(await sign_in.isDisabled(), true);
    await shot(page, "google-signing-in");
    pending[0].settle({ err: "Hết thời gian chờ" });
    await toast(page, "Hết thời gian chờ");
    assert.equal(await sign_in.isDisabled(), true, "a failed command leaves it to the state");
    await page.getByRole("button", { name: "Hủy" }).click();
    await toast(page, "Đã hủy đăng nhập Google");
    assert.equal(await sign_in.isDisabled(), false);
    assert.equal(await page.getByRole("button", { name: "Hủy" }).count(), 0);

    // Signed in: the picture, and the round badge while it cannot load, until the address changes.
    await sign_in.click();
    await host.wait_for((r, i) => r.cmd === "sign_in_google" && pending.length === 2);
    pending[1].settle({
      ok: snapshot({ googleAccount: { ...account, picture: "https://lh3.googleusercontent.com/a/bad.png" } }),
    });
    await toast(page, "Đã đăng nhập minh@example.com");
    await page.locator(".google-initial").getByText("M", { exact: true }).waitFor();
    assert.equal(await page.locator(".google-tag").innerText(), "Mã: 01234567");
    await host.push(
      "state-updated",
      snapshot({ googleAccount: { ...account, name: "An", picture: "https://lh3.googleusercontent.com/a/good.png" } }),
    );
    const picture = page.locator("img.google-picture");
    await picture.waitFor();
    assert.equal(await picture.getAttribute("referrerpolicy"), "no-referrer");
    assert.equal(await picture.getAttribute("alt"), "An");
    await page.waitForFunction(() => document.querySelector("img.google-picture")?.complete);
    await shot(page, "google-signed-in");
    await page.getByRole("button", { name: "Đăng xuất" }).click();
    await toast(page, "Đã đăng xuất tài khoản Google");
    await sign_in.waitFor();
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("the control tab", () => {
  it("shows the target phone's notices, the diagnostics line and the admin button", async () => {
    const state = snapshot({
      connectedDevices: [
        phone("a", { screenLocked: true, accessibilityReady: false, imeReady: false }),
        phone("b", { accessibilityReady: false }),
      ],
      uipiBlocked: true,
    });
    state.inputConfig.targetDeviceId = "b";
    state.inputConfig.deviceEdges = { a: "left" };
    const host = new FakeHost({
      get_app_state: () => ({ ok: state }),
      relaunch_as_admin: () => ({ err: "Người dùng đã từ chối" }),
      set_device_edge: ({ deviceId, edge }) => {
        const next = snapshot({ ...state });
        next.inputConfig = { ...state.inputConfig, deviceEdges: { a: "left", [deviceId]: edge } };
        return { ok: next };
      },
    });
    const page = await open(host);
    await open_tab(page, "Chuột & Bàn phím");
    const notices = page.locator("main .capture-banner");
    await notices.first().waitFor();
    // No input hooks yet: the page says why, and the capture button claims nothing.
    assert.deepEqual(await notices.allInnerTexts(), [
      "⚠️ Chưa bắt được chuột & bàn phím của PC: Halvorantis chưa cài được bộ bắt chuột & bàn phím (trên Linux cần một phiên X11 có XInput 2.2 và XTEST), nên chưa thể chuyển chuột & bàn phím PC sang điện thoại: Điều khiển ngay, chạm mép màn hình và phím tắt đều tạm ngưng. Bạn vẫn điều khiển được điện thoại bằng Bàn di chuột & Gõ trực tiếp ở cuối trang này.",
      "⚠️ Điện thoại (Phone b) chưa bật quyền Điều khiển (Accessibility): Mở app Halvorantis trên Android → tab Điều khiển → bật Quyền Điều khiển Chuột để con trỏ chuột và cử chỉ hoạt động.",
    ]);
    const capture = page.getByRole("button", { name: "Điều khiển ngay" });
    assert.equal(await capture.isDisabled(), true);
    assert.equal(
      await capture.getAttribute("title"),
      "Chưa cài được bộ bắt chuột & bàn phím của PC nên không thể điều khiển điện thoại bằng chúng",
    );
    await shot(page, "tab-control-no-hooks");
    const line = page.locator(".diagnostics");
    assert.equal(
      await line.locator(".diagnostics-line").innerText(),
      "Windows Hook: Chưa khởi tạo • Raw Input: Dự phòng • Quyền Windows: Chuẩn",
    );
    assert.equal(await line.getByRole("button").innerText(), "Bị chặn UIPI — Bật Admin");
    await host.push("input-diagnostics-updated", {
      inputDiagnostics: { hookInstalled: true, rawInputReady: true, eventsSent: 42, lastEvent: "move", displayLost: false },
      revision: 2,
    });
    await line.getByText("Đã gửi: 42 lệnh (move)").waitFor();
    assert.equal(await page.locator(".no-hooks-notice").count(), 0);
    assert.equal(await capture.isDisabled(), false);
    assert.equal(
      await line.locator(".diagnostics-line").innerText(),
      "Windows Hook: Đang hoạt động • Raw Input: Sẵn sàng • Quyền Windows: Chuẩn",
    );
    await line.getByRole("button").click();
    await toast(page, "Người dùng đã từ chối");
    assert.deepEqual(
      await page.locator(".multi-device-row select").evaluateAll((s) => s.map((e) => e.selectedOptions[0].text)),
      ["Mép Trái", "Theo mặc định"],
    );
    await shot(page, "tab-control");

    await page.locator(".multi-device-row select").nth(1).selectOption("top");
    await toast(page, "Đã gán cạnh cho Phone b");
    assert.deepEqual(host.calls("set_device_edge"), [{ deviceId: "b", edge: "top" }]);

    // All three notices for a target that has all three, in order; an elevated PC has no admin button.
    const locked = snapshot({
      ...state,
      revision: 3,
      isElevated: true,
      inputDiagnostics: { hookInstalled: true, rawInputReady: false, eventsSent: 0, lastEvent: "", displayLost: false },
    });
    locked.inputConfig = { ...state.inputConfig, targetDeviceId: "a" };
    await host.push("state-updated", locked);
    await page.getByText("💡 Gợi ý gõ Tiếng Việt mượt nhất:").waitFor();
    const texts = await notices.allInnerTexts();
    assert.equal(texts.length, 3);
    assert.match(texts[0], /^🔒 Điện thoại \(Phone a\) đang khóa màn hình: Tính năng kéo chuột xuyên thiết bị/);
    assert.match(texts[1], /^⚠️ Điện thoại \(Phone a\) chưa bật quyền Điều khiển/);
    assert.equal(
      texts[2],
      "💡 Gợi ý gõ Tiếng Việt mượt nhất: Bật bàn phím Halvorantis IME trên Phone a (tab Điều khiển) để gõ văn bản ở mọi ô nhập liệu (kể cả game, trình duyệt, Zalo).",
    );
    assert.equal(await line.getByRole("button").count(), 0);
    assert.match(await line.innerText(), /Quyền Windows: Administrator/);
    assert.match(await line.innerText(), /Đã gửi: 0 lệnh$/);

    // Hooks that went with their display: the page says the display went away, not that a package is missing.
    await host.push("input-diagnostics-updated", {
      inputDiagnostics: { hookInstalled: false, rawInputReady: false, eventsSent: 0, lastEvent: "", displayLost: true },
      revision: 4,
    });
    const lost = page.locator(".no-hooks-notice");
    await lost.getByText("⚠️ Màn hình của PC đã đóng:").waitFor();
    assert.equal(
      await lost.innerText(),
      "⚠️ Màn hình của PC đã đóng: phiên X11 mà Halvorantis bắt chuột & bàn phím đã kết thúc (đăng xuất hoặc phiên từ xa đã đóng), nên không còn chuyển được chuột & bàn phím PC sang điện thoại: Điều khiển ngay, chạm mép màn hình và phím tắt đều ngưng cho đến khi khởi động lại Halvorantis trong một phiên có màn hình. Bạn vẫn điều khiển được điện thoại bằng Bàn di chuột & Gõ trực tiếp ở cuối trang này.",
    );
    assert.equal(await capture.isDisabled(), true);
    assert.equal(
      await capture.getAttribute("title"),
      "Màn hình của PC đã đóng nên không thể điều khiển điện thoại bằng chuột & bàn phím của PC",
    );
    assert.match(await line.locator(".diagnostics-line").innerText(), /^Windows Hook: Đã ngưng \(mất màn hình\) • /);
    await shot(page, "tab-control-display-lost");
    await page.close();
  });

  it("drives the phone from the touchpad: summed moves, buttons let go, the wheel and the text line", async () => {
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ connectedDevices: [phone("a")] }) }),
      direct_mouse_move: () => ({ ok: null }),
      direct_mouse_button: () => ({ ok: null }),
      direct_mouse_scroll: () => ({ ok: null }),
      direct_text_input: () => ({ ok: null }),
      direct_key_action: () => ({ ok: null }),
    });
    const page = await open(host, { viewport: { width: 1180, height: 700 } });
    await open_tab(page, "Chuột & Bàn phím");
    const surface = page.locator(".touchpad-surface");
    await surface.getByText("Vùng Touchpad trực tiếp — Di chuột, Click trái/phải hoặc Cuộn tại đây").waitFor();
    await surface.scrollIntoViewIfNeeded();
    await shot(page, "tab-control-touchpad");
    const box = await surface.boundingBox();
    const cx = box.x + box.width / 2;
    const cy = box.y + box.height / 2;

    // Moves within one frame arrive as one sum, scaled by 1.6.
    await page.mouse.move(cx, cy);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const before = host.calls("direct_mouse_move").length;
    await page.evaluate(
      ([x, y]) => {
        const target = document.querySelector(".touchpad-surface");
        for (let i = 0; i < 5; i++) {
          target.dispatchEvent(
            new PointerEvent("pointermove", { bubbles: true, clientX: x, clientY: y, movementX: 2, movementY: -1 }),
          );
        }
      },
      [cx, cy],
    );
    await host.wait_for((r, i) => r.cmd === "direct_mouse_move" && host.calls("direct_mouse_move").length > before);
    const moved = host.calls("direct_mouse_move").slice(before);
    assert.equal(moved.length, 1);
    const ratio = await page.evaluate(() => window.devicePixelRatio);
    assert.ok(Math.abs(moved[0].dx - (10 / ratio) * 1.6) < 1e-9 && Math.abs(moved[0].dy + (5 / ratio) * 1.6) < 1e-9);

    // A left-then-right chord: the pointer reports the first press and the last release only.
    await page.mouse.down({ button: "left" });
    await page.mouse.down({ button: "right" });
    await page.mouse.up({ button: "left" });
    await page.mouse.up({ button: "right" });
    await host.wait_for((r) => r.cmd === "direct_mouse_button" && r.args.down === false);
    // Held, then the window loses focus.
    await page.mouse.down({ button: "middle" });
    await host.wait_for((r) => r.cmd === "direct_mouse_button" && r.args.button === "middle");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await host.wait_for((r) => r.cmd === "direct_mouse_button" && r.args.button === "middle" && !r.args.down);
    await page.mouse.up({ button: "middle" });
    assert.deepEqual(host.calls("direct_mouse_button"), [
      { button: "left", down: true },
      { button: "left", down: false },
      { button: "middle", down: true },
      { button: "middle", down: false },
    ]);

    // The wheel goes to the phone negated and leaves the page where it was.
    const main = page.locator("main");
    const scroll_before = await main.evaluate((m) => m.scrollTop);
    await page.mouse.move(cx, cy);
    await page.mouse.wheel(0, 120);
    await host.wait_for((r) => r.cmd === "direct_mouse_scroll");
    assert.deepEqual(host.calls("direct_mouse_scroll")[0], { deltaX: 0, deltaY: -120, ctrl: false });
    assert.equal(await main.evaluate((m) => m.scrollTop), scroll_before);

    // The text line: Enter on an empty line sends nothing, Backspace there sends "backspace".
    const field = page.getByPlaceholder("Gõ Tiếng Việt (UniKey/EVKey) rồi nhấn Enter...");
    const send = page.getByRole("button", { name: "Nhập sang Phone" });
    assert.equal(await send.isDisabled(), true);
    await field.press("Enter");
    await field.press("Backspace");
    await host.wait_for((r) => r.cmd === "direct_key_action");
    await field.fill(" xin chào ");
    await field.press("Backspace");
    await field.press("Enter");
    await host.wait_for((r) => r.cmd === "direct_text_input");
    // The line is cleared once the command has answered.
    await field.evaluate(
      (el) =>
        new Promise((done) => {
          const end = Date.now() + 10000;
          const check = () => (el.value === "" || Date.now() > end ? done() : setTimeout(check, 10));
          check();
        }),
    );
    assert.equal(await field.inputValue(), "");
    await page.getByRole("button", { name: "◀ Back" }).click();
    await host.wait_for((r) => r.args?.action === "android_back");
    assert.deepEqual(host.calls("direct_text_input"), [{ text: " xin chào" }], "as typed, not trimmed");
    assert.deepEqual(host.calls("direct_key_action"), [{ action: "backspace" }, { action: "android_back" }]);
    await page.close();
  });

  it("without a phone: disabled controls, a hint on the surface, nothing sent, and the wheel scrolls the page", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot() }) });
    const page = await open(host, { viewport: { width: 1180, height: 600 } });
    await open_tab(page, "Chuột & Bàn phím");
    const surface = page.locator(".touchpad-surface");
    await surface.getByText("Hãy kết nối điện thoại trước để sử dụng Touchpad").waitFor();
    for (const name of ["Điều khiển ngay", "◀ Back", "● Home", "■ Đa nhiệm", "Nhập sang Phone"]) {
      assert.equal(await page.getByRole("button", { name }).isDisabled(), true, name);
    }
    assert.equal(await page.getByPlaceholder("Gõ Tiếng Việt (UniKey/EVKey) rồi nhấn Enter...").isDisabled(), true);
    await surface.scrollIntoViewIfNeeded();
    const box = await surface.boundingBox();
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + 40);
    await page.mouse.up();
    const top = await page.locator("main").evaluate((m) => m.scrollTop);
    assert.ok(top > 0);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((top) => document.querySelector("main").scrollTop < top, top);
    assert.deepEqual(
      host.requests.filter((r) => r.cmd.startsWith("direct_")),
      [],
    );
    await page.close();
  });
});

describe("the files tab", () => {
  it("shows sent, received, failed and finished rows with their bars, speeds and actions", async () => {
    const rows = [
      transfer("run", {
        bytesTransferred: 5 * 1024 ** 2,
        totalBytes: 20 * 1024 ** 2,
        speedMbps: 12.345,
        status: "transferring",
      }),
      transfer("got", { direction: "receive", status: "completed", totalBytes: 0, sha256Verified: true, speedMbps: 0 }),
      transfer("bad", { bytesTransferred: 3, totalBytes: 10, status: "failed", error: "Mất kết nối" }),
      transfer("sent", { bytesTransferred: 10, totalBytes: 10, status: "completed" }),
    ];
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ fileTransfers: rows, receiveDir: "/home/u/Nhận" }) }),
      copy_file_to_clipboard: () => ({ ok: null }),
      reveal_in_explorer: () => ({ err: "Không mở được thư mục" }),
    });
    const page = await open(host);
    await open_tab(page, "Truyền File");
    const items = page.locator(".transfer-row");
    await items.first().waitFor();
    assert.equal(await page.locator(".history-head").innerText(), "Lịch sử truyền tệp (4)\nThư mục lưu: /home/u/Nhận");
    const look = await items.evaluateAll((list) =>
      list.map((row) => ({
        head: row.querySelector(".transfer-title").innerText.replace(/\n/g, " "),
        fill: row.querySelector(".progress-fill").className,
        width: row.querySelector(".progress-fill").style.width,
        foot: row.querySelector(".transfer-foot span").innerText,
        foot_red: row.querySelector(".transfer-foot").classList.contains("error"),
        buttons: row.querySelectorAll(".clip-head button").length,
      })),
    );
    assert.deepEqual(look, [
      {
        head: "dir/run.bin • 20.00 MB • 12.3 MB/s",
        fill: "progress-fill",
        width: "25%",
        foot: "5.00 MB / 20.00 MB (25%)",
        foot_red: false,
        buttons: 0,
      },
      {
        head: "dir/got.bin • 0 B SHA-256 OK",
        fill: "progress-fill done",
        width: "100%",
        foot: "Đã lưu & sẵn sàng dùng",
        foot_red: false,
        buttons: 2,
      },
      {
        head: "dir/bad.bin • 10 B",
        fill: "progress-fill err",
        width: "30%",
        foot: "Lỗi: Mất kết nối",
        foot_red: true,
        buttons: 0,
      },
      {
        head: "dir/sent.bin • 10 B",
        fill: "progress-fill done",
        width: "100%",
        foot: "Đã gửi xong sang Android",
        foot_red: false,
        buttons: 2,
      },
    ]);
    assert.equal(
      await page.locator(".progress-fill.err").evaluate((e) => getComputedStyle(e).backgroundColor),
      "rgb(239, 68, 68)",
    );
    assert.equal(
      await page
        .locator(".progress-fill.done")
        .first()
        .evaluate((e) => getComputedStyle(e).backgroundColor),
      "rgb(34, 197, 94)",
    );
    await shot(page, "tab-files");

    const got = items.nth(1);
    await got.getByTitle("Copy File vào Windows Clipboard để nhấn Ctrl+V trong Explorer").click();
    await toast(page, "Đã Copy File — nhấn Ctrl+V vào bất kỳ thư mục nào!");
    await got.getByTitle("Mở vị trí file trong Windows Explorer").click();
    await toast(page, "Không mở được thư mục");
    assert.deepEqual(host.calls("copy_file_to_clipboard"), [{ path: "/home/u/got.bin" }]);
    assert.deepEqual(host.calls("reveal_in_explorer"), [{ path: "/home/u/got.bin" }]);
    await page.close();
  });

  it("enables the pickers only with a phone, and toasts what they started on the desktop host", async () => {
    const copied = ["/a", "/b"];
    let counts = { pick_and_send_files: 3, pick_and_send_folder: 0 };
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot({ clipboardFilesDetected: copied }) }),
      pick_and_send_files: () => ({ ok: counts.pick_and_send_files }),
      pick_and_send_folder: () => ({ ok: counts.pick_and_send_folder }),
      send_clipboard_files: () => ({ ok: 2 }),
      toggle_dropzone_window: () => ({ ok: null }),
      open_receive_folder: () => ({ err: "Không có thư mục nhận" }),
      clear_finished_transfers: () => ({
        ok: snapshot({ clipboardFilesDetected: copied, connectedDevices: [phone("a")] }),
      }),
    });
    const page = await open(host, { desktop: true });
    await open_tab(page, "Truyền File");
    const enabled = () =>
      page.locator("main .btn").evaluateAll((list) => list.map((b) => [b.innerText.trim(), !b.disabled]));
    await page.getByText("Chưa có tệp nào được truyền.", { exact: false }).waitFor();
    assert.deepEqual(await enabled(), [
      ["Vùng thả nổi", true],
      ["Mở thư mục nhận", true],
      ["Dọn danh sách", true],
      ["Chọn File gửi đi", false],
      ["Chọn cả Thư mục", false],
      ["Gửi 2 File vừa Ctrl+C", false],
    ]);
    await page.getByRole("button", { name: "Vùng thả nổi" }).click();
    await host.wait_for((r) => r.cmd === "toggle_dropzone_window");
    await page.getByRole("button", { name: "Mở thư mục nhận" }).click();
    await toast(page, "Không có thư mục nhận");
    await page.getByRole("button", { name: "Dọn danh sách" }).click();
    await page.locator(".sidebar-footer .status-dot.online").waitFor();
    assert.deepEqual(
      (await enabled()).map(([, on]) => on),
      [true, true, true, true, true, true],
    );
    await page.getByRole("button", { name: "Chọn File gửi đi" }).click();
    await toast(page, "Đang gửi 3 tệp sang điện thoại...");
    await page.getByRole("button", { name: "Chọn cả Thư mục" }).click();
    await host.wait_for((r) => r.cmd === "pick_and_send_folder");
    counts.pick_and_send_folder = 4;
    await page.getByRole("button", { name: "Gửi 2 File vừa Ctrl+C" }).click();
    await toast(page, "Đang gửi 2 tệp từ Clipboard (Ctrl+C)...");
    await page.getByRole("button", { name: "Chọn cả Thư mục" }).click();
    await toast(page, "Đang gửi thư mục (4 tệp) sang điện thoại...");
    assert.deepEqual(page.errors, []);

    // An empty clipboard: the button says so and stays disabled even with a phone.
    await host.push("state-updated", snapshot({ connectedDevices: [phone("a")] }));
    const empty = page.getByRole("button", { name: "Gửi File vừa Ctrl+C (trống)" });
    await empty.waitFor();
    assert.equal(await empty.isDisabled(), true);
    assert.equal(await empty.getAttribute("class"), "btn");
    await page.close();
  });

  // The line "Đang gửi..." never stands beside a row that reads sent: it goes when the send ends, with the
  // page's clock stopped, so its own timer plays no part; a row that had ended before says nothing of it.
  it("ends a send's line when the send ends", async () => {
    const base = {
      connectedDevices: [phone("a")],
      clipboardFilesDetected: ["/home/u/new.bin"],
      fileTransfers: [transfer("old", { status: "completed" })],
    };
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot(base) }),
      send_clipboard_files: () => ({ ok: 1 }),
    });
    const page = await open(host, { before_goto: (page) => page.clock.install() });
    await open_tab(page, "Truyền File");
    await page.getByRole("button", { name: "Gửi 1 File vừa Ctrl+C" }).click();
    await toast(page, "Đang gửi 1 tệp từ Clipboard (Ctrl+C)...");
    const rows = (status) => [transfer("old", { status: "completed" }), transfer("new", { status })];
    await host.push("transfers-updated", { fileTransfers: rows("transferring"), revision: 2 });
    await page.getByText("0 B / 10 B (0%)").waitFor();
    assert.equal(await page.locator(".toast").count(), 1);
    await host.push("transfers-updated", { fileTransfers: rows("completed"), revision: 3 });
    await page.locator(".toast").waitFor({ state: "detached" });
    assert.equal(await page.getByText("Đã gửi xong sang Android").count(), 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("says in a browser tab what the browser cannot do for the pickers and the drop zone, and what to use", async () => {
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot({ connectedDevices: [phone("a")] }) }) });
    const page = await open(host);
    await open_tab(page, "Truyền File");
    const instead =
      "hãy Ctrl+C tệp hoặc thư mục trong trình quản lý tệp rồi bấm “Gửi File vừa Ctrl+C”, hoặc chạy Halvorantis với HALVORANTIS_HOST=desktop.";
    for (const [button, text] of [
      ["Chọn File gửi đi", `Trang trong trình duyệt không mở được hộp chọn tệp của máy: ${instead}`],
      ["Chọn cả Thư mục", `Trang trong trình duyệt không mở được hộp chọn thư mục của máy: ${instead}`],
      ["Vùng thả nổi", `Trình duyệt không mở được Vùng thả nổi và không nhận tệp kéo thả: ${instead}`],
    ]) {
      await page.getByRole("button", { name: button }).click();
      await toast(page, text);
    }
    await shot(page, "files-browser-toast");
    const asked = host.requests.map((r) => r.cmd);
    for (const cmd of ["pick_and_send_files", "pick_and_send_folder", "toggle_dropzone_window"]) {
      assert.ok(!asked.includes(cmd), `${cmd} was sent`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("the drop zone", () => {
  it("keeps its own store: a transfer list before the first state is dropped, and the last arrival wins", async () => {
    const first = deferred();
    const host = new FakeHost({ get_app_state: () => first.promise });
    const page = await open(host, { query: "?mode=dropzone", viewport: { width: 300, height: 160 } });
    await page.getByText("Đang kết nối...").waitFor();
    await host.push("transfers-updated", { fileTransfers: [transfer("early", { status: "transferring" })], revision: 5 });
    const later = snapshot({ connectedDevices: [phone("late")] });
    await host.push("state-updated", later);
    await page.getByText("Đích: Phone late").waitFor();
    first.settle({ ok: snapshot() });
    await page.getByText("Mở app Android để kết nối").waitFor();
    assert.equal(await page.getByText("early.bin", { exact: false }).count(), 0);
    await page.close();
  });

  it("shows the first running row, the error for 3 s, the target phone, and hides its own window", async () => {
    const state = snapshot({
      connectedDevices: [phone("a"), phone("b")],
      fileTransfers: [
        transfer("done", { status: "completed" }),
        transfer("first", { status: "transferring", bytesTransferred: 3 }),
        transfer("second", { status: "pending" }),
      ],
    });
    state.inputConfig.targetDeviceId = "b";
    const host = new FakeHost({ get_app_state: () => ({ ok: state }), "plugin:window|hide": () => ({ ok: null }) });
    const page = await open(host, {
      query: "?mode=dropzone",
      viewport: { width: 300, height: 160 },
      before_goto: (page) => page.clock.install({ time: 0 }),
    });
    const line = page.locator(".dropzone-line");
    await line.getByText("first.bin (30%)").waitFor();
    assert.equal(await line.getAttribute("title"), "first.bin");
    assert.equal(await page.locator(".progress-fill").evaluate((e) => e.style.width), "30%");
    assert.equal(await page.locator(".status-dot.online").count(), 1);
    await shot(page, "dropzone-running");

    // Unknown size: the name with 0%.
    await host.push("transfers-updated", {
      fileTransfers: [transfer("first", { status: "transferring", totalBytes: 0 })],
      revision: 2,
    });
    await line.getByText("first.bin (0%)").waitFor();

    await host.push("transfers-updated", { fileTransfers: [], revision: 3 });
    await page.getByText("Đích: Phone b").waitFor();
    assert.equal(await line.innerText(), "Kéo thả File / Thư mục vào đây");
    await page.clock.pauseAt(60000);
    await host.push("transfer-error", "Điện thoại từ chối tệp");
    await line.getByText("Điện thoại từ chối tệp").waitFor();
    assert.equal(await line.getAttribute("class"), "dropzone-line error truncate");
    assert.equal(await page.locator(".dropzone-middle svg").getAttribute("stroke"), "#f87171");
    assert.equal(await page.locator(".dropzone-foot").innerText(), "Đích: Phone b", "the foot stays");
    await shot(page, "dropzone-error");
    await page.clock.runFor(2990);
    assert.equal(await line.innerText(), "Điện thoại từ chối tệp");
    await page.clock.runFor(20);
    await line.getByText("Kéo thả File / Thư mục vào đây").waitFor();

    // Pressing anywhere but the button lands on a drag region.
    const marked = await page.evaluate(() =>
      [".dropzone-brand", ".dropzone-middle", ".dropzone-foot"].map((sel) => {
        const box = document.querySelector(sel).getBoundingClientRect();
        return document
          .elementFromPoint(box.x + box.width / 2, box.y + box.height / 2)
          .hasAttribute("data-drag-region");
      }),
    );
    assert.deepEqual(marked, [true, true, true]);
    await page.getByTitle("Ẩn vùng thả nổi").click();
    await host.wait_for((r) => r.cmd === "plugin:window|hide");
    assert.deepEqual(host.calls("plugin:window|hide"), [{ label: "dropzone" }]);
    assert.equal(host.calls("plugin:window|start_dragging").length, 0);

    await host.push("state-updated", snapshot());
    await page.getByText("Chưa kết nối điện thoại").waitFor();
    assert.equal(await page.locator(".dropzone-foot").innerText(), "Mở app Android để kết nối");
    assert.equal(await page.locator(".status-dot.offline").count(), 1);
    await page.close();
  });
});

describe("the phone browser, notifications and clipboard tabs", () => {
  it("browses the phone from the top, deeper and up, and pulls files", async () => {
    const entries = {
      ROOT: [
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
      ],
      "/storage/emulated/0": [
        {
          name: "DCIM",
          path: "/storage/emulated/0/DCIM",
          isDir: true,
          size: 0,
          modifiedMs: 0,
          mime: "",
          contentUri: null,
          thumbBase64: null,
        },
        {
          name: "ảnh.jpg",
          path: "/storage/emulated/0/ảnh.jpg",
          isDir: false,
          size: 2048,
          modifiedMs: 0,
          mime: "image/jpeg",
          contentUri: "content://m/1",
          thumbBase64: JPEG,
        },
      ],
    };
    const base = { connectedDevices: [phone("a")] };
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot(base) }),
      browse_phone_dir: ({ path }) =>
        path in entries
          ? {
              ok: snapshot({
                ...base,
                remoteFs: { currentPath: path, entries: entries[path], loading: false, error: null },
              }),
            }
          : {
              ok: snapshot({
                ...base,
                remoteFs: { currentPath: path, entries: [], loading: false, error: "Không đọc được" },
              }),
            },
      pull_phone_file: () => ({ ok: null }),
    });
    const page = await open(host);
    await open_tab(page, "Duyệt File ĐT");
    await page.getByText("Bộ nhớ trong").click();
    await page.getByText("ảnh.jpg").waitFor();
    const thumb = page.locator("img.fs-thumb");
    assert.equal(await thumb.getAttribute("src"), `data:image/jpeg;base64,${JPEG}`);
    assert.equal(await thumb.getAttribute("alt"), "ảnh.jpg");
    await page.waitForFunction(() => document.querySelector("img.fs-thumb").naturalWidth === 1);
    assert.equal(await page.locator(".browser-path").innerText(), "Đường dẫn hiện tại: /storage/emulated/0");
    assert.match(await page.locator(".fs-row").nth(1).innerText(), /ảnh\.jpg\n2\.0 KB • image\/jpeg/);
    await shot(page, "tab-browser");

    await page.getByRole("button", { name: "Ctrl+V" }).click();
    await toast(page, "Đang kéo 'ảnh.jpg' về PC (sẵn sàng Ctrl+V)...");
    await page.getByRole("button", { name: "Tải về" }).click();
    await toast(page, "Đang tải 'ảnh.jpg' về PC...");
    assert.deepEqual(host.calls("pull_phone_file"), [
      { path: "/storage/emulated/0/ảnh.jpg", contentUri: "content://m/1", copyToClipboard: true },
      { path: "/storage/emulated/0/ảnh.jpg", contentUri: "content://m/1", copyToClipboard: false },
    ]);
    await page.getByText("DCIM").click();
    await page.getByText("Lỗi: Không đọc được").waitFor();
    // A listing that ended in an error is asked for again.
    await page.getByRole("button", { name: "Thử lại" }).click();
    await host.wait_for(() => host.calls("browse_phone_dir").length === 4);
    await page.getByRole("button", { name: "Lên 1 cấp" }).click();
    await page.locator(".fs-name", { hasText: "ảnh.jpg" }).waitFor();
    await page.getByRole("button", { name: "Lên 1 cấp" }).click();
    await page.getByText("Bộ nhớ trong").waitFor();
    assert.equal(await page.getByRole("button", { name: "Lên 1 cấp" }).count(), 0);
    for (const [name, path] of [
      ["Ảnh (Gallery)", "MEDIA:IMAGES"],
      ["🎬 Video", "MEDIA:VIDEOS"],
      ["📥 Tải xuống", "MEDIA:DOWNLOADS"],
      ["Làm mới", "MEDIA:DOWNLOADS"],
    ]) {
      await page.getByRole("button", { name }).click();
      await host.wait_for(
        (r, i) => r.cmd === "browse_phone_dir" && host.calls("browse_phone_dir").at(-1).path === path,
      );
    }
    assert.deepEqual(
      host.calls("browse_phone_dir").map((a) => a.path),
      [
        "ROOT",
        "/storage/emulated/0",
        "/storage/emulated/0/DCIM",
        "/storage/emulated/0/DCIM",
        "/storage/emulated/0",
        "ROOT",
        "MEDIA:IMAGES",
        "MEDIA:VIDEOS",
        "MEDIA:DOWNLOADS",
        "MEDIA:DOWNLOADS",
      ],
    );

    // Without a phone nothing works and nothing is asked.
    const asked = host.calls("browse_phone_dir").length;
    await host.push(
      "state-updated",
      snapshot({ remoteFs: { currentPath: "/sdcard", entries: entries.ROOT, loading: false, error: null } }),
    );
    await page.getByText("Hãy kết nối điện thoại trước để duyệt tệp.").waitFor();
    const buttons = await page.locator("main .btn").evaluateAll((list) => list.map((b) => b.disabled));
    assert.equal(buttons.length, 6);
    assert.ok(buttons.every(Boolean));
    assert.equal(host.calls("browse_phone_dir").length, asked);
    await page.close();
  });

  it("lists notifications and codes, replies with the trimmed draft, dismisses and clears", async () => {
    const notes = [
      {
        key: "k1",
        appName: "Zalo",
        packageName: "z",
        title: "Lan",
        text: "Tối nay đi ăn?",
        timestamp: 0,
        canReply: true,
      },
      {
        key: "k2",
        appName: "SMS",
        packageName: "s",
        title: "",
        text: "Không trả lời được",
        timestamp: 0,
        canReply: false,
      },
    ];
    const otp = { code: "777111", sender: "Ngân hàng", message: "Mã OTP 777111", timestamp: 0, receivedAt: 0 };
    const state = snapshot({
      connectedDevices: [phone("a", { notificationReady: false })],
      notifications: notes,
      otps: [otp],
      autoPurgeOtp: false,
    });
    const host = new FakeHost({
      get_app_state: () => ({ ok: state }),
      reply_notification: () => ({ ok: null }),
      dismiss_notification: ({ key }) => ({
        ok: snapshot({ ...state, notifications: notes.filter((n) => n.key !== key) }),
      }),
      clear_notifications: () => ({ ok: snapshot({ ...state, notifications: [] }) }),
      copy_otp_code: () => ({ ok: null }),
      set_auto_purge_otp: ({ enabled }) => ({ ok: snapshot({ ...state, autoPurgeOtp: enabled, otpPurgeSecs: 45 }) }),
      set_desktop_notifications_enabled: ({ enabled }) => ({
        ok: snapshot({ ...state, desktopNotificationsEnabled: enabled }),
      }),
    });
    const page = await open(host);
    await open_tab(page, "Thông báo & OTP (2)");
    await page.getByText("Tối nay đi ăn?").waitFor();
    assert.match(await page.locator("main .capture-banner").innerText(), /^⚠️ Điện thoại chưa bật quyền đọc Thông báo/);
    assert.match(await page.locator(".otp-row").innerText(), /777111\nNgân hàng • .*\nMã OTP 777111\nCopy OTP/);
    assert.equal(
      await page.locator(".clip-item").nth(1).locator("input").count(),
      0,
      "no reply field when it cannot be answered",
    );
    await shot(page, "tab-notifications");

    const field = page.getByPlaceholder("Trả lời nhanh qua Zalo...");
    const reply = page.getByRole("button", { name: "Trả lời" });
    await field.fill("   ");
    assert.equal(await reply.isDisabled(), true);
    await field.fill("  Ok nhé  ");
    await field.press("Enter");
    await toast(page, "Đã gửi phản hồi qua Zalo");
    assert.deepEqual(host.calls("reply_notification"), [{ key: "k1", replyText: "Ok nhé" }]);
    assert.equal(await field.inputValue(), "");
    assert.equal(await page.getByText("Tối nay đi ăn?").count(), 1, "the notification stays");

    await page.getByRole("button", { name: "Copy OTP" }).click();
    await toast(page, "Đã copy mã OTP 777111");
    await page.getByRole("button", { name: "Tự hủy OTP: Tắt" }).click();
    await toast(page, "Đã bật tự hủy OTP sau 45s");
    await page.getByRole("button", { name: "Windows Toast: Bật" }).click();
    await toast(page, "Đã tắt thông báo gốc Windows");

    await page.locator(".clip-item").nth(1).getByTitle("Xóa thông báo trên cả điện thoại").click();
    await page.getByText("Không trả lời được").waitFor({ state: "detached" });
    assert.deepEqual(host.calls("dismiss_notification"), [{ key: "k2" }]);
    await page.getByRole("button", { name: "Dọn thông báo" }).click();
    await toast(page, "Đã xóa danh sách thông báo");
    await page.getByText("Chưa có thông báo mới.", { exact: false }).waitFor();

    // Without a phone the reply field and button are off.
    await host.push("state-updated", snapshot({ notifications: notes }));
    const off = page.getByPlaceholder("Kết nối điện thoại để trả lời...");
    await off.waitFor();
    assert.equal(await off.isDisabled(), true);
    assert.equal(await reply.isDisabled(), true);
    await page.close();
  });

  it("acts on clipboard items: link, number, OCR overlapping, quick send, search kept across tabs", async () => {
    const item = (id, timestamp, extra) => ({
      id,
      kind: "text",
      text: null,
      imagePreviewBase64: null,
      width: null,
      height: null,
      hash: id,
      timestamp,
      sourceDevice: "Pixel",
      pinned: false,
      ...extra,
    });
    const history = [
      item("link", 5, { text: "xem https://vi.wikipedia.org/wiki/Hà_Nội)." }),
      item("number", 4, { text: " 0912 345 678 " }),
      item("date", 3, { text: "01.05.2024", sourceDevice: "My-PC" }),
      item("img1", 2, { kind: "image", imagePreviewBase64: PNG }),
      item("img2", 1, { kind: "image", imagePreviewBase64: PNG }),
      item("hostile", 0, { text: "<img src=x onerror=alert(1)>", pinned: true }),
    ];
    const base = { connectedDevices: [phone("a")], clipboardHistory: history };
    const scans = {};
    const host = new FakeHost({
      get_app_state: () => ({ ok: snapshot(base) }),
      open_url_on_phone: () => ({ ok: null }),
      dial_phone_number: () => ({ ok: null }),
      ocr_clipboard_image: ({ id }) => (scans[id] = deferred()).promise,
      send_manual_text: () => ({ ok: snapshot(base) }),
      copy_history_item: () => ({ ok: null }),
      toggle_pin_history_item: () => ({
        ok: snapshot({ ...base, clipboardHistory: history.map((h) => (h.id === "date" ? { ...h, pinned: true } : h)) }),
      }),
      delete_history_item: ({ id }) => ({
        ok: snapshot({ ...base, clipboardHistory: history.filter((h) => h.id !== id) }),
      }),
    });
    const page = await open(host);
    await open_tab(page, "Clipboard (6)");
    const items = page.locator(".clip-item");
    await items.first().waitFor();
    assert.equal(await items.first().getAttribute("class"), "clip-item pinned");
    assert.equal(await items.first().locator(".clip-text").innerText(), "<img src=x onerror=alert(1)>");
    assert.deepEqual(
      await page.locator("main img").evaluateAll((list) => list.map((i) => i.getAttribute("src").slice(0, 22))),
      ["data:image/png;base64,", "data:image/png;base64,"],
    );
    const buttons_of = (i) =>
      items
        .nth(i)
        .locator(".clip-tools button")
        .evaluateAll((l) => l.map((b) => b.innerText.trim() || b.title));
    assert.deepEqual(await buttons_of(1), ["🌐 Mở trên ĐT", "Copy lại vào Windows Clipboard", "Ghim mục này", "Xóa"]);
    assert.deepEqual(await buttons_of(2), ["📞 Gọi trên ĐT", "Copy lại vào Windows Clipboard", "Ghim mục này", "Xóa"]);
    assert.deepEqual(
      await buttons_of(3),
      ["Copy lại vào Windows Clipboard", "Ghim mục này", "Xóa"],
      "a day-first date is no number",
    );
    await shot(page, "tab-clipboard");

    await items.nth(1).getByRole("button", { name: "🌐 Mở trên ĐT" }).click();
    await toast(page, "Đã mở liên kết trên điện thoại!");
    await items.nth(2).getByRole("button", { name: "📞 Gọi trên ĐT" }).click();
    await toast(page, "Đã mở trình gọi số 0912345678 trên ĐT");
    assert.deepEqual(host.calls("open_url_on_phone"), [{ url: "https://vi.wikipedia.org/wiki/Hà_Nội" }]);
    assert.deepEqual(host.calls("dial_phone_number"), [{ number: "0912345678" }]);

    // Two overlapping scans: the first to end leaves the second one's mark.
    const ocr1 = items.nth(4).locator("button").first();
    const ocr2 = items.nth(5).locator("button").first();
    await ocr1.click();
    await page.getByRole("button", { name: "🔍 Đang quét..." }).waitFor();
    assert.equal(await ocr1.isDisabled(), true);
    await ocr2.click();
    await host.wait_for((r) => r.cmd === "ocr_clipboard_image" && r.args.id === "img2");
    scans.img1.settle({ ok: "Xin chào" });
    await toast(page, "OCR xong (8 ký tự) — đã tự copy vào Clipboard!");
    assert.equal(await ocr2.innerText(), "🔍 Đang quét...");
    assert.equal(await ocr1.innerText(), "🔍 Quét chữ (OCR)");
    scans.img2.settle({ err: "Không phát hiện được văn bản trong ảnh" });
    await toast(page, "Không phát hiện được văn bản trong ảnh");
    assert.equal(await ocr2.innerText(), "🔍 Quét chữ (OCR)");

    // Quick send keeps the text as typed; the search and the field survive a tab switch.
    const quick = page.getByPlaceholder("Gửi nhanh đoạn văn bản sang điện thoại...");
    const send = page.getByRole("button", { name: "Gửi ngay" });
    await quick.fill("   ");
    assert.equal(await send.isDisabled(), true);
    await quick.fill("  chào PC  ");
    await send.click();
    await toast(page, "Đã gửi sang điện thoại");
    assert.deepEqual(host.calls("send_manual_text"), [{ text: "  chào PC  " }]);
    assert.equal(await quick.inputValue(), "");
    await quick.fill("nháp");
    await page.getByPlaceholder("Tìm kiếm trong lịch sử clipboard...").fill("PC");
    await items.nth(1).waitFor({ state: "detached" });
    assert.equal(await items.count(), 1);
    await open_tab(page, "Kết nối & USB");
    await open_tab(page, "Clipboard (6)");
    assert.equal(await page.getByPlaceholder("Tìm kiếm trong lịch sử clipboard...").inputValue(), "PC");
    assert.equal(await quick.inputValue(), "nháp");
    assert.equal(await items.count(), 1);
    await items.first().getByTitle("Ghim mục này").click();
    await page.locator(".clip-item.pinned", { hasText: "01.05.2024" }).waitFor();
    await items.first().getByTitle("Copy lại vào Windows Clipboard").click();
    await toast(page, "Đã copy vào clipboard");
    await items.first().getByTitle("Xóa").click();
    await page.getByText("Chưa có mục clipboard nào.", { exact: false }).waitFor();
    assert.deepEqual(host.calls("delete_history_item"), [{ id: "date" }]);

    // With no phone the quick send stays on the PC, and the phone actions are gone.
    await host.push("state-updated", snapshot({ clipboardHistory: history }));
    await page.getByPlaceholder("Tìm kiếm trong lịch sử clipboard...").fill("");
    await items.nth(5).waitFor();
    assert.equal(await page.getByRole("button", { name: "🌐 Mở trên ĐT" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "📞 Gọi trên ĐT" }).count(), 0);
    await quick.fill("x");
    await quick.press("Enter");
    await toast(page, "Đã lưu vào Clipboard PC (chưa có ĐT kết nối)");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("decodes each picture once per page load: its element is the same however often the tab opens", async () => {
    const picture = (id, timestamp, preview = PNG) => ({
      id,
      kind: "image",
      text: null,
      imagePreviewBase64: preview,
      width: 1,
      height: 1,
      hash: id,
      timestamp,
      sourceDevice: "Pixel",
      pinned: false,
    });
    const history = [picture("p1", 3), picture("p2", 2), picture("p3", 1)];
    const host = new FakeHost({ get_app_state: () => ({ ok: snapshot({ clipboardHistory: history }) }) });
    // Counts every PNG address given to an image element, however it is given (the sidebar's logo is no PNG
    // address).
    const count_addresses = (page) =>
      page.addInitScript(() => {
        window.__addresses = 0;
        const count = (value) => String(value).startsWith("data:image/png") && window.__addresses++;
        const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
        Object.defineProperty(HTMLImageElement.prototype, "src", {
          ...src,
          set(value) {
            count(value);
            src.set.call(this, value);
          },
        });
        const set_attribute = Element.prototype.setAttribute;
        Element.prototype.setAttribute = function (name, value) {
          if (this instanceof HTMLImageElement && name.toLowerCase() === "src") count(value);
          return set_attribute.call(this, name, value);
        };
      });
    const page = await open(host, { before_goto: count_addresses });
    const images = page.locator("main img.clip-img");
    // Each picture shown, with the mark the test gave its element.
    const shown = () => images.evaluateAll((list) => list.map((i) => [i.complete && i.naturalWidth === 1, i.dataset.mark]));
    const addresses = () => page.evaluate(() => window.__addresses);

    await open_tab(page, "Clipboard (3)");
    await page.waitForFunction(() => [...document.querySelectorAll("main img.clip-img")].filter((i) => i.complete).length === 3);
    await images.evaluateAll((list) => list.forEach((i, n) => (i.dataset.mark = `m${n}`)));
    const marked = [[true, "m0"], [true, "m1"], [true, "m2"]];
    for (const other of ["Kết nối & USB", "Thông báo & OTP", "Truyền File"]) {
      await open_tab(page, other);
      await images.first().waitFor({ state: "detached" });
      await open_tab(page, "Clipboard (3)");
      assert.deepEqual(await shown(), marked);
    }
    // A search that hides the rows and shows them again brings back the same elements too.
    const search = page.getByPlaceholder("Tìm kiếm trong lịch sử clipboard...");
    await search.fill("không có");
    await images.first().waitFor({ state: "detached" });
    await search.fill("");
    assert.deepEqual(await shown(), marked);
    assert.equal(await addresses(), 3);

    // A changed picture gets an element of its own; a deleted item's goes with it.
    const red = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC";
    const changed = [picture("p1", 3, red), picture("p2", 2)];
    await host.push("state-updated", snapshot({ clipboardHistory: changed }));
    await page.locator(".nav-btn", { hasText: "Clipboard (2)" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll("main img.clip-img").length === 2);
    assert.deepEqual((await shown()).map(([, mark]) => mark), [undefined, "m1"]);
    assert.equal(await addresses(), 4);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
