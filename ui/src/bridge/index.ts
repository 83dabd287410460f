import { PreviewStore } from "../state/previews";
import { Bridge } from "./bridge";
import { DesktopTransport, SocketTransport, has_desktop_host, socket_url, window_label } from "./transports";

export { Bridge } from "./bridge";
export { KEY_REFUSED, LINK_LOST, window_label } from "./transports";

let shared: Bridge | null = null;

// The window's one link to the program, made on first use, with the clipboard pictures it holds.
function host(): Bridge {
  if (!shared) {
    const scope = window as unknown as Parameters<typeof has_desktop_host>[0];
    const label = window_label(window.location.search);
    const previews = new PreviewStore();
    shared = new Bridge(
      has_desktop_host(scope) ? new DesktopTransport(scope) : new SocketTransport(socket_url(window.location, label)),
      (value) => previews.fill(value),
    );
  }
  return shared;
}

export function own_label() {
  return window_label(window.location.search);
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return host().invoke<T>(cmd, args);
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return host().listen<T>(event, handler);
}

// Calls `handler` with the reason once the window's link to the program closes; answers the function that
// stops it.
export function on_link_closed(handler: (reason: string) => void): () => void {
  return host().on_closed(handler);
}

// Whether the page is served by the browser host (a tab of a browser) rather than shown by the desktop host.
export function in_browser_tab(): boolean {
  return !has_desktop_host(window as unknown as Parameters<typeof has_desktop_host>[0]);
}

export function hide_own_window(): Promise<void> {
  return invoke<void>("plugin:window|hide", { label: own_label() });
}

// Elements marked data-drag-region move the window: a press starts dragging, a double click toggles
// maximize. Only the marked element itself counts, so buttons inside a region keep working.
export function install_drag_regions(doc: Document = document): void {
  doc.addEventListener("mousedown", (event) => {
    const target = event.target as Element | null;
    if (event.button !== 0 || !target?.hasAttribute?.("data-drag-region")) return;
    event.preventDefault();
    const cmd = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    invoke(cmd, { label: own_label() }).catch(() => {});
  });
}
