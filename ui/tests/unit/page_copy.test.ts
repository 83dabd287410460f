import { afterEach, describe, expect, it, vi } from "vitest";
import { NOT_COPIED, copy_text } from "../../src/shell/page_copy";

// Where a copy button's text goes: the PC's clipboard through the program, or, where the clipboard lives only
// inside the program, the browser's own; a copy that did not happen fails in the toasts' words.
describe("a copy button", () => {
  afterEach(() => vi.unstubAllGlobals());

  type Browser = "takes it" | "refuses" | "has no clipboard";
  it.each([
    // reach, what is copied, the browser, what the program is asked, what the browser is given, the failure
    ["system", "chào", "takes it", 1, [], null],
    ["unreachable", "chào", "takes it", 1, [], null],
    ["program", "chào", "takes it", 0, ["chào"], null],
    ["program", "chào", "refuses", 0, ["chào"], NOT_COPIED],
    ["program", "chào", "has no clipboard", 0, [], NOT_COPIED],
    ["program", null, "takes it", 0, [], NOT_COPIED], // a picture: no text for the browser
  ] as const)("on a %s clipboard, %s, the browser %s", async (reach, text, browser: Browser, asked, given, failure) => {
    const written: string[] = [];
    const writeText = (t: string) => {
      written.push(t);
      return browser === "refuses" ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve();
    };
    vi.stubGlobal("navigator", browser === "has no clipboard" ? {} : { clipboard: { writeText } });
    let calls = 0;
    const on_pc = () => {
      calls++;
      return Promise.resolve(null);
    };
    const done = copy_text(reach, text, on_pc);
    if (failure === null) await done;
    else await expect(done).rejects.toThrow(failure);
    expect(calls).toBe(asked);
    expect(written).toEqual(given);
  });
});
