import type { Transport, TransportHandlers } from "./bridge";

// The text a call fails with once the link to the program is gone.
export const LINK_LOST = "Mất kết nối tới Halvorantis";
// The text a call fails with when the program refused the window for want of this run's key (the address
// lacks its token, or has another one).
export const KEY_REFUSED = "Địa chỉ trang thiếu khóa truy cập của Halvorantis";
// The close code the browser host ends such a window with (the range programs may use for their own).
export const KEY_REFUSED_CLOSE_CODE = 4401;

export type WindowLabel = "main" | "dropzone";

export function window_label(search: string): WindowLabel {
  return new URLSearchParams(search).get("mode") === "dropzone" ? "dropzone" : "main";
}

// Desktop host: the web view's script message handler takes each request as text, and the host calls
// window.__halvorantis.receive with each answer or event (an object, or its JSON text).
export interface DesktopScope {
  webkit?: { messageHandlers?: { halvorantis?: { postMessage(text: string): void } } };
  __halvorantis?: { receive(value: unknown): void };
}

export function has_desktop_host(scope: DesktopScope): boolean {
  return scope.webkit?.messageHandlers?.halvorantis !== undefined;
}

export class DesktopTransport implements Transport {
  constructor(private readonly scope: DesktopScope) {}

  start(handlers: TransportHandlers): void {
    this.scope.__halvorantis = { receive: (value) => handlers.message(value) };
  }

  send(text: string): void {
    this.scope.webkit!.messageHandlers!.halvorantis!.postMessage(text);
  }
}

// Browser host: one WebSocket per window at /ipc?window=<label>&token=<token>. The token comes from the page
// address's fragment (#token=...), which browsers never send, so only a page opened from the program's own
// address can present it.
export function socket_url(location: { protocol: string; host: string; hash: string }, label: WindowLabel): string {
  const token = new URLSearchParams(location.hash.replace(/^#/, "")).get("token") ?? "";
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  return `${scheme}//${location.host}/ipc?window=${label}&token=${encodeURIComponent(token)}`;
}

export interface SocketLike {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code?: number }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(text: string): void;
}

export class SocketTransport implements Transport {
  private socket: SocketLike | null = null;
  private open = false;
  private queued: string[] = [];
  private lost = false;

  constructor(
    private readonly url: string,
    private readonly make_socket: (url: string) => SocketLike = (u) => new WebSocket(u) as unknown as SocketLike,
  ) {}

  start(handlers: TransportHandlers): void {
    const socket = this.make_socket(this.url);
    this.socket = socket;
    socket.onopen = () => {
      this.open = true;
      for (const text of this.queued) socket.send(text);
      this.queued = [];
    };
    socket.onmessage = (event) => {
      if (typeof event.data === "string") handlers.message(event.data);
    };
    const lost = (reason: string) => {
      if (this.lost) return;
      this.lost = true;
      this.open = false;
      this.queued = [];
      handlers.closed(reason);
    };
    socket.onclose = (event) => lost(event.code === KEY_REFUSED_CLOSE_CODE ? KEY_REFUSED : LINK_LOST);
    socket.onerror = () => lost(LINK_LOST);
  }

  send(text: string): void {
    if (this.lost) return;
    if (this.open) this.socket!.send(text);
    else this.queued.push(text);
  }
}
