// The pause of pairing by PIN as the connect tab shows it under the PIN.

// Whole seconds left until `until` (rounded up); 0 when there is no pause or it has ended.
export function pin_pause_left_secs(until: number | null, now: number): number {
  if (typeof until !== "number") return 0;
  return Math.max(0, Math.ceil((until - now) / 1000));
}

// The time left in words: seconds up to a minute, then whole minutes rounded up ("45 giây", "2 phút").
export function pause_left_text(secs: number): string {
  return secs <= 60 ? `${secs} giây` : `${Math.ceil(secs / 60)} phút`;
}

export function pin_pause_text(secs: number): string {
  return `Tạm khóa ghép bằng PIN (${pause_left_text(secs)} nữa) — bấm Đổi PIN để mở lại`;
}
