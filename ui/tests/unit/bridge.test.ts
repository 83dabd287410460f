import { describe, expect, it } from "vitest";
import { Bridge } from "../../src/bridge/bridge";
import {
  DesktopTransport,
  KEY_REFUSED,
  LINK_LOST,
  SocketTransport,
  has_desktop_host,
  socket_url,
  window_label,
  type DesktopScope,
  type SocketLike,
} from "../../src/bridge/transports";
import { Subscriptions } from "../../src/ipc/events";
import { type Shown, adopt_key_event, adopt_snapshot } from "../../src/state/helpers";
import type { AppStateSnapshot, InputDiagnosticsEvent, TransfersEvent } from "../../src/state/types";
import { snapshot, transfer } from "./fixtures";

type Sent = { id: number; cmd: string; args: Record<string, unknown> };

// A desktop web view: requests land in `sent`, the host answers through __halvorantis.receive.
function desktop() {
  const sent: Sent[] = [];
  const scope: DesktopScope = {
    webkit: { messageHandlers: { halvorantis: { postMessage: (text: string) => sent.push(JSON.parse(text)) } } },
  };
  const bridge = new Bridge(new DesktopTransport(scope));
  const receive = (value: unknown) => scope.__halvorantis!.receive(value);
  return { bridge, sent, receive };
}

class FakeSocket implements SocketLike {
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code?: number }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  sent: Sent[] = [];
  constructor(readonly url: string) {}
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  answer(value: unknown) {
    this.onmessage!({ data: JSON.stringify(value) });
  }
}

function socket(url = "ws://127.0.0.1:5000/ipc?window=main&token=t") {
  let made: FakeSocket | null = null;
  const bridge = new Bridge(new SocketTransport(url, (u) => (made = new FakeSocket(u))));
  return { bridge, socket: made! as FakeSocket };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("desktop transport", () => {
  it("is chosen only when the web view offers its message handler", () => {
    expect(has_desktop_host({})).toBe(false);
    expect(has_desktop_host({ webkit: { messageHandlers: {} } })).toBe(false);
    expect(has_desktop_host({ webkit: { messageHandlers: { halvorantis: { postMessage() {} } } } })).toBe(true);
  });

  it("hands answers that come out of order to their own calls", async () => {
    const { bridge, sent, receive } = desktop();
    const first = bridge.invoke("get_app_state");
    const second = bridge.invoke("send_manual_text", { text: "xin chào" });
    const third = bridge.invoke("regenerate_pin");
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ["get_app_state", {}],
      ["send_manual_text", { text: "xin chào" }],
      ["regenerate_pin", {}],
    ]);
    expect(new Set(sent.map((m) => m.id)).size).toBe(3);
    receive({ id: sent[2].id, ok: "pin" });
    receive(JSON.stringify({ id: sent[0].id, ok: { state: 1 } }));
    receive({ id: sent[1].id, err: "Văn bản quá dài" });
    receive({ id: 999, ok: "nobody asked" });
    await expect(third).resolves.toBe("pin");
    await expect(first).resolves.toEqual({ state: 1 });
    await expect(second).rejects.toBe("Văn bản quá dài");
  });

  it("subscribes through the host, delivers payloads and ends with unlisten", async () => {
    const { bridge, sent, receive } = desktop();
    const payloads: unknown[] = [];
    const pending = bridge.listen("transfer-error", (p) => payloads.push(p));
    expect(sent[0]).toMatchObject({ cmd: "plugin:event|listen", args: { event: "transfer-error" } });
    receive({ id: sent[0].id, ok: 41 });
    const unlisten = await pending;
    receive({ event: "transfer-error", payload: "hết dung lượng" });
    receive({ event: "state-updated", payload: {} });
    unlisten();
    unlisten();
    receive({ event: "transfer-error", payload: "after" });
    expect(payloads).toEqual(["hết dung lượng"]);
    expect(sent.slice(1).map((m) => [m.cmd, m.args])).toEqual([
      ["plugin:event|unlisten", { event: "transfer-error", eventId: 41 }],
    ]);
  });

  it("a refused subscription rejects and keeps no handler", async () => {
    const { bridge, sent, receive } = desktop();
    const payloads: unknown[] = [];
    const pending = bridge.listen("state-updated", (p) => payloads.push(p));
    receive({ id: sent[0].id, err: "not allowed: plugin:event|listen" });
    await expect(pending).rejects.toBe("not allowed: plugin:event|listen");
    receive({ event: "state-updated", payload: 1 });
    expect(payloads).toEqual([]);
  });

  it("ignores what is not a message", () => {
    const { receive } = desktop();
    for (const junk of ["{", "null", 7, null, [], { id: "1", ok: 1 }, { event: 3 }]) receive(junk);
  });
});

describe("socket transport", () => {
  it("holds requests until the socket opens", async () => {
    const { bridge, socket: s } = socket();
    const call = bridge.invoke("get_app_state");
    expect(s.sent).toEqual([]);
    s.onopen!({});
    expect(s.sent.map((m) => m.cmd)).toEqual(["get_app_state"]);
    const later = bridge.invoke("clear_notifications");
    expect(s.sent.map((m) => m.cmd)).toEqual(["get_app_state", "clear_notifications"]);
    s.answer({ id: s.sent[1].id, ok: 2 });
    s.answer({ id: s.sent[0].id, ok: 1 });
    await expect(later).resolves.toBe(2);
    await expect(call).resolves.toBe(1);
  });

  it("fails every pending and later call once the link is lost", async () => {
    const { bridge, socket: s } = socket();
    const queued = bridge.invoke("get_app_state");
    s.onerror!({});
    s.onclose!({});
    await expect(queued).rejects.toBe(LINK_LOST);
    await expect(bridge.invoke("regenerate_pin")).rejects.toBe(LINK_LOST);
  });

  // A refused upgrade and a program that is gone look alike to a page; the host's own close code does not.
  it.each([
    ["an error, then the close", [{ error: true }, { code: 1006 }], LINK_LOST],
    ["a plain close", [{ code: 1001 }], LINK_LOST],
    ["the close for want of the run's key", [{ code: 4401 }], KEY_REFUSED],
  ])("tells every call and the page once why the link closed: %s", async (_, events, reason) => {
    const { bridge, socket: s } = socket();
    const heard: string[] = [];
    bridge.on_closed((r) => heard.push(r));
    const queued = bridge.invoke("get_app_state");
    for (const e of events) {
      if ("error" in e) s.onerror!({});
      else s.onclose!(e);
    }
    await expect(queued).rejects.toBe(reason);
    await expect(bridge.invoke("regenerate_pin")).rejects.toBe(reason);
    expect(heard).toEqual([reason]);
    // One that asks afterwards hears it at once.
    bridge.on_closed((r) => heard.push(r));
    expect(heard).toEqual([reason, reason]);
  });

  it("routes pushed events to their handlers", async () => {
    const { bridge, socket: s } = socket();
    s.onopen!({});
    const seen: unknown[] = [];
    const pending = bridge.listen("state-updated", (p) => seen.push(p));
    s.answer({ id: s.sent[0].id, ok: 1 });
    await pending;
    s.answer({ event: "state-updated", payload: { n: 1 } });
    expect(seen).toEqual([{ n: 1 }]);
  });

  it.each([
    ["?mode=dropzone", "#token=abc", "dropzone", "ws://127.0.0.1:5000/ipc?window=dropzone&token=abc"],
    ["", "#token=a%2Bb", "main", "ws://127.0.0.1:5000/ipc?window=main&token=a%2Bb"],
    ["?mode=other", "", "main", "ws://127.0.0.1:5000/ipc?window=main&token="],
  ])("query %j with fragment %j opens %s at %s", (search, hash, label, url) => {
    expect(window_label(search)).toBe(label);
    expect(socket_url({ protocol: "http:", host: "127.0.0.1:5000", hash }, window_label(search))).toBe(url);
  });
});

describe("subscriptions of a component", () => {
  it("ends a subscription that completes after the component is gone", async () => {
    const { bridge, sent, receive } = desktop();
    const seen: unknown[] = [];
    const subscriptions = new Subscriptions();
    subscriptions.add(bridge.listen("state-updated", (p) => seen.push(p)));
    subscriptions.add(bridge.listen("transfers-updated", (p) => seen.push(p)));
    receive({ id: sent[0].id, ok: 1 });
    await settle();
    subscriptions.dispose();
    receive({ id: sent[1].id, ok: 2 });
    await settle();
    receive({ event: "state-updated", payload: "s" });
    receive({ event: "transfers-updated", payload: "t" });
    expect(seen).toEqual([]);
    expect(sent.slice(2).map((m) => m.args)).toEqual([
      { event: "state-updated", eventId: 1 },
      { event: "transfers-updated", eventId: 2 },
    ]);
  });
});

// The page's store as AppShell keeps it: the start answer, the commands' answers and the state events all
// go through one adoption, the events that set one key through another, and the revisions decide which is
// newer, whatever order they came in.
describe("the state the page shows", () => {
  type Step = [kind: "event" | "start" | "answer" | "transfers" | "diagnostics", revision: number];
  // Each state and event carries its revision in what it sets: the folder, the one transfer row's bytes
  // and the diagnostics' count. `shown`: the revisions of those three the page ends with.
  const cases: { name: string; steps: Step[]; shown: [number, number, number] }[] = [
    { name: "an old start answer after a newer state", steps: [["event", 7], ["start", 5]], shown: [7, 7, 7] },
    { name: "an old state event after a newer answer", steps: [["start", 4], ["answer", 9], ["event", 8]], shown: [9, 9, 9] },
    { name: "newer ones in any order", steps: [["start", 2], ["event", 3], ["answer", 6]], shown: [6, 6, 6] },
    { name: "the same state again", steps: [["event", 3], ["start", 3]], shown: [3, 3, 3] },
    {
      name: "an answer taken before a running transfer's step keeps the step's bytes",
      steps: [["start", 2], ["transfers", 6], ["answer", 5]],
      shown: [5, 6, 5],
    },
    {
      name: "and so does a state event taken before it",
      steps: [["start", 2], ["transfers", 6], ["diagnostics", 7], ["event", 5]],
      shown: [5, 6, 7],
    },
    {
      name: "a state taken after the step replaces it",
      steps: [["start", 2], ["transfers", 4], ["diagnostics", 5], ["answer", 6]],
      shown: [6, 6, 6],
    },
    {
      name: "a step older than the state shown is dropped",
      steps: [["start", 2], ["answer", 6], ["transfers", 4], ["diagnostics", 5]],
      shown: [6, 6, 6],
    },
    {
      name: "steps that come in reverse keep the newest",
      steps: [["start", 1], ["transfers", 5], ["transfers", 3], ["diagnostics", 4], ["diagnostics", 2]],
      shown: [1, 5, 4],
    },
    { name: "a step before the first state is dropped", steps: [["transfers", 3], ["start", 2]], shown: [2, 2, 2] },
  ];

  it("is never replaced by an older state, however the answers and events are ordered", async () => {
    for (const c of cases) {
      const { bridge, sent, receive } = desktop();
      let shown: Shown | null = null;
      const adopt = (s: AppStateSnapshot) => (shown = adopt_snapshot(shown, s));
      const listening = [
        bridge.listen<AppStateSnapshot>("state-updated", adopt),
        bridge.listen<TransfersEvent>("transfers-updated", (e) => (shown = adopt_key_event(shown, "fileTransfers", e))),
        bridge.listen<InputDiagnosticsEvent>(
          "input-diagnostics-updated",
          (e) => (shown = adopt_key_event(shown, "inputDiagnostics", e)),
        ),
      ];
      listening.forEach((_, i) => receive({ id: sent[i].id, ok: i + 1 }));
      await Promise.all(listening);
      const calls: Promise<unknown>[] = [];
      const asked = c.steps.filter(([kind]) => kind === "start" || kind === "answer").map(([kind]) =>
        calls.push(bridge.invoke<AppStateSnapshot>(kind === "start" ? "get_app_state" : "regenerate_pin").then(adopt)),
      );
      expect(asked.length).toBe(sent.length - listening.length);
      const rows = (revision: number) => [{ ...transfer("f", "transferring"), bytesTransferred: revision }];
      const diagnostics = (revision: number) => ({ ...snapshot().inputDiagnostics, eventsSent: revision });
      let next_call = listening.length;
      // Each arrives once the one before is adopted.
      for (const [kind, revision] of c.steps) {
        if (kind === "transfers") {
          receive({ event: "transfers-updated", payload: { fileTransfers: rows(revision), revision } });
        } else if (kind === "diagnostics") {
          receive({ event: "input-diagnostics-updated", payload: { inputDiagnostics: diagnostics(revision), revision } });
        } else {
          const payload = snapshot({
            revision,
            receiveDir: `/r${revision}`,
            fileTransfers: rows(revision),
            inputDiagnostics: diagnostics(revision),
          });
          if (kind === "event") receive({ event: "state-updated", payload });
          else receive({ id: sent[next_call++].id, ok: payload });
        }
        await settle();
      }
      await Promise.all(calls);
      const state = (shown as Shown | null)!.state;
      const [revision, bytes, count] = c.shown;
      const seen = [state.revision, state.receiveDir, state.fileTransfers[0].bytesTransferred, state.inputDiagnostics.eventsSent];
      expect([c.name, ...seen]).toEqual([c.name, revision, `/r${revision}`, bytes, count]);
    }
  });
});
