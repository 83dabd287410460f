import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ToastTimer,
  type ToastMessage,
  connection_text,
  files_tab_label,
  format_byte_size,
  format_clock_time,
  clipboard_status,
  notifications_subtitle,
  otp_banner_lead,
  otp_counts_down,
  otp_expired,
  otp_lifetime_secs,
  otp_list_heading,
  otp_remaining_secs,
  otp_start_time,
  pick_target_device,
  port_line,
  start_otp_ticker,
  adopt_key_event,
  adopt_snapshot,
  sends_ended,
  settled_sends,
  toast_message,
} from "../../src/state/helpers";
import { device, snapshot, transfer } from "./fixtures";

describe("format_byte_size", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 ** 2 - 1, "1024.0 KB"],
    [1024 ** 2, "1.00 MB"],
    [5.5 * 1024 ** 2, "5.50 MB"],
    [1024 ** 3, "1.00 GB"],
    [3 * 1024 ** 4, "3072.00 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(format_byte_size(bytes)).toBe(text);
  });
});

describe("format_clock_time", () => {
  // Node takes a new TZ at once; the shown time is local.
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    ["UTC", 0, "00:00:00"],
    ["UTC", 13 * 3600_000 + 5 * 60_000 + 9_000 + 999, "13:05:09"],
    ["America/New_York", 1_700_000_000_000, "17:13:20"],
    ["Asia/Ho_Chi_Minh", 1_700_000_000_000, "05:13:20"],
  ])("in %s, %d ms reads %s", (tz, ms, text) => {
    process.env.TZ = tz;
    expect(format_clock_time(ms)).toBe(text);
  });
});

describe("pick_target_device", () => {
  const a = device("a");
  const b = device("b", "usb");
  it.each([
    ["no phone", [], "b", null],
    ["no target", [a, b], null, a],
    ["target connected", [a, b], "b", b],
    ["target gone", [a, b], "c", a],
  ])("%s", (_, devices, target, expected) => {
    const state = snapshot({ connectedDevices: devices });
    state.inputConfig.targetDeviceId = target;
    expect(pick_target_device(state)).toBe(expected);
  });

  it("names the target's transport in the footer line", () => {
    const state = snapshot({ connectedDevices: [device("a"), device("b", "usb")] });
    expect(connection_text(state)).toBe("Đã kết nối (📶 Wi-Fi)");
    state.inputConfig.targetDeviceId = "b";
    expect(connection_text(state)).toBe("Đã kết nối (⚡ USB)");
    expect(connection_text(snapshot())).toBe("Đang chờ điện thoại...");
  });
});

describe("adoption of the events that set one key", () => {
  it("changes nothing before the first snapshot", () => {
    expect(adopt_key_event(null, "inputDiagnostics", { inputDiagnostics: snapshot().inputDiagnostics, revision: 2 })).toBeNull();
    expect(adopt_key_event(null, "fileTransfers", { fileTransfers: [transfer("f", "pending")], revision: 2 })).toBeNull();
  });

  it("sets the key in a copy of the held snapshot", () => {
    const held = adopt_snapshot(null, snapshot({ revision: 1 }));
    const diagnostics = { hookInstalled: true, rawInputReady: true, eventsSent: 7, lastEvent: "move", displayLost: false };
    const next = adopt_key_event(held, "inputDiagnostics", { inputDiagnostics: diagnostics, revision: 2 })!;
    expect(next.state).not.toBe(held.state);
    expect(next.state.inputDiagnostics).toEqual(diagnostics);
    expect(next.state.revision).toBe(1);
    expect(held.state.inputDiagnostics.eventsSent).toBe(0);
    const transfers = [transfer("f", "completed")];
    expect(adopt_key_event(held, "fileTransfers", { fileTransfers: transfers, revision: 2 })!.state.fileTransfers).toBe(
      transfers,
    );
  });
});

describe("files tab label", () => {
  it.each([
    [[], "Truyền File"],
    [["pending", "transferring", "completed"], "Truyền File (2 đang chạy)"],
    [["completed", "failed", "completed"], "Truyền File (3)"],
  ])("%j reads %s", (statuses, text) => {
    expect(files_tab_label(statuses.map((s, i) => transfer(`f${i}`, s)))).toBe(text);
  });
});

describe("port line", () => {
  it.each([
    [45871, "45871 / 72 / 73"],
    [45898, "45898 / 99 / 0"],
  ])("%d reads %s", (port, text) => {
    expect(port_line(port)).toBe(text);
  });
});

describe("one-time code lifetime", () => {
  it.each([
    ["auto-purge, delay 0", true, 0, 60],
    ["auto-purge, delay missing", true, undefined, 60],
    ["auto-purge, delay 5", true, 5, 10],
    ["auto-purge, delay 300", true, 300, 300],
    ["no auto-purge", false, 5, 120],
  ])("%s lives %d s", (_, auto, secs, lifetime) => {
    expect(otp_lifetime_secs(auto, secs)).toBe(lifetime);
  });

  it("starts at receivedAt, else at the phone's timestamp", () => {
    const otp = { code: "1", sender: "s", message: "m", timestamp: 500 };
    expect(otp_start_time({ ...otp, receivedAt: 900 })).toBe(900);
    expect(otp_start_time({ ...otp, receivedAt: 0 })).toBe(500);
    expect(otp_start_time(otp)).toBe(500);
  });

  it.each([
    [0, 60, false],
    [1, 60, false],
    [59_999, 1, false],
    [60_000, 0, true],
    [-5_000, 60, false],
  ])("%d ms after the start shows %d s left", (elapsed, left, expired) => {
    expect(otp_remaining_secs(10_000 + elapsed, 10_000, 60)).toBe(left);
    expect(otp_expired(10_000 + elapsed, 10_000, 60)).toBe(expired);
  });
});

describe("one-time code ticker", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("ticks each second until a second after the code expires, then stops", () => {
    vi.useFakeTimers({ now: 50_000 });
    const ticks: number[] = [];
    start_otp_ticker(50_000 - 8_500, 10, (now) => ticks.push(now));
    vi.advanceTimersByTime(10_000);
    // 8.5 s in at the start; stops on the first tick at or past 11 s.
    expect(ticks.map((t) => t - 41_500)).toEqual([8_500, 9_500, 10_500, 11_500]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("does not start for a code already past its lifetime", () => {
    vi.useFakeTimers({ now: 500_000 });
    const ticks: number[] = [];
    start_otp_ticker(0, 120, (now) => ticks.push(now));
    expect(ticks).toEqual([500_000]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stops when its owner stops it", () => {
    vi.useFakeTimers({ now: 0 });
    const stop = start_otp_ticker(0, 60, () => {});
    expect(vi.getTimerCount()).toBe(1);
    stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("toast line", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("a second toast replaces the first and stays a full 2,600 ms", () => {
    vi.useFakeTimers();
    const shown: Array<ToastMessage | null> = [];
    const toast = new ToastTimer((message) => shown.push(message));
    toast.show("first");
    vi.advanceTimersByTime(2000);
    toast.show("second");
    vi.advanceTimersByTime(2599);
    expect(shown).toEqual(["first", "second"]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(["first", "second", null]);
  });

  it("a desktop notification stays 5,000 ms, and a later message replaces it on its own clock", () => {
    vi.useFakeTimers();
    const shown: Array<ToastMessage | null> = [];
    const toast = new ToastTimer((message) => shown.push(message));
    const desktop = { title: "Halvorantis • Đã nhận tệp từ Android", body: "Đã lưu: a.txt" };
    toast.show(desktop);
    vi.advanceTimersByTime(4999);
    expect(shown).toEqual([desktop]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([desktop, null]);
    toast.show(desktop);
    vi.advanceTimersByTime(1000);
    toast.show("Đã tạo mã PIN mới");
    vi.advanceTimersByTime(2600);
    expect(shown).toEqual([desktop, null, desktop, "Đã tạo mã PIN mới", null]);
  });

  it("a failure stays 5,000 ms; a send's line stays 2,600 ms", () => {
    vi.useFakeTimers();
    const shown: Array<ToastMessage | null> = [];
    const toast = new ToastTimer((message) => shown.push(message));
    const failure = toast_message("Không truy cập được Clipboard PC", "error");
    expect(failure).toEqual({ error: "Không truy cập được Clipboard PC" });
    toast.show(failure);
    vi.advanceTimersByTime(4999);
    expect(shown).toEqual([failure]);
    vi.advanceTimersByTime(1);
    const sending = toast_message("Đang gửi 1 tệp sang điện thoại...", { settled: new Set() });
    toast.show(sending);
    vi.advanceTimersByTime(2600);
    expect(shown).toEqual([failure, null, sending, null]);
  });

  it("end takes down only the message it names, and its clock with it", () => {
    vi.useFakeTimers();
    const shown: Array<ToastMessage | null> = [];
    const toast = new ToastTimer((message) => shown.push(message));
    const sending = toast_message("Đang gửi 1 tệp sang điện thoại...", { settled: new Set() });
    toast.show(sending);
    toast.show("Đã copy vào clipboard");
    toast.end(sending);
    expect(shown).toEqual([sending, "Đã copy vào clipboard"]);
    toast.show(sending);
    toast.end(sending);
    expect(shown).toEqual([sending, "Đã copy vào clipboard", sending, null]);
    vi.advanceTimersByTime(10_000);
    expect(shown).toHaveLength(4);
  });

  it("cancel keeps the line from clearing after its owner is gone", () => {
    vi.useFakeTimers();
    const shown: Array<ToastMessage | null> = [];
    const toast = new ToastTimer((message) => shown.push(message));
    toast.show("only");
    toast.cancel();
    vi.advanceTimersByTime(10_000);
    expect(shown).toEqual(["only"]);
  });
});

// A code is said to be copied, and its purge counted down, only when the PC's clipboard took it and that
// clipboard is the person's own.
describe("what the texts say of a one-time code's copy", () => {
  const otp = { code: "1", sender: "s", message: "m", timestamp: 500 };
  const copied = "Mã OTP vừa tự copy vào Clipboard: ";
  const refused = "Mã OTP chưa copy được vào Clipboard: ";
  const listed = " Mã OTP gần đây (đã tự copy sẵn vào Clipboard PC)";
  it.each([
    // reach, copied, lead, counts down (auto-purge on), list heading
    ["system", true, copied, true, listed],
    ["system", undefined, copied, true, listed],
    ["system", false, refused, false, " Mã OTP gần đây"],
    ["unreachable", false, refused, false, " Mã OTP gần đây"],
    ["unreachable", undefined, refused, false, " Mã OTP gần đây"],
    ["program", true, "Mã OTP mới: ", false, " Mã OTP gần đây"],
  ] as const)("%s clipboard, copied %s", (reach, was_copied, lead, counts, heading) => {
    const entry = { ...otp, copied: was_copied };
    expect(otp_banner_lead(entry, reach)).toBe(lead);
    expect(otp_counts_down(entry, reach, true)).toBe(counts);
    expect(otp_counts_down(entry, reach, false)).toBe(false);
    expect(otp_list_heading([entry], reach)).toBe(heading);
  });

  it("lists the codes as copied only when every one was", () => {
    expect(otp_list_heading([{ ...otp, copied: true }, { ...otp, copied: false }], "system")).toBe(" Mã OTP gần đây");
  });
});

describe("the notifications tab's heading line", () => {
  it.each([
    ["system", "Nhận thông báo Zalo/Messenger/SMS, trả lời nhanh từ PC và tự động copy mã OTP vào Clipboard Windows."],
    [
      "unreachable",
      "Nhận thông báo Zalo/Messenger/SMS và trả lời nhanh từ PC. Không truy cập được Clipboard PC: mã OTP không được tự động copy.",
    ],
  ] as const)("%s clipboard", (reach, subtitle) => {
    expect(notifications_subtitle(reach)).toBe(subtitle);
  });
});

describe("the clipboard tab's heading line", () => {
  const promise = "Mọi văn bản hoặc ảnh bạn copy trên PC/Android sẽ tự động đồng bộ tức thì.";
  it.each([
    ["system", true, promise, "Đang đồng bộ"],
    ["system", false, promise, "Đang tạm dừng"],
    [
      "unreachable",
      true,
      "Không truy cập được Clipboard PC: không có gì được đồng bộ giữa PC và Android.",
      "Không truy cập được Clipboard PC",
    ],
    [
      "program",
      true,
      "Clipboard chỉ nằm trong Halvorantis (máy không có màn hình): nút copy đưa nội dung vào clipboard của trình duyệt.",
      "Đang đồng bộ",
    ],
  ] as const)("%s clipboard, sync %s", (reach, sync, subtitle, switch_label) => {
    expect(clipboard_status(reach, sync)).toEqual({ subtitle, switch_label });
  });
});

// A send's line ends when the sends it speaks of have: outgoing rows other than those already ended when it
// was asked are there, and no outgoing row runs.
describe("the end of a send's line", () => {
  const row = (id: string, status: string, direction = "send") => ({ ...transfer(id, status), direction });
  const before = [
    row("old", "completed"),
    row("failed", "failed"),
    row("running", "transferring"),
    row("in", "pending", "receive"),
  ];
  const settled = settled_sends(before);
  it("the rows that had ended are the outgoing ones that do not run", () => {
    expect([...settled].sort()).toEqual(["failed", "old"]);
  });
  it.each([
    ["nothing of its own yet", before, false],
    ["its row still waits", [...before, row("new", "pending")], false],
    ["its row is done, but a send from before runs", [...before, row("new", "completed")], false],
    [
      "its rows and the one running before are done",
      [row("old", "completed"), row("running", "completed"), row("new", "failed")],
      true,
    ],
    ["a receive that still runs does not hold it", [row("new", "completed"), row("in", "pending", "receive")], true],
    ["an old row sent again and running holds it", [row("old", "transferring"), row("new", "completed")], false],
  ])("%s", (_, rows, ended) => {
    expect(sends_ended(settled, rows)).toBe(ended);
  });
});
