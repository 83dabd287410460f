// How long the clipboard tab takes to open with 50 pictures of 480 × 360 in the history: from the click on its
// button to the frame after the pictures in view are decoded; each opening comes after another tab was open.
// Idle, and during a burst of 150 notifications (a state change each, every 40 ms). In Debian's chromium, the
// page driven as the page tests drive it, against their stand-in host; bench/clipboard_tab_desktop_bench.cpp
// does the same in the desktop host's engine.
//
//   node bench/clipboard_tab_bench.mjs [openings]          (HV_DIST=folder: another build of the page)
import path from "node:path";
import { FakeHost, browser, close_browser, serve_dist } from "../ui/tests/page/support.mjs";
import { BURST, PICTURES, burst_states, open_clipboard_tab, start_state } from "./clipboard_tab_fixture.mjs";

const OPENINGS = Number(process.argv[2] ?? 12);

// Opens another tab, then times the clipboard tab's opening.
async function open_once(page) {
  await page.locator(".nav-btn", { hasText: "Thông báo & OTP" }).click();
  await page.locator("main .clip-img").first().waitFor({ state: "detached" });
  return page.evaluate(open_clipboard_tab);
}

const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)].toFixed(0);
  return `median ${median} ms, max ${sorted.at(-1).toFixed(0)} ms (${times.map((t) => t.toFixed(0)).join(" ")})`;
};

const dist = process.env.HV_DIST ? path.resolve(process.env.HV_DIST) : undefined;
const server = await serve_dist(dist);
const state = start_state();
const host = new FakeHost({ get_app_state: () => ({ ok: state }) });
const page = await (await browser()).newPage({ viewport: { width: 1180, height: 860 } });
await host.attach(page);
await page.goto(`${server.url}/index.html#token=t0k`);
await page.locator(".nav-btn", { hasText: `Clipboard (${PICTURES})` }).click();
// Fifty rows, and the first picture drawn at its size.
await page.waitForFunction((n) => {
  const pictures = document.querySelectorAll("main img.clip-img");
  return pictures.length === n && pictures[0].complete && pictures[0].naturalWidth === 480;
}, PICTURES);

const idle = [];
for (let n = 0; n < OPENINGS; n++) idle.push(await open_once(page));

const during = [];
let sent = 0;
const burst = (async () => {
  for (const s of burst_states()) {
    await host.push("state-updated", s);
    sent++;
    await new Promise((r) => setTimeout(r, 40));
  }
})();
while (sent < BURST && during.length < OPENINGS) during.push(await open_once(page));
await burst;

console.log(`clipboard tab opening in chromium, ${PICTURES} pictures of 480x360 in the history, ${dist ?? "dist/"}`);
console.log(`  idle:         ${summary(idle)}`);
console.log(`  during burst: ${summary(during)} (${during.length} openings while ${BURST} changes arrived)`);
await page.close();
await close_browser();
await server.close();
