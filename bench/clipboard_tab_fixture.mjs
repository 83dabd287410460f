// What both clipboard tab benchmarks give the page: a history of 50 pictures of 480 × 360, the burst of 150
// state changes (one notification more each, the history as the program sends it: without the previews the
// page was sent), and the script that opens the tab and times it. Run directly, it prints them as JSON for the
// desktop host's benchmark (bench/clipboard_tab_desktop_bench.cpp).
import { randomBytes } from "node:crypto";
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { snapshot } from "../ui/tests/snapshot.mjs";

export const PICTURES = 50;
export const BURST = 150;

// A 480 × 360 RGB picture of grain over bands: some 380 KB of Base64 (19 MB for the 50), as heavy as the
// previews of screenshots.
function png(seed) {
  const [w, h] = [480, 360];
  const noise = randomBytes(w * h * 3);
  const rows = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0, at = 0; y < h; y++) {
    rows[at++] = 0;
    for (let x = 0; x < w * 3; x++) rows[at++] = ((y + seed * 37) & 0xf0) | (noise[y * w * 3 + x] & 0x0f);
  }
  const crc_table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crc_table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length);
    head.write(type, 4, "latin1");
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]).toString("base64");
}

export const history = Array.from({ length: PICTURES }, (_, n) => ({
  id: `pic${n}`,
  kind: "image",
  text: null,
  imagePreviewBase64: png(n),
  width: 480,
  height: 360,
  hash: `h${n}`,
  timestamp: 1_000 + n,
  sourceDevice: "Pixel",
  pinned: false,
}));
// The program's events leave out, key and all, the previews the page was already sent.
export const without_previews = history.map(({ imagePreviewBase64: _, ...rest }) => rest);
const notification = (n) => ({
  key: `n${n}`,
  packageName: "com.example.chat",
  appName: "Chat",
  title: `Tin nhắn ${n}`,
  text: "Nội dung thông báo",
  timestamp: 2_000 + n,
  canReply: true,
});

export const start_state = () => snapshot({ clipboardHistory: history });

export const burst_states = () => {
  const notifications = [];
  return Array.from({ length: BURST }, (_, n) => {
    notifications.unshift(notification(n));
    return snapshot({ clipboardHistory: without_previews, notifications: [...notifications] });
  });
};

// In the page, with another tab open: clicks the clipboard tab's button and answers the milliseconds until
// the frame after the pictures in view are decoded.
export async function open_clipboard_tab() {
  const button = [...document.querySelectorAll(".nav-btn")].find((b) => b.textContent.includes("Clipboard ("));
  const start = performance.now();
  button.click();
  // The page draws what a click changed in a task of its own (a microtask after the event): wait for it.
  await new Promise((r) => setTimeout(r, 0));
  const in_view = [...document.querySelectorAll("main img.clip-img")].filter(
    (i) => i.getBoundingClientRect().top < innerHeight,
  );
  await Promise.all(in_view.map((i) => i.decode().catch(() => {})));
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  return performance.now() - start;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const folder = process.argv[2];
  writeFileSync(path.join(folder, "state.json"), JSON.stringify(start_state()));
  writeFileSync(path.join(folder, "burst.jsonl"), burst_states().map((s) => `${JSON.stringify(s)}\n`).join(""));
  writeFileSync(path.join(folder, "open.js"), open_clipboard_tab.toString());
}
