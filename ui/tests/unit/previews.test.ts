import { describe, expect, it } from "vitest";
import { Bridge } from "../../src/bridge/bridge";
import { DesktopTransport, type DesktopScope } from "../../src/bridge/transports";
import { PreviewStore } from "../../src/state/previews";

// A history item; `preview` undefined leaves the key out, as the program does for a picture the page holds.
const item = (id: string, preview?: string | null) =>
  preview === undefined ? { id, kind: "image" } : { id, kind: "image", imagePreviewBase64: preview };
const snapshot = (...items: object[]) => ({ pinned: 1, clipboardHistory: items });
const previews = (value: { clipboardHistory: Array<{ imagePreviewBase64?: unknown }> }) =>
  value.clipboardHistory.map((i) => i.imagePreviewBase64);

describe("preview store", () => {
  it.each([
    ["a left-out preview is the one kept", [snapshot(item("a", "A")), snapshot(item("a"))], ["A"]],
    ["a carried preview replaces the kept one", [snapshot(item("a", "A")), snapshot(item("a", "B"))], ["B"]],
    ["null stays null and keeps nothing", [snapshot(item("a", null)), snapshot(item("a"))], [null]],
    ["nothing kept is null", [snapshot(item("a"))], [null]],
    ["an item gone is forgotten", [snapshot(item("a", "A")), snapshot(), snapshot(item("a"))], [null]],
    [
      "values that are no snapshot change nothing",
      [snapshot(item("a", "A")), { clipboardHistory: 3 }, "text", null, [1], snapshot(item("a"))],
      ["A"],
    ],
  ])("%s", (_name, values, last) => {
    const store = new PreviewStore();
    for (const value of values) store.fill(value);
    expect(previews(values[values.length - 1] as ReturnType<typeof snapshot>)).toEqual(last);
  });

  it("fills an event from an answer that arrived before it, whoever listens", () => {
    const scope: DesktopScope = { webkit: { messageHandlers: { halvorantis: { postMessage() {} } } } };
    const store = new PreviewStore();
    const bridge = new Bridge(new DesktopTransport(scope), (value) => store.fill(value));
    const seen: unknown[] = [];
    void bridge.listen("state-updated", (payload) => seen.push(payload));
    // An answer no call waits for still counts, and so does an event to no listener.
    scope.__halvorantis!.receive({ id: 99, ok: snapshot(item("a", "A")) });
    scope.__halvorantis!.receive({ event: "nobody", payload: snapshot(item("a", "A"), item("b", "B")) });
    scope.__halvorantis!.receive(JSON.stringify({ event: "state-updated", payload: snapshot(item("b"), item("a")) }));
    expect(seen.map((s) => previews(s as ReturnType<typeof snapshot>))).toEqual([["B", "A"]]);
  });

  it("fills a repeated get_app_state answer that leaves out what the page holds, before the call has it", async () => {
    const scope: DesktopScope = { webkit: { messageHandlers: { halvorantis: { postMessage() {} } } } };
    const store = new PreviewStore();
    const bridge = new Bridge(new DesktopTransport(scope), (value) => store.fill(value));
    const first = bridge.invoke<ReturnType<typeof snapshot>>("get_app_state");
    const again = bridge.invoke<ReturnType<typeof snapshot>>("get_app_state");
    scope.__halvorantis!.receive({ id: 1, ok: snapshot(item("a", "A"), item("b", "B")) });
    scope.__halvorantis!.receive({ id: 2, ok: snapshot(item("c", "C"), item("a"), item("b")) });
    expect(previews(await first)).toEqual(["A", "B"]);
    expect(previews(await again)).toEqual(["C", "A", "B"]);
  });
});
