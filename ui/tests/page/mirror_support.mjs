// What the mirror tab's page suites share: streams made with ffmpeg at test time, the same cut of an Annex B
// stream into pictures that the phone tool makes, and a look at what the mirror canvas shows.
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { chromium } from "playwright-core";
import { missing_facility } from "./support.mjs";

const run = promisify(execFile);
export const FFMPEG = process.env.HV_FFMPEG ?? "/usr/bin/ffmpeg";
// Why the suites that make streams are skipped, or false.
export const ffmpeg_skip = missing_facility(!existsSync(FFMPEG) && "ffmpeg makes the streams");

// testsrc2 as an Annex B stream: no B-frames, a key frame every `gop` pictures.
export async function make_h264(dir, name, { w, h, fps = 30, seconds = 12, gop = 300 }) {
  const file = path.join(dir, name);
  await run(FFMPEG, [
    ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi"],
    ...["-i", `testsrc2=size=${w}x${h}:rate=${fps}`, "-t", String(seconds)],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p"],
    ...["-g", String(gop), "-bsf:v", "h264_mp4toannexb", "-f", "h264", file],
  ]);
  return file;
}

export async function make_jpeg(dir, name, { w, h }) {
  const file = path.join(dir, name);
  await run(FFMPEG, [
    ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${w}x${h}`],
    ...["-frames:v", "1", file],
  ]);
  return file;
}

// A 440 Hz tone as stereo signed 16-bit little-endian PCM.
export async function make_pcm(dir, name, { rate = 48000, seconds = 2 }) {
  const file = path.join(dir, name);
  await run(FFMPEG, [
    ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=${rate}`],
    ...["-t", String(seconds), "-ac", "2", "-f", "s16le", file],
  ]);
  return file;
}

// The parameter sets as the configuration, then one unit per picture (VCL and SEI units) with its key flag.
export function split_annexb(bytes) {
  const nals = [];
  let begin = -1;
  for (let i = 0; i + 2 < bytes.length; i++) {
    if (bytes[i] !== 0 || bytes[i + 1] !== 0 || bytes[i + 2] !== 1) continue;
    if (begin >= 0) {
      let end = i;
      while (end > begin && bytes[end - 1] === 0) end--;
      nals.push(bytes.subarray(begin, end));
    }
    begin = i + 3;
    i += 2;
  }
  if (begin >= 0 && begin < bytes.length) nals.push(bytes.subarray(begin));
  const start = Buffer.from([0, 0, 0, 1]);
  const config = [];
  const seen = new Set();
  const units = [];
  let unit = null;
  for (const nal of nals) {
    const type = nal[0] & 0x1f;
    const slice = type === 1 || type === 5;
    const opens = (slice && (nal[1] & 0x80) !== 0) || [6, 7, 8, 9].includes(type);
    if (opens && unit?.picture) {
      units.push(unit);
      unit = null;
    }
    if (type === 7 || type === 8) {
      if (!seen.has(type)) config.push(start, nal);
      seen.add(type);
      continue;
    }
    if (type === 9) continue;
    unit ??= { parts: [], key: false, picture: false };
    unit.parts.push(start, nal);
    unit.picture ||= slice;
    unit.key ||= type === 5;
  }
  if (unit?.picture) units.push(unit);
  return {
    config: Buffer.concat(config),
    units: units.map((u) => ({ bytes: Buffer.concat(u.parts), key: u.key })),
  };
}

export function read_stream(file) {
  return split_annexb(readFileSync(file));
}

// A chromium of the mirror suites' own: sound starts without a gesture.
export function launch_browser() {
  return chromium.launch({
    executablePath: process.env.HV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
}

// The mirror canvas's pixel size and how bright it is on average (0 for black), read from its own context.
export function canvas_look(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector("canvas.mirror-canvas");
    if (!canvas || canvas.width === 0 || canvas.height === 0) return { w: 0, h: 0, light: 0, sum: 0 };
    const context = canvas.getContext("2d");
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let light = 0;
    let sum = 0;
    for (let i = 0; i < data.length; i += 4 * 97) {
      light += data[i] + data[i + 1] + data[i + 2];
      sum = (sum * 31 + data[i] + 7 * data[i + 1] + 13 * data[i + 2]) % 1000000007;
    }
    return { w: canvas.width, h: canvas.height, light: light / (3 * (data.length / (4 * 97))), sum };
  });
}

