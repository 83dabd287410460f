// Every page suite in one process, so that the run starts one browser.
import { after } from "node:test";
import { close_browser } from "./support.mjs";
import "./dist.suite.mjs";
import "./routed_host.suite.mjs";
import "./program.suite.mjs";

after(close_browser);
