// The mirror tab against a stand-in host: start and stop, taps, long presses, swipes, the wheel and keys as
// commands, the tools column's commands, a reload that shows the cached key frame, and failures as toasts.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { FakeHost, browser, serve_dist, snapshot } from "./support.mjs";
import { canvas_look, ffmpeg_skip, make_h264, read_stream } from "./mirror_support.mjs";
import { until } from "./program_support.mjs";

const phone = (overrides = {}) => ({
  deviceId: "p1",
  deviceName: "Pixel",
  platform: "android",
  remoteAddr: "10.0.0.9",
  transport: "wifi",
  connectedAt: 0,
  batteryLevel: null,
  isCharging: null,
  accessibilityReady: true,
  imeReady: null,
  notificationReady: null,
  screenLocked: null,
  ...overrides,
});

const chunk = (kind, bytes, t = 0) => ({
  codec: "h264",
  width: 640,
  height: 360,
  timestampUs: t,
  isKeyframe: kind === "key",
  isConfig: kind === "config",
  base64Data: bytes.toString("base64"),
});

describe("the mirror tab on a stand-in host", { skip: ffmpeg_skip }, () => {
  let server;
  let dir;
  let stream;

  before(async () => {
    server = await serve_dist();
    dir = mkdtempSync(path.join(os.tmpdir(), "hv-mirror-routed-"));
    stream = read_stream(await make_h264(dir, "wide.h264", { w: 640, h: 360, seconds: 1 }));
  });

  after(async () => {
    await server?.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // The mirror tab open on a host whose snapshot is `state`; `answers` adds to the commands it knows.
  async function open(state, answers = {}) {
    const host = new FakeHost({ get_app_state: () => ({ ok: state }), ...answers });
    const page = await (await browser()).newPage({ viewport: { width: 1280, height: 820 } });
    await host.attach(page);
    await page.goto(`${server.url}/index.html#token=t0k`);
    await page.locator(".nav-btn", { hasText: "Phản chiếu & Tiện ích" }).click();
    await page.locator(".mirror-workspace").waitFor();
    return { host, page };
  }

  const sent = (host, cmd) => host.requests.filter((r) => r.cmd === cmd).map((r) => r.args);
  const ok = () => ({ ok: null });

  async function playing(answers = {}) {
    const opened = await open(snapshot({ connectedDevices: [phone()], mirrorActive: true, mirrorContentVisible: true }), {
      hydrate_mirror_video: () => ({ ok: { config: null, keyframe: null } }),
      ...answers,
    });
    await opened.host.push("mirror-video-chunk", chunk("config", stream.config));
    await opened.host.push("mirror-video-chunk", chunk("key", stream.units[0].bytes));
    await until(async () => (await canvas_look(opened.page)).light > 20, "the first picture");
    return opened;
  }

  it("starts once per press while the request is under way, and stops", async () => {
    let answer;
    const held = new Promise((resolve) => (answer = resolve));
    const state = snapshot({ connectedDevices: [phone()] });
    const { host, page } = await open(state, { set_mirror_active: () => ({ ok: state }) });
    host.receive = ((receive) => async (ws, request) => {
      if (request.cmd === "set_mirror_active" && request.args.active) await held;
      receive.call(host, ws, request);
    })(host.receive);
    const head = page.locator(".mirror-stage-head button");
    await head.click();
    await page.locator(".mirror-stage-head").getByText("Đang gửi...").waitFor();
    assert.equal(await head.isDisabled(), true);
    await page.getByRole("button", { name: "Bắt đầu phản chiếu ngay" }).click({ force: true });
    answer();
    await page.getByText("Đã gửi yêu cầu Phản chiếu H.264 — hãy xác nhận trên điện thoại!").waitFor();
    assert.deepEqual(sent(host, "set_mirror_active"), [{ active: true }]);
    await until(async () => (await head.innerText()) === "Bắt đầu phản chiếu", "the end of the busy time");

    await host.push("state-updated", { ...state, mirrorActive: true, mirrorContentVisible: true });
    await page.getByText("Đang khởi tạo luồng H.264 60fps từ điện thoại...").waitFor();
    await page.locator(".mirror-stage-head").getByText("Dừng phản chiếu").click();
    await page.getByText("Đã dừng phản chiếu màn hình").waitFor();
    assert.deepEqual(sent(host, "set_mirror_active").at(-1), { active: false });
    await host.push("state-updated", state);
    await page.getByRole("button", { name: "Bắt đầu phản chiếu ngay" }).waitFor();
    await page.close();
  });

  it("shows the cached key frame after a reload, before any live picture", async () => {
    const state = snapshot({ connectedDevices: [phone()], mirrorActive: true, mirrorContentVisible: true });
    const { host, page } = await open(state, {
      hydrate_mirror_video: () => ({
        ok: { config: chunk("config", stream.config), keyframe: chunk("key", stream.units[0].bytes, 1) },
      }),
    });
    await until(async () => (await canvas_look(page)).light > 20, "the cached picture");
    assert.match(await page.locator(".mirror-stats-badge").innerText(), /^H\.264 GPU • 640×360 • \d+ FPS$/);
    assert.ok(sent(host, "hydrate_mirror_video").length >= 1);
    await page.close();
  });

  it("turns clicks, long presses, drags, right clicks, the wheel and keys into commands", async () => {
    const { host, page } = await playing({
      send_mirror_tap: ok,
      send_mirror_swipe: ok,
      direct_key_action: ok,
      direct_text_input: ok,
    });
    const box = await page.locator("canvas.mirror-canvas").boundingBox();
    const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];

    // A press under 420 ms is a plain tap; only a click the machine did not hold up that long must be one.
    const clicked_at = performance.now();
    await page.mouse.click(...at(0.25, 0.5));
    const quick = performance.now() - clicked_at < 400;
    await page.mouse.move(...at(0.5, 0.5));
    const pressed = Date.now();
    await page.mouse.down();
    await new Promise((r) => setTimeout(r, 900));
    await page.mouse.up();
    // The page saw the press start after `pressed` and end before now: its duration is at most this.
    const held = Date.now() - pressed;
    await page.mouse.move(...at(0.2, 0.8));
    await page.mouse.down();
    await page.mouse.move(...at(0.2, 0.3), { steps: 4 });
    await page.mouse.up();
    await page.mouse.click(...at(0.5, 0.5), { button: "right" });
    await until(() => sent(host, "direct_key_action").length === 1, "the back key");
    const taps = await until(() => sent(host, "send_mirror_tap").length === 2 && sent(host, "send_mirror_tap"), "taps");
    assert.ok(Math.abs(taps[0].normX - 0.25) < 0.01 && Math.abs(taps[0].normY - 0.5) < 0.01, JSON.stringify(taps));
    if (quick) assert.equal(taps[0].durationMs, 55);
    assert.ok(taps[1].durationMs >= 880 && taps[1].durationMs <= held + 5, `${JSON.stringify(taps[1])}, ${held} ms`);
    const [drag] = await until(() => sent(host, "send_mirror_swipe").length === 1 && sent(host, "send_mirror_swipe"), "drag");
    assert.ok(Math.abs(drag.startY - 0.8) < 0.01 && Math.abs(drag.endY - 0.3) < 0.01, JSON.stringify(drag));
    assert.deepEqual(sent(host, "direct_key_action"), [{ action: "android_back" }]);

    // Two wheel steps in one task, so well within 90 ms of each other.
    await page.evaluate(([x, y]) => {
      const canvas = document.querySelector("canvas.mirror-canvas");
      for (let i = 0; i < 2; i++) {
        canvas.dispatchEvent(new WheelEvent("wheel", { clientX: x, clientY: y, deltaY: 100, cancelable: true }));
      }
    }, at(0.5, 0.1));
    const swipes = await until(() => sent(host, "send_mirror_swipe").length === 2 && sent(host, "send_mirror_swipe"), "wheel");
    assert.deepEqual(
      [swipes[1].startY, swipes[1].endY].map((v) => Math.round(v * 100) / 100),
      [0.38, 0.12],
    );
    // The second step sends nothing: a page timer longer than the 90 ms gap, then the keys, whose commands
    // come after anything the wheel sent.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    await page.keyboard.press("h");
    await page.keyboard.press("Space");
    await page.keyboard.press("Control+c");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    await until(() => sent(host, "direct_key_action").length === 3, "the keys");
    assert.equal(sent(host, "send_mirror_swipe").length, 2);
    assert.deepEqual(sent(host, "direct_text_input"), [{ text: "h" }, { text: " " }]);
    assert.deepEqual(sent(host, "direct_key_action").slice(1), [{ action: "copy" }, { action: "android_back" }]);
    await page.close();
  });

  it("shows a failed tap as a toast, and the accessibility warning", async () => {
    const { page } = await playing({ send_mirror_tap: () => ({ err: "Không có điện thoại mục tiêu" }) });
    const box = await page.locator("canvas.mirror-canvas").boundingBox();
    await page.mouse.click(box.x + 20, box.y + 20);
    await page.locator(".toast", { hasText: "Không có điện thoại mục tiêu" }).waitFor();
    await page.close();

    const warned = await open(snapshot({ connectedDevices: [phone({ accessibilityReady: false })] }));
    assert.match(await warned.page.locator(".mirror-acc-warn").innerText(), /^Chưa bật quyền Trợ năng \(Accessibility\)/);
    await warned.page.close();
  });

  it("sends the tools column's and the foot's commands", async () => {
    const { host, page } = await open(snapshot({ connectedDevices: [phone()] }), {
      open_url_on_phone: ok,
      request_camera_scan: ok,
      direct_key_action: ok,
    });
    const field = page.getByPlaceholder("https://example.com/bai-viet...");
    await field.fill("   ");
    assert.equal(await page.getByRole("button", { name: "Mở trên ĐT" }).isDisabled(), true);
    await field.press("Enter");
    await field.fill(" https://example.org/a ");
    await field.press("Enter");
    await page.getByText("Đã gửi mở trang web trên điện thoại").waitFor();
    assert.deepEqual(sent(host, "open_url_on_phone"), [{ url: " https://example.org/a " }]);
    assert.equal(await field.inputValue(), "");

    await page.getByRole("button", { name: "Chụp ảnh từ điện thoại → Clipboard PC" }).click();
    await page.getByText("Đã mở Camera trên điện thoại — hãy chụp ảnh để gửi về PC!").waitFor();
    assert.equal(sent(host, "request_camera_scan").length, 1);

    for (const name of ["Giảm âm lượng", "⏯ Phát / Tạm dừng", "Tăng âm lượng", "◀ Back", "● Home", "■ Recents"]) {
      await page.getByRole("button", { name, exact: true }).click();
    }
    await until(() => sent(host, "direct_key_action").length === 6, "the six keys");
    assert.deepEqual(
      sent(host, "direct_key_action").map((a) => a.action),
      ["volume_down", "media_play_pause", "volume_up", "android_back", "android_home", "android_recents"],
    );
    await page.close();
  });
});
