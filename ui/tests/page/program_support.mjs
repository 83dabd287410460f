// The real program for the page suites: named by the environment, run only inside a private network
// namespace (it broadcasts discovery beacons and binds fixed ports), on its browser host in a folder of its
// own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { missing_facility } from "./support.mjs";

export const BINARY = process.env.HALVORANTIS_BINARY;
export const PHONE_TOOL = process.env.HV_PHONE_TOOL;

// Only the loopback interface: nothing the program sends leaves the namespace.
function in_private_network() {
  const lines = readFileSync("/proc/net/dev", "utf8").trim().split("\n").slice(2);
  return lines.length === 1 && lines[0].trim().startsWith("lo:");
}

// Why a suite of the real program is skipped, or false when it runs.
export const program_skip =
  !BINARY || !PHONE_TOOL
    ? "HALVORANTIS_BINARY and HV_PHONE_TOOL name the program and the phone tool"
    : missing_facility(!in_private_network() && "not in a private network namespace");

export async function until(test, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A new temporary root with the program's home, config, runtime (owner only) and download folders, and
// `path_dir`, the only folder on its PATH.
export function program_root(prefix, path_dir = "bin") {
  const root = mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const sub of ["home", "config", "run", "downloads", path_dir]) mkdirSync(path.join(root, sub));
  chmodSync(path.join(root, "run"), 0o700);
  return root;
}

// The program on its browser host over the folders of `program_root`.
export function spawn_program(root, { path_dir = "bin", stdio = ["ignore", "ignore", "ignore"] } = {}) {
  const env = {
    HOME: path.join(root, "home"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
    XDG_DOWNLOAD_DIR: path.join(root, "downloads"),
    PATH: path.join(root, path_dir),
    HALVORANTIS_HOST: "browser",
    HALVORANTIS_LOG: "info",
  };
  for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS"]) if (process.env[name]) env[name] = process.env[name];
  return spawn(BINARY, [], { env, stdio });
}

export const address_file = (root) => path.join(root, "run", "halvorantis-page-address");

// The page's address once the program has written it whole.
export function page_address(root) {
  const file = address_file(root);
  return until(() => {
    const text = existsSync(file) ? readFileSync(file, "utf8") : "";
    return /^http:\/\/127\.0\.0\.1:\d+\/index\.html#token=[0-9a-f]{64}\n$/.test(text) && text.trim();
  }, "the page's address");
}

// Asks the program to end and waits until it has.
export async function stop_program(program) {
  if (!program || program.exitCode !== null) return;
  const ended = new Promise((resolve) => program.once("exit", resolve));
  program.kill("SIGTERM");
  await ended;
}

// One command on a window connection of the page's own, with the token of its address.
export function host_call(page, cmd, args = {}) {
  return page.evaluate(
    async ([cmd, args]) => {
      const token = new URLSearchParams(location.hash.slice(1)).get("token");
      const label = new URLSearchParams(location.search).get("mode") === "dropzone" ? "dropzone" : "main";
      const ws = new WebSocket(`ws://${location.host}/ipc?window=${label}&token=${token}`);
      await new Promise((resolve, reject) => {
        ws.onopen = resolve;
        ws.onerror = () => reject(new Error("window connection refused"));
      });
      const answer = new Promise((resolve) => (ws.onmessage = (e) => resolve(JSON.parse(e.data))));
      ws.send(JSON.stringify({ id: 1, cmd, args }));
      const value = await answer;
      ws.close();
      return value;
    },
    [cmd, args],
  );
}

// The phone tool paired with the program by `pin` (`options` follow the port and the PIN on its command
// line), once the program accepted it. Every line it prints goes into `lines`, parsed.
export async function pair_phone_tool(pin, options, lines) {
  const phone = spawn(PHONE_TOOL, ["45871", pin, ...options], { stdio: ["pipe", "pipe", "inherit"] });
  createInterface({ input: phone.stdout }).on("line", (line) => lines.push(JSON.parse(line)));
  try {
    const answer = await until(() => lines.find((m) => m.type === "pair_response"), "the pairing answer");
    assert.equal(answer.accepted, true);
  } catch (error) {
    phone.kill();
    throw error;
  }
  return phone;
}
