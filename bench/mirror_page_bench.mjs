// Frames the mirror tab draws per second for 720p60 and 1080p60 H.264 streams that the phone tool sends
// through the real program, beside a baseline page in the same browser that decodes and draws the same
// access units from memory, at the same pace, with the decoder settings the player chooses.
//
// Needs the release program, the phone tool, ffmpeg and chromium; runs only in a private network namespace:
//   unshare -n sh -c 'ip link set lo up; HALVORANTIS_BINARY=build/release/halvorantis \
//     HV_PHONE_TOOL=build/asan/tests/support/phone_tool node bench/mirror_page_bench.mjs [seconds]'
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { launch_browser, make_h264, read_stream, until } from "../ui/tests/page/mirror_support.mjs";

const BINARY = path.resolve(process.env.HALVORANTIS_BINARY ?? "build/release/halvorantis");
const PHONE_TOOL = path.resolve(process.env.HV_PHONE_TOOL ?? "build/asan/tests/support/phone_tool");
const SECONDS = Number(process.argv[2] ?? 8);
const STREAMS = [
  { name: "720p60", w: 1280, h: 720, fps: 60 },
  { name: "1080p60", w: 1920, h: 1080, fps: 60 },
];

const lines = readFileSync("/proc/net/dev", "utf8").trim().split("\n").slice(2);
if (lines.length !== 1 || !lines[0].trim().startsWith("lo:")) {
  console.error("mirror_page_bench: run it in a private network namespace (unshare -n)");
  process.exit(2);
}

// Counts drawImage calls on the page's canvases from the start.
const COUNT_DRAWS = () => {
  window.__draws = 0;
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    window.__draws++;
    return draw.apply(this, args);
  };
};

async function draws_per_second(page, seconds) {
  const start = await page.evaluate(() => [window.__draws, performance.now()]);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const end = await page.evaluate(() => [window.__draws, performance.now()]);
  return ((end[0] - start[0]) * 1000) / (end[1] - start[1]);
}

// The baseline: the access units from memory, one every 1/fps s, into a decoder configured as the player
// configures it (the first supported of hardware, no preference, software), drawn on an opaque canvas.
async function baseline(browser, stream, fps, seconds) {
  const units = stream.units.map((u) => ({ key: u.key, data: u.bytes.toString("base64") }));
  const server = createServer((request, response) => {
    if (request.url === "/units") {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ config: stream.config.toString("base64"), units }));
    } else {
      response.writeHead(200, { "Content-Type": "text/html" }).end("<canvas></canvas>");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const page = await browser.newPage();
  await page.addInitScript(COUNT_DRAWS);
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(async (fps) => {
    const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const { config, units } = await (await fetch("/units")).json();
    const config_bytes = bytes(config);
    const sps = config_bytes.findIndex((b, i) => i > 3 && (b & 0x1f) === 7 && config_bytes[i - 1] === 1);
    const hex = (n) => n.toString(16).toUpperCase().padStart(2, "0");
    const codec = `avc1.${hex(config_bytes[sps + 1])}${hex(config_bytes[sps + 2])}${hex(config_bytes[sps + 3])}`;
    let accel = "prefer-hardware";
    for (const a of ["prefer-hardware", "no-preference", "prefer-software"]) {
      const answer = await VideoDecoder.isConfigSupported({ codec, optimizeForLatency: true, hardwareAcceleration: a });
      if (answer.supported) {
        accel = a;
        break;
      }
    }
    const canvas = document.querySelector("canvas");
    const context = canvas.getContext("2d", { alpha: false, desynchronized: true });
    const decoder = new VideoDecoder({
      output: (frame) => {
        if (canvas.width !== frame.displayWidth) canvas.width = frame.displayWidth;
        if (canvas.height !== frame.displayHeight) canvas.height = frame.displayHeight;
        context.drawImage(frame, 0, 0, frame.displayWidth, frame.displayHeight);
        frame.close();
      },
      error: (e) => console.error(e),
    });
    decoder.configure({ codec, optimizeForLatency: true, hardwareAcceleration: accel });
    const data = units.map((u) => ({ key: u.key, data: bytes(u.data) }));
    let next = 0;
    let t = 0;
    const start = performance.now();
    const feed = () => {
      const due = Math.floor(((performance.now() - start) * fps) / 1000);
      while (t <= due) {
        const unit = data[next];
        const payload = unit.key ? new Uint8Array([...config_bytes, ...unit.data]) : unit.data;
        decoder.decode(new EncodedVideoChunk({ type: unit.key ? "key" : "delta", timestamp: t * 16667, data: payload }));
        next = (next + 1) % data.length;
        t++;
      }
      setTimeout(feed, 2);
    };
    feed();
  }, fps);
  await new Promise((r) => setTimeout(r, 1000));
  const rate = await draws_per_second(page, seconds);
  await page.close();
  server.close();
  return rate;
}

const root = mkdtempSync(path.join(os.tmpdir(), "hv-mirror-bench-"));
let program;
let phone;
let browser;
try {
  for (const sub of ["home", "config", "run", "media"]) mkdirSync(path.join(root, sub));
  chmodSync(path.join(root, "run"), 0o700);
  for (const s of STREAMS) {
    s.file = await make_h264(path.join(root, "media"), `${s.name}.h264`, { w: s.w, h: s.h, fps: s.fps, seconds: 6, gop: 120 });
  }
  program = spawn(BINARY, [], {
    env: {
      HOME: path.join(root, "home"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      XDG_RUNTIME_DIR: path.join(root, "run"),
      PATH: path.join(root, "media"),
      HALVORANTIS_HOST: "browser",
      HALVORANTIS_LOG: "warn",
    },
    stdio: ["ignore", "ignore", "ignore"],
  });
  const file = path.join(root, "run", "halvorantis-page-address");
  const address = await until(() => existsSync(file) && readFileSync(file, "utf8").trim(), "the page's address");
  browser = await launch_browser();
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.addInitScript(COUNT_DRAWS);
  await page.goto(address);
  await page.locator(".nav-btn", { hasText: "Phản chiếu & Tiện ích" }).click();
  const pin = await page.evaluate(async () => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const ws = new WebSocket(`ws://${location.host}/ipc?window=main&token=${token}`);
    await new Promise((resolve) => (ws.onopen = resolve));
    const answer = new Promise((resolve) => (ws.onmessage = (e) => resolve(JSON.parse(e.data))));
    ws.send(JSON.stringify({ id: 1, cmd: "get_app_state", args: {} }));
    const value = await answer;
    ws.close();
    return value.ok.pairing.pin;
  });
  phone = spawn(PHONE_TOOL, ["45871", pin], { stdio: ["pipe", "pipe", "inherit"] });
  const said = [];
  createInterface({ input: phone.stdout }).on("line", (line) => said.push(JSON.parse(line)));
  await until(() => said.find((m) => m.type === "pair_response"), "the pairing");
  phone.stdin.write("video open\n");
  await until(() => said.find((m) => m.video === "open"), "the video channel");

  console.log(`stream    relayed fps  baseline fps  relayed/baseline   (${SECONDS} s each)`);
  for (const s of STREAMS) {
    phone.stdin.write(`video h264 ${s.file} ${s.fps} ${s.w} ${s.h}\n`);
    const size = `${s.w}×${s.h}`;
    await until(async () => {
      const badge = page.locator(".mirror-stats-badge");
      return (await badge.count()) > 0 && (await badge.innerText()).includes(size);
    }, "the stream's first picture");
    await new Promise((r) => setTimeout(r, 1000));
    const relayed = await draws_per_second(page, SECONDS);
    const badge = await page.locator(".mirror-stats-badge").innerText();
    phone.stdin.write("video stop\n");
    const base = await baseline(browser, read_stream(s.file), s.fps, SECONDS);
    console.log(
      `${s.name.padEnd(9)} ${relayed.toFixed(1).padStart(11)}  ${base.toFixed(1).padStart(12)}  ` +
        `${((100 * relayed) / base).toFixed(1).padStart(15)} %   badge "${badge}"`,
    );
  }
} finally {
  phone?.kill();
  await browser?.close();
  if (program && program.exitCode === null) {
    const ended = new Promise((resolve) => program.once("exit", resolve));
    program.kill("SIGTERM");
    await ended;
  }
  rmSync(root, { recursive: true, force: true });
}
