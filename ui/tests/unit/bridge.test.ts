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
import { newest_snapshot } from "../../src/state/helpers";
import type { AppStateSnapshot } from "../../src/state/types";
import { snapshot } from "./fixtures";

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
// go through one adoption, and the snapshot's revision decides which is newer, whatever order they came in.
describe("the state the page shows", () => {
  it("is never replaced by an older state, however the answers and events are ordered", async () => {
    const cases: { name: string; steps: [kind: "event" | "start" | "answer", revision: number][]; shown: number }[] = [
      { name: "an old start answer after a newer state", steps: [["event", 7], ["start", 5]], shown: 7 },
      { name: "an old state event after a newer answer", steps: [["start", 4], ["answer", 9], ["event", 8]], shown: 9 },
      { name: "newer ones in any order", steps: [["start", 2], ["event", 3], ["answer", 6]], shown: 6 },
      { name: "the same state again", steps: [["event", 3], ["start", 3]], shown: 3 },
    ];
    for (const c of cases) {
      const { bridge, sent, receive } = desktop();
      let shown: AppStateSnapshot | null = null;
      const adopt = (s: AppStateSnapshot) => (shown = newest_snapshot(shown, s));
      const listening = bridge.listen<AppStateSnapshot>("state-updated", adopt);
      receive({ id: sent[0].id, ok: 1 });
      await listening;
      const calls: Promise<unknown>[] = [];
      const asked = c.steps.filter(([kind]) => kind !== "event").map(([kind]) =>
        calls.push(bridge.invoke<AppStateSnapshot>(kind === "start" ? "get_app_state" : "regenerate_pin").then(adopt)),
      );
      expect(asked.length).toBe(sent.length - 1);
      let next_call = 1;
      for (const [kind, revision] of c.steps) {
        const payload = snapshot({ revision, receiveDir: `/r${revision}` });
        if (kind === "event") receive({ event: "state-updated", payload });
        else receive({ id: sent[next_call++].id, ok: payload });
      }
      await Promise.all(calls);
      expect([c.name, shown!.revision, shown!.receiveDir]).toEqual([c.name, c.shown, `/r${c.shown}`]);
    }
  });
});
