// The page served by the program itself on its browser host (HALVORANTIS_HOST=browser). Needs HV_PROGRAM,
// the path of a built program, and a private network namespace (the program announces itself on the LAN).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { browser, record_violations } from "./support.mjs";

const PROGRAM = process.env.HV_PROGRAM;
const SHOTS = process.env.HV_SCREENSHOTS;
const WAIT_MS = 30_000;

describe("the program's own page", { skip: PROGRAM ? false : "HV_PROGRAM names no program" }, () => {
  let folder;
  let program;
  let output = "";
  let address;

  before(async () => {
    folder = await mkdtemp(path.join(tmpdir(), "hv-page-"));
    const env = {
      ...process.env,
      HOME: folder,
      XDG_CONFIG_HOME: path.join(folder, "config"),
      XDG_DOWNLOAD_DIR: path.join(folder, "downloads"),
      XDG_RUNTIME_DIR: folder,
      HALVORANTIS_HOST: "browser",
    };
    program = spawn(path.resolve(PROGRAM), [], { env, stdio: ["ignore", "pipe", "pipe"] });
    program.stdout.on("data", (chunk) => (output += chunk));
    program.stderr.on("data", (chunk) => (output += chunk));
    const deadline = Date.now() + WAIT_MS;
    while (!address) {
      address = (await readFile(path.join(folder, "halvorantis-page-address"), "utf8").catch(() => "")).trim();
      if (!address && Date.now() > deadline) throw new Error(`no page address; the program wrote:\n${output}`);
      if (!address) await new Promise((resolve) => setTimeout(resolve, 50));
    }
  });

  after(async () => {
    if (program && program.exitCode === null) {
      const exited = new Promise((resolve) => program.once("exit", resolve));
      program.kill("SIGTERM");
      await exited;
    }
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  // The address with `query` before its fragment.
  const page_address = (query = "") => address.replace("#", `${query}#`);

  async function open(query = "") {
    const page = await (await browser()).newPage({ viewport: { width: 980, height: 680 } });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    // A failed load shows in the console without its address; responses name it (the browser's own
    // favicon request is not the page's).
    page.on("console", (m) => m.type() === "error" && !m.text().startsWith("Failed to load") && problems.push(m.text()));
    page.on("response", (r) => r.status() >= 400 && !r.url().endsWith("/favicon.ico") && problems.push(r.url()));
    await record_violations(page);
    return { page, problems };
  }

  it("shows the start screen until the state arrives, then the layout, tabs and footer", async () => {
    const { page, problems } = await open();
    // Holds the program's answers until the start screen has been seen.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.routeWebSocket(/\/ipc\?/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => server.send(message));
      server.onMessage((message) => held.then(() => ws.send(message)));
    });
    await page.goto(page_address());
    await page.getByText("Đang khởi động Halvorantis...", { exact: true }).waitFor();
    release();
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
    const footer = page.locator(".sidebar-footer");
    assert.match(await footer.innerText(), /Đang chờ điện thoại\.\.\.[\s\S]*Port: 45871 \/ 72 \/ 73/);
    assert.equal(await footer.locator(".status-dot.offline").count(), 1);
    assert.equal(await page.evaluate(() => window.__violations.length), 0);
    assert.deepEqual(problems, []);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/program-layout.png` });
    await page.close();
  });

  it("lets the page show only its own, data:, blob: and the account host's https pictures, and reach only its host", async () => {
    const { page } = await open();
    await page.goto(page_address());
    await page.getByText("v1.1.0 • Stelvamor").waitFor();
    const result = await page.evaluate(async () => {
      const picture = (src) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve("shown");
          img.onerror = () => resolve("not shown");
          img.src = src;
        });
      const logo = await (await fetch("/assets/logo-B2jTBi5y.png")).blob();
      const shown = {
        data: await picture(`data:image/png;base64,${btoa(String.fromCharCode(...new Uint8Array(await logo.arrayBuffer())))}`),
        blob: await picture(URL.createObjectURL(logo)),
        self: await picture("/assets/logo-B2jTBi5y.png"),
      };
      await picture("https://lh3.googleusercontent.com/a/picture");
      await picture("http://lh3.googleusercontent.com/a/picture");
      await picture("https://pictures.example.com/a.png");
      const other_port = await fetch("http://127.0.0.1:9/").then(
        () => "reached",
        () => "refused",
      );
      await new Promise((resolve) => setTimeout(resolve, 100));
      return { shown, other_port, violations: window.__violations };
    });
    assert.deepEqual(result.shown, { data: "shown", blob: "shown", self: "shown" });
    assert.equal(result.other_port, "refused");
    assert.deepEqual(result.violations.sort(), [
      "connect-src http://127.0.0.1:9/",
      "img-src http://lh3.googleusercontent.com/a/picture",
      "img-src https://pictures.example.com/a.png",
    ]);
    await page.close();
  });

  it("refuses a shell operation the pages do not use, from either window, and serves program commands to both", async () => {
    for (const label of ["main", "dropzone"]) {
      const { page } = await open(label === "dropzone" ? "?mode=dropzone" : "");
      await page.goto(page_address(label === "dropzone" ? "?mode=dropzone" : ""));
      await page.locator("#root > *").first().waitFor();
      const answers = await page.evaluate(async (label) => {
        const token = new URLSearchParams(location.hash.slice(1)).get("token");
        const ws = new WebSocket(`ws://${location.host}/ipc?window=${label}&token=${token}`);
        await new Promise((resolve, reject) => {
          ws.onopen = resolve;
          ws.onerror = reject;
        });
        const answers = new Map();
        const all = new Promise((resolve) => {
          ws.onmessage = (event) => {
            const message = JSON.parse(event.data);
            if ("id" in message) answers.set(message.id, message);
            if (answers.size === 2) resolve();
          };
        });
        ws.send(JSON.stringify({ id: 1, cmd: "plugin:dialog|open", args: {} }));
        ws.send(JSON.stringify({ id: 2, cmd: "get_app_state", args: {} }));
        await all;
        ws.close();
        return [answers.get(1), Object.keys(answers.get(2).ok ?? {}).length];
      }, label);
      assert.equal(answers[0].ok, undefined, label);
      assert.match(answers[0].err, /plugin:dialog\|open/, label);
      assert.equal(answers[1], 25, `${label}: the whole snapshot`);
      await page.close();
    }
  });

  it("keeps a separate store in the drop-zone window", async () => {
    const { page, problems } = await open("?mode=dropzone");
    await page.goto(page_address("?mode=dropzone"));
    await page.getByText("Đang chờ điện thoại...").waitFor();
    assert.equal(await page.locator(".sidebar").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("never writes the page's token to its log", () => {
    const token = new URL(address).hash.replace("#token=", "");
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.ok(!output.includes(token));
  });
});
