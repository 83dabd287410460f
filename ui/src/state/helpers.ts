import type {
  AppStateSnapshot,
  ClipboardReach,
  ConnectedDevice,
  DesktopToast,
  FileTransfer,
  OtpEntry,
} from "./types";

// The phone that input, files and views aim at: the chosen one while it is connected, else the first.
export function pick_target_device(state: AppStateSnapshot): ConnectedDevice | null {
  const devices = state.connectedDevices;
  if (devices.length === 0) return null;
  const target = state.inputConfig.targetDeviceId;
  return (target && devices.find((device) => device.deviceId === target)) || devices[0];
}

// The footer's connection line.
export function connection_text(state: AppStateSnapshot): string {
  const device = pick_target_device(state);
  if (!device) return "Đang chờ điện thoại...";
  return `Đã kết nối (${device.transport === "usb" ? "⚡ USB" : "📶 Wi-Fi"})`;
}

export function format_clock_time(ms: number): string {
  return new Date(ms).toLocaleTimeString("vi-VN", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export function format_byte_size(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(1)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

// The keys of the snapshot that an event sets alone ("transfers-updated", "input-diagnostics-updated").
export type EventKey = "fileTransfers" | "inputDiagnostics";
const EVENT_KEYS: readonly EventKey[] = ["fileTransfers", "inputDiagnostics"];

// What a window shows: the newest snapshot it adopted with the keys events set since, and for each of those
// keys the revision of the state its value was taken from.
export interface Shown {
  state: AppStateSnapshot;
  set_at: Record<EventKey, number>;
}

function take_key<K extends EventKey>(to: AppStateSnapshot, from: AppStateSnapshot, key: K): void {
  to[key] = from[key];
}

// Answers and events travel apart, so any of them may arrive after a newer one. A snapshot (a command's
// answer, a state event) is adopted unless it is older than the one shown; a key that an event set from a
// newer state than the snapshot's keeps that event's value.
export function adopt_snapshot(shown: Shown | null, incoming: AppStateSnapshot): Shown {
  if (shown !== null && incoming.revision < shown.state.revision) return shown;
  let state = incoming;
  const set_at = { fileTransfers: incoming.revision, inputDiagnostics: incoming.revision };
  for (const key of EVENT_KEYS) {
    if (shown === null || shown.set_at[key] <= incoming.revision) continue;
    if (state === incoming) state = { ...incoming };
    take_key(state, shown.state, key);
    set_at[key] = shown.set_at[key];
  }
  return { state, set_at };
}

// An event that sets one key is adopted only onto a snapshot already held, and only when it comes from a
// newer state than the key's value shown.
export function adopt_key_event<K extends EventKey>(
  shown: Shown | null,
  key: K,
  event: Pick<AppStateSnapshot, K | "revision">,
): Shown | null {
  if (shown === null || event.revision <= shown.set_at[key]) return shown;
  return {
    state: { ...shown.state, [key]: event[key] },
    set_at: { ...shown.set_at, [key]: event.revision },
  };
}

export function files_tab_label(transfers: FileTransfer[]): string {
  const running = transfers.filter((t) => t.status === "pending" || t.status === "transferring").length;
  if (running > 0) return `Truyền File (${running} đang chạy)`;
  if (transfers.length > 0) return `Truyền File (${transfers.length})`;
  return "Truyền File";
}

export function notifications_tab_label(count: number): string {
  return count > 0 ? `Thông báo & OTP (${count})` : "Thông báo & OTP";
}

export function port_line(control_port: number): string {
  return `${control_port} / ${(control_port + 1) % 100} / ${(control_port + 2) % 100}`;
}

// What the banner says before a one-time code: that it was copied, only when the PC's clipboard took it and
// that clipboard is the person's own.
export function otp_banner_lead(otp: OtpEntry, reach: ClipboardReach): string {
  if (otp.copied === false || reach === "unreachable") return "Mã OTP chưa copy được vào Clipboard: ";
  return reach === "system" ? "Mã OTP vừa tự copy vào Clipboard: " : "Mã OTP mới: ";
}

// The banner counts down the purge of a code from the clipboard only while auto-purge is on and the code is
// on the person's clipboard to be purged.
export function otp_counts_down(otp: OtpEntry, reach: ClipboardReach, auto_purge: boolean): boolean {
  return auto_purge && reach === "system" && otp.copied !== false;
}

// The recent codes' heading says they were copied only when every one of them was, onto the person's own
// clipboard.
export function otp_list_heading(otps: OtpEntry[], reach: ClipboardReach): string {
  return reach === "system" && otps.every((otp) => otp.copied !== false)
    ? " Mã OTP gần đây (đã tự copy sẵn vào Clipboard PC)"
    : " Mã OTP gần đây";
}

// What the page says where the PC's clipboard cannot be reached, in place of a copy it cannot make.
export const CLIPBOARD_UNREACHABLE = "Không truy cập được Clipboard PC";

// The notifications tab's heading line promises that codes are copied only while the PC's clipboard can take
// them; otherwise it says why they are not.
export function notifications_subtitle(reach: ClipboardReach): string {
  return reach === "unreachable"
    ? `Nhận thông báo Zalo/Messenger/SMS và trả lời nhanh từ PC. ${CLIPBOARD_UNREACHABLE}: mã OTP không được tự động copy.`
    : "Nhận thông báo Zalo/Messenger/SMS, trả lời nhanh từ PC và tự động copy mã OTP vào Clipboard Windows.";
}

// The clipboard tab's heading line and its sync switch: the switch's own words while the clipboard is the
// person's; otherwise what the clipboard is, and no promise of a sync.
export function clipboard_status(
  reach: ClipboardReach,
  sync_enabled: boolean,
): { subtitle: string; switch_label: string } {
  if (reach === "unreachable") {
    return {
      subtitle: `${CLIPBOARD_UNREACHABLE}: không có gì được đồng bộ giữa PC và Android.`,
      switch_label: CLIPBOARD_UNREACHABLE,
    };
  }
  const switch_label = sync_enabled ? "Đang đồng bộ" : "Đang tạm dừng";
  if (reach === "program") {
    return {
      subtitle: "Clipboard chỉ nằm trong Halvorantis (máy không có màn hình): nút copy đưa nội dung vào clipboard của trình duyệt.",
      switch_label,
    };
  }
  return { subtitle: "Mọi văn bản hoặc ảnh bạn copy trên PC/Android sẽ tự động đồng bộ tức thì.", switch_label };
}

// A one-time code is shown from when the PC received it (or the phone's time when that is unknown) for its
// lifetime: the purge delay, at least 10 s, while auto-purge is on; two minutes otherwise.
export function otp_start_time(otp: OtpEntry): number {
  return otp.receivedAt ? otp.receivedAt : otp.timestamp;
}

export function otp_lifetime_secs(auto_purge: boolean, purge_secs: number | undefined): number {
  return auto_purge ? Math.max(10, purge_secs || 60) : 120;
}

export function otp_remaining_secs(now: number, start: number, lifetime_secs: number): number {
  const left_ms = start + lifetime_secs * 1000 - now;
  return Math.min(lifetime_secs, Math.max(0, Math.ceil(left_ms / 1000)));
}

export function otp_expired(now: number, start: number, lifetime_secs: number): boolean {
  return now - start >= lifetime_secs * 1000;
}

// The banner's clock: ticks once a second from a code's arrival until a second after it has expired, and not
// at all once that time has passed. Returns the function that stops it.
export function start_otp_ticker(
  start: number,
  lifetime_secs: number,
  on_tick: (now: number) => void,
  now: () => number = Date.now,
): () => void {
  return tick_until(start + (lifetime_secs + 1) * 1000, on_tick, now);
}

// A clock for a countdown: ticks at once and then once a second, until the first tick at or after `end`.
// Returns the function that stops it.
export function tick_until(end: number, on_tick: (now: number) => void, now: () => number = Date.now): () => void {
  const done = (t: number) => t >= end;
  const first = now();
  on_tick(first);
  if (done(first)) return () => {};
  const ticker = setInterval(() => {
    const t = now();
    on_tick(t);
    if (done(t)) clearInterval(ticker);
  }, 1000);
  return () => clearInterval(ticker);
}

// The toast line: a new message replaces the shown one and restarts the clock. A desktop notification the
// program could not show on the desktop (a title and a body) and a failure stay as long as the desktop's own
// banner would: they are read, not glanced at.
export const TOAST_MS = 2600;
export const DESKTOP_TOAST_MS = 5000;

// A failed command's text, drawn as a failure.
export interface ErrorToast {
  error: string;
}

// A send's "Đang gửi..." line: it ends, at the latest, when the sends it speaks of have ended.
export interface SendingToast {
  sending: string;
  // The outgoing rows that had already ended when the send was asked: they tell nothing of it.
  settled: ReadonlySet<string>;
}

export type ToastMessage = string | DesktopToast | ErrorToast | SendingToast;

// How a tab asks for its line to be drawn: plain; as a failure; or as a send's line, with the outgoing rows
// that had ended when the send was asked (`settled_sends`).
export type ToastHow = "error" | { settled: ReadonlySet<string> };

export function toast_message(message: string, how?: ToastHow): ToastMessage {
  if (how === undefined) return message;
  if (how === "error") return { error: message };
  return { sending: message, settled: how.settled };
}

const running = (t: FileTransfer) => t.status === "pending" || t.status === "transferring";

// The outgoing rows that have ended by now: what a send asked next leaves out when it looks for its own end.
export function settled_sends(transfers: FileTransfer[]): Set<string> {
  return new Set(transfers.filter((t) => t.direction === "send" && !running(t)).map((t) => t.fileId));
}

// Whether the sends a "Đang gửi..." line speaks of have ended: some outgoing row other than those already
// ended when it was asked is there, and no outgoing row still runs.
export function sends_ended(settled: ReadonlySet<string>, transfers: FileTransfer[]): boolean {
  const sends = transfers.filter((t) => t.direction === "send");
  return sends.some((t) => !settled.has(t.fileId)) && !sends.some(running);
}

function toast_ms(message: ToastMessage): number {
  if (typeof message === "string" || "sending" in message) return TOAST_MS;
  return DESKTOP_TOAST_MS;
}

export class ToastTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private shown: ToastMessage | null = null;

  constructor(private readonly set_message: (message: ToastMessage | null) => void) {}

  show(message: ToastMessage): void {
    this.shown = message;
    this.set_message(message);
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.shown = null;
      this.set_message(null);
    }, toast_ms(message));
  }

  // Takes the line down early, only while it still shows `message`.
  end(message: ToastMessage): void {
    if (this.shown !== message) return;
    this.cancel();
    this.shown = null;
    this.set_message(null);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
