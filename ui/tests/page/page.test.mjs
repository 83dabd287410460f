// Every page suite (*.suite.mjs beside this file) in one process, so that the run starts one browser.
import { readdir } from "node:fs/promises";
import { after } from "node:test";
import { close_browser } from "./support.mjs";

const here = new URL(".", import.meta.url);
for (const name of (await readdir(here)).filter((n) => n.endsWith(".suite.mjs")).sort()) {
  await import(new URL(name, here).href);
}

after(close_browser);
