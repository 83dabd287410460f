// The mirror tab against the real program on its browser host, with the phone tool streaming on the video
// channel: the start request, H.264 pictures and their badge, a rotation, another tab and back, a reload
// that shows the cached key frame, touches, keys and the tools column's requests as the phone receives them,
// JPEG pictures, sound, the phone hiding its app, the end of a session, the stop button, a stream past the
// stop, and the macro pad.
//
// Like the program suite this runs only in a private network namespace, with the program and the phone tool
// named by the environment, and needs ffmpeg for its streams (skipped otherwise).
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { canvas_look, ffmpeg_skip, launch_browser, make_h264, make_jpeg, make_pcm } from "./mirror_support.mjs";
import {
  host_call,
  page_address,
  pair_phone_tool,
  program_root,
  program_skip,
  spawn_program,
  stop_program,
  until,
} from "./program_support.mjs";

const skip = program_skip || ffmpeg_skip;

describe("the mirror tab on the real program", { skip }, () => {
  let root;
  let program;
  let browser;
  let page;
  let phone;
  let media;
  const phone_lines = [];
  // The commands the page sent, read on their way to the program.
  const sent = [];
  // How many video chunks the program has handed the page so far, and each one's height and key flag.
  let chunks_to_page = 0;
  const handed = [];

  const badge = () => page.locator(".mirror-stats-badge");
  const head_button = () => page.locator(".mirror-stage-head button");
  // What the phone received of one type, from the `from`th line it printed on.
  const at_phone = (type, from = 0) => phone_lines.slice(from).filter((m) => m.type === type);
  const open_mirror_tab = () => page.locator(".nav-btn", { hasText: "Phản chiếu & Tiện ích" }).click();
  const to_phone = (line) => phone.stdin.write(`${line}\n`);
  async function video(line) {
    const word = line.split(" ")[0];
    const before = phone_lines.length;
    to_phone(`video ${line}`);
    const answer = await until(
      () => phone_lines.slice(before).find((m) => m.video === word),
      `the phone tool's answer to ${line}`,
    );
    assert.equal(answer.ok, true, JSON.stringify(answer));
  }
  const picture_shown = async (what) => until(async () => (await canvas_look(page)).light > 20, what, 20000);

  before(async () => {
    root = program_root("hv-mirror-", "media");
    const dir = path.join(root, "media");
    media = {
      wide: await make_h264(dir, "wide.h264", { w: 640, h: 360 }),
      tall: await make_h264(dir, "tall.h264", { w: 360, h: 640 }),
      jpeg: await make_jpeg(dir, "still.jpg", { w: 640, h: 360 }),
      pcm: await make_pcm(dir, "tone.pcm", {}),
    };
    program = spawn_program(root, { path_dir: "media" });
    const address = await page_address(root);
    browser = await launch_browser();
    page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
    // How many pictures the page's decoders have put out, counted once the page has taken each.
    await page.addInitScript(() => {
      const Decoder = globalThis.VideoDecoder;
      window.__decoded = 0;
      if (!Decoder) return;
      globalThis.VideoDecoder = class extends Decoder {
        constructor(init) {
          super({
            ...init,
            output: (frame) => {
              try {
                init.output(frame);
              } finally {
                window.__decoded++;
              }
            },
          });
        }
      };
    });
    await page.routeWebSocket(/\/ipc\?/, (ws) => {
      const server = ws.connectToServer();
      server.onMessage((message) => {
        if (String(message).startsWith('{"event":"mirror-video-chunk"')) {
          chunks_to_page++;
          const { height, isKeyframe } = JSON.parse(String(message)).payload;
          handed.push({ height, key: isKeyframe });
        }
        ws.send(message);
      });
      ws.onMessage((message) => {
        const request = JSON.parse(String(message));
        if (!request.cmd.startsWith("plugin:")) sent.push(request);
        server.send(message);
      });
    });
    await page.goto(address);
    await open_mirror_tab();
    await page.locator(".mirror-workspace").waitFor();
  });

  after(async () => {
    phone?.kill();
    await browser?.close();
    await stop_program(program);
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("without a phone disables every tool but the macro editor", async () => {
    const tools = page.locator(".mirror-workspace button, .mirror-workspace input");
    const disabled = await tools.evaluateAll((elements) =>
      elements.filter((e) => e.disabled).map((e) => e.textContent.trim() || e.placeholder || e.type),
    );
    assert.deepEqual(disabled, [
      "Bắt đầu phản chiếu",
      "Bắt đầu phản chiếu ngay",
      "◀ Back",
      "● Home",
      "■ Recents",
      "https://example.com/bai-viet...",
      "Mở trên ĐT",
      "Chụp ảnh từ điện thoại → Clipboard PC",
      "Giảm âm lượng",
      "⏯ Phát / Tạm dừng",
      "Tăng âm lượng",
      // The add button waits for a label and keys.
      "+ Thêm nút",
    ]);
    assert.equal(await page.getByPlaceholder("Tên nút (vd: Build App)").isEnabled(), true);
  });

  it("pairs the phone tool", async () => {
    const pin = (await host_call(page, "get_app_state")).ok.pairing.pin;
    phone = await pair_phone_tool(pin, ["--device-id", "mirror-phone"], phone_lines);
    await page.locator(".mirror-stage-head button", { hasText: "Bắt đầu phản chiếu" }).and(page.locator(":enabled")).waitFor();
  });

  it("asks the phone to start once, however often it is pressed while the request is under way", async () => {
    const before = phone_lines.length;
    const label = await page.evaluate(async () => {
      const head = document.querySelector(".mirror-stage-head button");
      const start_now = [...document.querySelectorAll(".mirror-viewport button")].find((b) =>
        b.textContent.includes("Bắt đầu phản chiếu ngay"),
      );
      // A second press before the page has redrawn, then both buttons once it shows the request under way.
      head.click();
      head.click();
      await new Promise((r) => setTimeout(r, 0));
      const shown = head.textContent;
      head.click();
      start_now.click();
      return shown;
    });
    assert.equal(label, "Đang gửi...");
    await page.getByText("Đã gửi yêu cầu Phản chiếu H.264 — hãy xác nhận trên điện thoại!").waitFor();
    await until(() => at_phone("mirror_control", before).length > 0, "the start request at the phone");
    // The phone has not answered: the button comes back once the busy time is over.
    const idle = async () => (await head_button().innerText()) === "Bắt đầu phản chiếu";
    await until(idle, "the end of the busy time");
    assert.deepEqual(
      sent.filter((r) => r.cmd === "set_mirror_active").map((r) => r.args),
      [{ active: true }],
    );
    assert.deepEqual(at_phone("mirror_control", before), [
      { type: "mirror_control", action: "start", active: true },
    ]);
  });

  it("adds a macro and deletes it, each change reaching the phone", async () => {
    const decks = () => phone_lines.filter((m) => m.type === "macro_deck_sync");
    const start = decks().length;
    const defaults = await page.locator(".macro-chip").count();
    await page.locator('input[title="Icon / Emoji"]').fill("");
    await page.getByPlaceholder("Tên nút (vd: Build App)").fill("Zoom");
    await page.getByPlaceholder("Phím (vd: ctrl+shift+b)").fill("ctrl++");
    await page.getByRole("button", { name: "+ Thêm nút" }).click();
    const chip = page.locator(".macro-chip", { hasText: "(CTRL+PLUS)" });
    await chip.waitFor();
    assert.equal(await chip.innerText(), "⚡ Zoom (CTRL+PLUS)");
    const added = await until(() => decks().length > start && decks().at(-1), "the deck with the macro");
    assert.equal(added.macros.length, defaults + 1);
    assert.deepEqual(
      [added.macros.at(-1)].map((m) => [m.label, m.icon, m.keys]),
      [["Zoom", "⚡", ["ctrl", "plus"]]],
    );

    await page.getByPlaceholder("Tên nút (vd: Build App)").fill("Bad");
    await page.getByPlaceholder("Phím (vd: ctrl+shift+b)").fill("ctrl+numlock");
    await page.getByRole("button", { name: "+ Thêm nút" }).click();
    await page.getByText("Phím chưa hỗ trợ: numlock").waitFor();

    await chip.locator("button[title='Xóa nút Macro']").click();
    await until(async () => (await chip.count()) === 0, "the chip's removal");
    const emptied = await until(() => decks().length > start + 1 && decks().at(-1), "the deck without it");
    assert.equal(emptied.macros.length, defaults);
    assert.ok(!emptied.macros.some((m) => m.label === "Zoom"));
  });

  it("draws the phone's H.264 stream with its badge once the video channel opens", async () => {
    await video("open");
    await page.getByText("Đang khởi tạo luồng H.264 60fps từ điện thoại...").waitFor();
    await page.locator(".nav-btn .status-dot.online").waitFor();
    await video(`h264 ${media.wide} 30 640 360`);
    await picture_shown("a picture on the canvas");
    const text = await until(async () => {
      const t = await badge().innerText();
      return /^H\.264 GPU • 640×360 • [1-9]\d* FPS$/.test(t) && t;
    }, "the badge with a frame rate");
    assert.ok(text);
    assert.equal((await canvas_look(page)).w, 640);
    await page.locator(".mirror-stage-head button", { hasText: "Dừng phản chiếu" }).waitFor();
  });

  it("reshapes the frame on a rotation, with pictures long before the next key frame", async () => {
    const frame = page.locator(".mirror-phone-frame");
    const wide = await frame.boundingBox();
    assert.ok(wide.width > wide.height);
    const from = handed.length;
    await video(`h264 ${media.tall} 30 360 640`);
    // The tall stream's next key frame is its 300th picture: a player that waited for one would show no tall
    // picture before the page had been handed that second key frame.
    await until(async () => (await canvas_look(page)).h === 640, "a tall picture");
    const keys = handed.slice(from).filter((c) => c.height === 640 && c.key).length;
    assert.ok(keys <= 1, `${keys} tall key frames handed to the page before its first tall picture`);
    await until(async () => /• 360×640 •/.test(await badge().innerText()), "the tall badge");
    const tall = await frame.boundingBox();
    assert.ok(tall.height > tall.width, JSON.stringify(tall));
    // Pictures keep coming: the moving test pattern changes the canvas.
    const first = (await canvas_look(page)).sum;
    await until(async () => (await canvas_look(page)).sum !== first, "a newer picture");
  });

  it("goes on behind another tab with the dot lit, and shows the newest picture at once on return", async () => {
    await page.locator(".nav-btn", { hasText: "Kết nối & USB" }).click();
    assert.equal(await page.locator(".mirror-workspace").isVisible(), false);
    assert.equal(await page.locator(".nav-btn .status-dot.online").count(), 1);
    const hidden_look = await canvas_look(page);
    // Decoding goes on while hidden, and nothing is drawn: once the page has taken ten more pictures, the
    // canvas holds what it held. A backlog waits for the next key frame, up to 12 s of the stream away (on a
    // loaded machine that is the usual case), hence the bound.
    const decoded = () => page.evaluate(() => window.__decoded);
    const hidden_at = await decoded();
    await until(async () => (await decoded()) >= hidden_at + 10, "pictures decoded while hidden", 120000);
    assert.equal((await canvas_look(page)).sum, hidden_look.sum);
    const back = await page.evaluate(async () => {
      [...document.querySelectorAll(".nav-btn")].find((b) => b.textContent.includes("Phản chiếu")).click();
      await new Promise((r) => requestAnimationFrame(() => r()));
      const canvas = document.querySelector("canvas.mirror-canvas");
      return getComputedStyle(canvas).display;
    });
    assert.equal(back, "block");
    assert.notEqual((await canvas_look(page)).sum, hidden_look.sum);
  });

  it("shows the cached key frame after a reload, with no live picture to come", async () => {
    // No live picture can come: the stream stops, and the phone tool leaves key-frame requests unanswered.
    // So the picture the reloaded page shows is the host's cached key frame, however long it took.
    await video("stop");
    const before = phone_lines.length;
    const asked = sent.length;
    await page.reload();
    await open_mirror_tab();
    await until(
      async () => (await page.locator("canvas.mirror-canvas").isVisible()) && (await canvas_look(page)).light > 20,
      "the cached picture",
    );
    assert.match(await badge().innerText(), /^H\.264 GPU • 360×640 • \d+ FPS$/);
    assert.ok(sent.slice(asked).some((r) => r.cmd === "hydrate_mirror_video"));
    await until(
      () => at_phone("mirror_control", before).some((m) => m.action === "request_keyframe" && m.active),
      "the key-frame request at the phone",
    );
  });

  it("turns clicks, long presses, drags, right clicks, the wheel and keys into the phone's input", async () => {
    const before = phone_lines.length;
    const box = await page.locator("canvas.mirror-canvas").boundingBox();
    const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
    // A press under 420 ms is a plain tap; only a click the machine did not hold up that long must be one.
    const clicked_at = performance.now();
    await page.mouse.click(...at(0.25, 0.5));
    const quick = performance.now() - clicked_at < 400;
    await page.mouse.move(...at(0.5, 0.5));
    const pressed = Date.now();
    await page.mouse.down();
    // A long press is a time window of its own.
    await new Promise((r) => setTimeout(r, 900));
    await page.mouse.up();
    // The page saw the press start after `pressed` and end before now: its duration is at most this.
    const held = Date.now() - pressed;
    await page.mouse.move(...at(0.2, 0.8));
    await page.mouse.down();
    await page.mouse.move(...at(0.2, 0.3), { steps: 4 });
    await page.mouse.up();
    await page.mouse.click(...at(0.5, 0.5), { button: "right" });
    await page.mouse.move(...at(0.5, 0.1));
    await page.mouse.wheel(0, 100);
    for (const key of ["h", "Space", "Control+c", "Enter", "Backspace"]) await page.keyboard.press(key);

    const arrived = () => {
      const count = (type) => at_phone(type, before).length;
      return (
        count("mirror_tap") === 2 &&
        count("mirror_swipe") === 2 &&
        count("key_action") === 4 &&
        count("text_input") === 2
      );
    };
    await until(arrived, "the input at the phone");
    const near = (a, b) => Math.abs(a - b) < 0.01;
    const [tap, press] = at_phone("mirror_tap", before);
    assert.ok(near(tap.normX, 0.25) && near(tap.normY, 0.5), JSON.stringify(tap));
    if (quick) assert.equal(tap.durationMs, 55, JSON.stringify(tap));
    assert.ok(near(press.normX, 0.5) && near(press.normY, 0.5), JSON.stringify(press));
    assert.ok(press.durationMs >= 880 && press.durationMs <= held + 5, `${JSON.stringify(press)}, ${held} ms`);
    const swipes = at_phone("mirror_swipe", before)
      .map((m) => [m.startX, m.startY, m.endX, m.endY].map((v) => Math.round(v * 100) / 100))
      .sort();
    assert.deepEqual(swipes, [
      [0.2, 0.8, 0.2, 0.3],
      [0.5, 0.38, 0.5, 0.12],
    ]);
    assert.deepEqual(
      at_phone("key_action", before)
        .map((m) => m.action)
        .sort(),
      ["android_back", "backspace", "copy", "enter"],
    );
    assert.deepEqual(at_phone("text_input", before).map((m) => m.text).sort(), [" ", "h"]);
  });

  it("sends the tools column's and the foot's requests to the phone", async () => {
    const before = phone_lines.length;
    const field = page.getByPlaceholder("https://example.com/bai-viet...");
    await field.fill(" example.org/bai ");
    await page.getByRole("button", { name: "Mở trên ĐT" }).click();
    await page.getByRole("button", { name: "Chụp ảnh từ điện thoại → Clipboard PC" }).click();
    const keys = [
      ["Giảm âm lượng", "volume_down"],
      ["⏯ Phát / Tạm dừng", "media_play_pause"],
      ["Tăng âm lượng", "volume_up"],
      ["◀ Back", "android_back"],
      ["● Home", "android_home"],
      ["■ Recents", "android_recents"],
    ];
    for (const [name] of keys) await page.getByRole("button", { name, exact: true }).click();
    await until(
      () =>
        ["open_url", "camera_capture_req"].every((t) => at_phone(t, before).length > 0) &&
        at_phone("key_action", before).length === keys.length,
      "the requests at the phone",
    );
    assert.deepEqual(
      at_phone("key_action", before).map((m) => m.action).sort(),
      keys.map(([, action]) => action).sort(),
    );
    // The core trims the address and gives it a scheme.
    assert.deepEqual(at_phone("open_url", before), [{ type: "open_url", url: "https://example.org/bai" }]);
    assert.deepEqual(at_phone("camera_capture_req", before), [
      { type: "camera_capture_req", copyToClipboard: true },
    ]);
  });

  it("shows JPEG pictures with their badge", async () => {
    await video("stop");
    await video(`jpeg ${media.jpeg} 640 360 10`);
    await until(async () => /^JPEG • 640×360 • \d+ FPS$/.test(await badge().innerText()), "the JPEG badge");
    assert.equal((await canvas_look(page)).w, 640);
    await video("stop");
  });

  it("plays the phone's sound, and mutes it", async () => {
    const mute = page.locator(".mirror-mute");
    assert.equal(await mute.innerText(), "Âm thanh");
    await video(`pcm ${media.pcm} 48000 2`);
    await until(async () => (await mute.innerText()) === "Loa PC", "the speaker label");
    await mute.click();
    assert.equal(await mute.innerText(), "Tắt tiếng");
    assert.equal(await page.locator(".mirror-volume").inputValue(), "0");
    await page.locator(".mirror-volume").fill("0.5");
    assert.equal(await mute.innerText(), "Loa PC");
    await video("stop");
  });

  it("covers the picture and blocks taps while the phone hides its app", async () => {
    to_phone(JSON.stringify({ type: "mirror_control", action: "visibility", active: false }));
    await page.getByText("Ứng dụng đang chia sẻ tạm ẩn trên điện thoại").waitFor();
    await page.locator(".mirror-status-bar").getByText("Ứng dụng đang ẩn").waitFor();
    const taps = sent.length;
    const canvas = await page.locator("canvas.mirror-canvas").boundingBox();
    await page.mouse.click(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2, { force: true });
    await page.locator("canvas.mirror-canvas").focus();
    await page.keyboard.press("a");
    // The foot's buttons still work; the page sends in order, so the Home key's request coming alone proves the
    // tap and the key before it sent nothing.
    await page.getByRole("button", { name: "● Home", exact: true }).click();
    await until(() => sent.length > taps, "the Home key's request");
    assert.deepEqual(
      sent.slice(taps).map((r) => [r.cmd, r.args]),
      [["direct_key_action", { action: "android_home" }]],
    );
    to_phone(JSON.stringify({ type: "mirror_control", action: "visibility", active: true }));
    await until(async () => (await page.locator(".mirror-hidden-curtain").count()) === 0, "the curtain's end");
    // A key once the app is back goes out; the page sends in order, so what it sent before would be ahead.
    const before_b = sent.length;
    await page.locator("canvas.mirror-canvas").focus();
    await page.keyboard.press("b");
    await until(() => sent.length > before_b, "the key after the curtain");
    assert.deepEqual(
      sent.slice(before_b).map((r) => [r.cmd, r.args]),
      [["direct_text_input", { text: "b" }]],
    );
  });

  it("returns to the placeholder and its start button when the video channel ends", async () => {
    await video("close");
    await page.getByRole("button", { name: "Bắt đầu phản chiếu ngay" }).waitFor();
    assert.equal(await page.locator("canvas.mirror-canvas").isVisible(), false);
    assert.equal(await page.locator(".mirror-stats-badge").count(), 0);
    const stop = await until(
      () => phone_lines.find((m) => m.type === "mirror_control" && m.action === "stop"),
      "the stop request at the phone",
    );
    assert.equal(stop.active, false);
  });

  it("stops through its button, the stop reaching the phone", async () => {
    await video("open");
    await page.locator(".mirror-stage-head button", { hasText: "Dừng phản chiếu" }).waitFor();
    const before = phone_lines.length;
    await head_button().click();
    await page.getByText("Đã dừng phản chiếu màn hình").waitFor();
    await page.getByRole("button", { name: "Bắt đầu phản chiếu ngay" }).waitFor();
    // The page's hydration asks for key frames meanwhile; the stop is the one request of its kind.
    const stops = () => at_phone("mirror_control", before).filter((m) => m.action === "stop");
    await until(() => stops().length > 0, "the stop request at the phone");
    assert.deepEqual(stops(), [{ type: "mirror_control", action: "stop", active: false }]);
  });

  it("takes nothing the phone streams after a stop, and opens the next session on its placeholder", async () => {
    // Mirroring is off and the video channel stays open: a late encoder sends a configuration, a key frame
    // and a second of pictures, all handed to the page.
    const before = chunks_to_page;
    await video(`h264 ${media.wide} 30 640 360`);
    await until(() => chunks_to_page - before >= 30, "the stream handed to the page");
    await video("stop");
    const idle = () =>
      page.evaluate(() => ({
        landscape: document.querySelector(".mirror-workspace").classList.contains("landscape"),
        canvas: getComputedStyle(document.querySelector("canvas.mirror-canvas")).display,
        badges: document.querySelectorAll(".mirror-stats-badge").length,
        placeholder: document.querySelector(".mirror-placeholder")?.innerText.replace(/\s+/g, " ").trim(),
      }));
    assert.deepEqual(await idle(), {
      landscape: false,
      canvas: "none",
      badges: 0,
      placeholder:
        "Hiển thị & điều khiển trực tiếp toàn màn hình hoặc riêng 1 ứng dụng (Android 14+) ở 60fps cùng loa PC. " +
        "Bắt đầu phản chiếu ngay",
    });
    // The next session opens on its own placeholder, with nothing of what came before it.
    await video("close");
    await video("open");
    await page.locator(".mirror-stage-head button", { hasText: "Dừng phản chiếu" }).waitFor();
    assert.deepEqual(await idle(), {
      landscape: false,
      canvas: "none",
      badges: 0,
      placeholder: "Đang khởi tạo luồng H.264 60fps từ điện thoại...",
    });
    // Its own first picture ends the placeholder.
    await video(`h264 ${media.tall} 30 360 640`);
    await picture_shown("the new session's picture");
    await until(async () => /^H\.264 GPU • 360×640 • [1-9]\d* FPS$/.test(await badge().innerText()), "its badge");
    await video("stop");
  });
});
