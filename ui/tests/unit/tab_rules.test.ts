import { describe, expect, it } from "vitest";
import { account_tag_cut, badge_initial, fingerprint_cut } from "../../src/tabs/rules/account";
import { detect_link, detect_phone_number, shown_history } from "../../src/tabs/rules/clipboard";
import { pin_pause_left_secs, pin_pause_text } from "../../src/tabs/rules/pairing";
import { parent_phone_path } from "../../src/tabs/rules/phone_path";
import { first_running, row_percent, speed_text } from "../../src/tabs/rules/transfers";
import type { ClipboardItem } from "../../src/state/types";
import { transfer } from "./fixtures";

describe("row_percent", () => {
  const row = (status: string, bytesTransferred: number, totalBytes: number) => ({
    ...transfer("f", status),
    bytesTransferred,
    totalBytes,
  });
  it.each([
    ["completed", 0, 0, false, 100],
    ["transferring", 0, 0, false, 0],
    ["failed", 0, 0, false, 0],
    ["completed", 0, 0, true, 0],
    ["transferring", 1, 3, false, 33],
    ["transferring", 2, 3, true, 67],
    ["transferring", 15, 10, false, 100],
  ])("%s %d/%d (drop zone %s) → %d", (status, done, total, drop_zone, expected) => {
    expect(row_percent(row(status, done, total), drop_zone)).toBe(expected);
  });

  it("the drop zone follows the first running row in list order", () => {
    const rows = [transfer("a", "completed"), transfer("b", "pending"), transfer("c", "transferring")];
    expect(first_running(rows)?.fileId).toBe("b");
    expect(first_running([transfer("a", "failed")])).toBeNull();
  });
});

describe("speed_text", () => {
  it.each([
    [12.345, "12.3 MB/s"],
    [0.04, "0.0 MB/s"],
    [0, null],
    [-1, null],
  ])("%d → %s", (speed, expected) => expect(speed_text(speed)).toBe(expected));
});

describe("parent_phone_path", () => {
  it.each([
    ["/sdcard/Download", "/sdcard"],
    ["/sdcard", "ROOT"],
    ["/storage/emulated/0", "ROOT"],
    ["MEDIA:IMAGES", "ROOT"],
    ["/x", "ROOT"],
    ["Download", "ROOT"],
    ["/storage/emulated/0/DCIM/Camera", "/storage/emulated/0/DCIM"],
    ["/storage/emulated/0/DCIM", "/storage/emulated/0"],
    ["/sdcard/Download//", "/sdcard"],
    ["/sdcard/", "ROOT"],
    ["ROOT", null],
    ["ROOT/", null],
    ["", null],
    ["/", null],
  ])("%s → %s", (path, expected) => expect(parent_phone_path(path)).toBe(expected));
});

describe("shown_history", () => {
  const item = (id: string, timestamp: number, pinned: boolean, text: string | null, sourceDevice = "Pixel") =>
    ({ id, timestamp, pinned, text, sourceDevice, kind: text === null ? "image" : "text" }) as ClipboardItem;
  const items = [
    item("old", 1, false, "xin chào"),
    item("pinned-old", 2, true, "ghim"),
    item("new", 5, false, "tin mới", "My-PC"),
    item("pinned-new", 4, true, "Copy trên PC"),
    item("image", 3, false, null),
  ];

  it("puts pinned items first, then the newest, without touching the state's list", () => {
    const before = items.map((i) => i.id);
    expect(shown_history(items, "").map((i) => i.id)).toEqual(["pinned-new", "pinned-old", "new", "image", "old"]);
    expect(shown_history(items, "   ").length).toBe(5);
    expect(items.map((i) => i.id)).toEqual(before);
  });

  it("searches the text and the source device in any case, trimmed", () => {
    expect(shown_history(items, " pc ").map((i) => i.id)).toEqual(["pinned-new", "new"]);
    expect(shown_history(items, "PIXEL").length).toBe(4);
    expect(shown_history(items, "nothing")).toEqual([]);
  });
});

describe("detect_link", () => {
  it.each([
    ["xem https://example.com/a?b=1).", "https://example.com/a?b=1"],
    ["http://x.vn/path], và", "http://x.vn/path"],
    ["HTTP://x.vn", null],
    ["Https://x.vn", null],
    ['<a href="https://x.vn/a">', "https://x.vn/a"],
    ["https://x.vn/a<b>c", "https://x.vn/a"],
    ["hai https://a.vn và https://b.vn", "https://a.vn"],
    ["không có liên kết", null],
  ])("%s → %s", (text, expected) => expect(detect_link(text)).toBe(expected));
});

describe("detect_phone_number", () => {
  it.each([
    ["0912 345 678", "0912345678"],
    ["+84 (912) 345-678", "+84912345678"],
    ["0912.345.678", "0912345678"],
    ["2024-05-01", null],
    ["2024.5.1", null],
    ["01.05.2024", null],
    ["01-05-2024", null],
    ["12345", null],
    ["123-456-7", null],
    ["0912 345 678 https://x.vn", null],
    ["gọi 0912345678", null],
    ["12345678901234567", null],
  ])("%s → %s", (text, expected) => expect(detect_phone_number(text)).toBe(expected));
});

describe("account cuts", () => {
  it("shows a fingerprint by its first 16 characters, a short one whole, with an ellipsis", () => {
    expect(fingerprint_cut("0123456789abcdef0123")).toBe("0123456789abcdef…");
    expect(fingerprint_cut("ab:cd")).toBe("ab:cd…");
    expect(fingerprint_cut("")).toBe("…");
  });

  it("cuts the account tag to 8 characters", () => {
    expect(account_tag_cut("0123456789")).toBe("01234567");
    expect(account_tag_cut("abc")).toBe("abc");
  });

  it.each([
    ["an", "zed@example.com", "A"],
    ["", "minh@example.com", "M"],
    ["ánh", "x@example.com", "Á"],
    ["", "", ""],
  ])("badge of %j <%s> → %j", (name, email, expected) => expect(badge_initial(name, email)).toBe(expected));
});

describe("pause of pairing by PIN", () => {
  it.each([
    [null, 0],
    [100_000, 0], // ended
    [100_001, 1],
    [145_000, 45],
    [160_000, 60],
    [160_001, 61],
    [3_700_000, 3_600],
  ])("until %j, seen at 100 s → %d s left", (until, left) => expect(pin_pause_left_secs(until, 100_000)).toBe(left));

  it.each([
    [1, "1 giây"],
    [45, "45 giây"],
    [60, "60 giây"],
    [61, "2 phút"],
    [120, "2 phút"],
    [121, "3 phút"],
    [3_600, "60 phút"],
  ])("%d s left reads %j", (secs, words) =>
    expect(pin_pause_text(secs)).toBe(`Tạm khóa ghép bằng PIN (${words} nữa) — bấm Đổi PIN để mở lại`),
  );
});
