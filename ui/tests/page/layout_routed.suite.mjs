// Every tab at the main window's own sizes (the smallest it may shrink to, the one it opens at, and a larger
// one), with and without a phone, against a stand-in host: nothing may leave the window or its card
// sideways, no text may run out of its box unless it is cut with an ellipsis, no key cap may break across
// lines, the mirror stage shows its whole frame and placeholder, and each tab opens at its top though the one
// before was left scrolled to its end, and nothing moves when the one-time code's banner comes or goes over a
// tab scrolled to its end. With HV_SCREENSHOTS set, each view is saved there (and, when the tab
// scrolls, its bottom too).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  SIZES,
  STATES,
  WALK,
  banner_shown,
  banner_states,
  element_places,
  first_move,
  layout_problems,
  scroll_to_end,
  scrolled_from_top,
} from "./layout_probe.mjs";
import { FakeHost, browser, serve_dist } from "./support.mjs";

const SHOTS = process.env.HV_SCREENSHOTS;

let server;

before(async () => {
  server = await serve_dist();
});

after(async () => {
  await server?.close();
});

describe("the page at the window's own sizes", () => {
  for (const [setup, state] of STATES) {
    for (const [w, h] of SIZES) {
      it(`keeps every tab inside the window and its cards at ${w}×${h} ${setup}`, async () => {
        let current = state();
        const banner = banner_states(current);
        const host = new FakeHost(
          new Proxy(
            {
              hydrate_mirror_video: () => ({ ok: { config: null, keyframe: null } }),
            },
            { get: (answers, cmd) => answers[cmd] ?? (() => ({ ok: current })) },
          ),
        );
        const page = await (await browser()).newPage({ viewport: { width: w, height: h } });
        const errors = [];
        page.on("pageerror", (error) => errors.push(error.message));
        await host.attach(page);
        await page.goto(`${server.url}/index.html#token=t0k`);
        const problems = [];
        for (const [step, [key, label]] of WALK.entries()) {
          // The page opens on the first tab. Before each later step the tab left behind is scrolled to its end:
          // the next one still opens at its top.
          if (step > 0) await page.evaluate(scroll_to_end);
          await page.locator(".nav-btn", { hasText: label }).click();
          await page.locator(".nav-btn.active", { hasText: label }).waitFor();
          // The browser tab asks for its first folder when it opens with a phone; the answer is drawn first.
          if (key === "browser" && current.connectedDevices.length > 0) await page.locator(".fs-row").first().waitFor();
          // Two frames: the mirror stage sizes its frame to the measured viewport.
          await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const found = [...(await page.evaluate(layout_problems)), ...(await page.evaluate(scrolled_from_top))];
          problems.push(...found.map((p) => `${key}: ${p}`));
          const name = `${SHOTS}/layout-${w}x${h}-${setup.replace(/ /g, "-")}-${key}`;
          if (SHOTS) await page.screenshot({ path: `${name}.png` });
          const scrolled = await page.evaluate(scroll_to_end);
          if (SHOTS && scrolled) await page.screenshot({ path: `${name}-end.png` });
          // The code's banner comes and goes: every place in the tab, scrolled to its end, stays as it was.
          const places = [];
          for (const [next, shown] of [
            [banner.gone, false],
            [banner.shown, true],
            [banner.gone, false],
          ]) {
            current = next;
            await host.push("state-updated", next);
            await page.waitForFunction((want) => (document.querySelector(".otp-banner") !== null) === want, shown);
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            assert.equal(await page.evaluate(banner_shown), shown);
            places.push(await page.evaluate(element_places));
            if (SHOTS && shown) await page.screenshot({ path: `${name}-banner.png` });
          }
          for (const moved of [first_move(places[0], places[1]), first_move(places[1], places[2])]) {
            if (moved) problems.push(`${key}: the code's banner moves ${moved}`);
          }
        }
        await page.close();
        assert.deepEqual(errors, []);
        assert.deepEqual(problems, []);
      });
    }
  }
});
