// What the page tests share: Debian's chromium driven by playwright-core, a static server of the built
// files with the program's policy, and a stand-in host that answers the page over its routed WebSocket.
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export { snapshot } from "../snapshot.mjs";

const DIST = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../dist");
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
};

let shared = null;

// `reason` when a suite is skipped for want of a facility of the machine (a network namespace, ffmpeg), else
// false. Under CI (CI=true) those must be there: a missing one is also a failing test of its own, while the
// suites that need it stay skipped.
export function missing_facility(reason) {
  if (reason && process.env.CI === "true") {
    test(`${reason} (required under CI=true)`, () => {
      throw new Error(`${reason}: a facility CI must have`);
    });
  }
  return reason;
}

// One browser for the whole run, launched on first use.
export function browser() {
  shared ??= chromium.launch({
    executablePath: process.env.HV_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return shared;
}

export async function close_browser() {
  if (shared) await (await shared).close();
  shared = null;
}

// The policy violations a page reports, collected from the moment it starts.
export async function record_violations(page) {
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(`${e.effectiveDirective} ${e.blockedURI}`),
    );
  });
}

// Serves dist/ (or another build of the page) on a loopback port of its own, with the policy the program gives
// its pages.
export async function serve_dist(dist = DIST) {
  const server = createServer(async (request, response) => {
    const name = new URL(request.url, "http://x").pathname;
    const origin = `127.0.0.1:${server.address().port}`;
    try {
      if (!/^\/(index\.html|assets\/[\w.-]+)$/.test(name)) throw new Error("not served");
      const body = await readFile(path.join(dist, name));
      response.writeHead(200, {
        "Content-Type": TYPES[path.extname(name)],
        "Content-Security-Policy":
          "default-src 'self'; img-src 'self' data: blob: https://*.googleusercontent.com; " +
          `style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src ipc: http://${origin} ws://${origin}`,
      });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Plays the program on the page's socket: `answers` maps a command to a function of its arguments that returns
// { ok } or { err } (or a promise of one); subscriptions are granted and remembered so the test can push events.
export class FakeHost {
  constructor(answers) {
    this.answers = answers;
    this.requests = [];
    this.listening = new Set();
    this.sockets = [];
    this.urls = [];
    this.waiters = [];
  }

  async attach(page) {
    await page.routeWebSocket(/\/ipc\?/, (ws) => {
      this.sockets.push(ws);
      this.urls.push(ws.url());
      ws.onMessage((text) => this.receive(ws, JSON.parse(String(text))));
    });
  }

  // Plays the desktop host instead: the page finds the web view's message handler, whose requests come here,
  // and gets its answers and events through window.__halvorantis.receive.
  async attach_desktop(page) {
    const view = {
      send: (text) => page.evaluate((t) => window.__halvorantis.receive(t), text).catch(() => {}),
    };
    this.sockets.push(view);
    await page.exposeFunction("__hv_desktop_post", (text) => this.receive(view, JSON.parse(text)));
    await page.addInitScript(() => {
      window.webkit = { messageHandlers: { halvorantis: { postMessage: (text) => window.__hv_desktop_post(text) } } };
    });
  }

  receive(ws, request) {
    this.requests.push(request);
    let reply;
    if (request.cmd === "plugin:event|listen") {
      this.listening.add(request.args.event);
      reply = { ok: this.requests.length };
    } else if (request.cmd === "plugin:event|unlisten") {
      reply = { ok: null };
    } else {
      const answer = this.answers[request.cmd];
      reply = answer ? answer(request.args) : { err: `unknown command ${request.cmd}` };
    }
    // An answer may be a promise, for a command that is still running while the test goes on.
    if (reply instanceof Promise) reply.then((r) => ws.send(JSON.stringify({ id: request.id, ...r })));
    else ws.send(JSON.stringify({ id: request.id, ...reply }));
    this.waiters = this.waiters.filter((w) => !w());
  }

  // The arguments of every call of `cmd` so far.
  calls(cmd) {
    return this.requests.filter((r) => r.cmd === cmd).map((r) => r.args);
  }

  // Resolves once a request matching `test` has arrived.
  wait_for(test) {
    return new Promise((resolve) => {
      const check = () => {
        const found = this.requests.find(test);
        if (found) resolve(found);
        return Boolean(found);
      };
      if (!check()) this.waiters.push(check);
    });
  }

  async push(event, payload) {
    await this.wait_for((r) => r.cmd === "plugin:event|listen" && r.args.event === event);
    for (const ws of this.sockets) ws.send(JSON.stringify({ event, payload }));
  }
}
