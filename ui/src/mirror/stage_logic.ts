// The stage's decisions, apart from the page: the frame's size in its viewport, and what a click, a drag,
// a wheel step or a key on the canvas sends to the phone.

export interface Size {
  w: number;
  h: number;
}

// The phone-shaped frame's size for the picture's shape (1:2 before the first picture), inside the viewport
// less 8 px a side.
export function fit_mirror_box(viewport: Size, picture: Size): Size {
  const aspect = picture.w > 0 && picture.h > 0 ? picture.w / picture.h : 0.5;
  const room_w = Math.max(160, viewport.w - 16);
  const room_h = Math.max(140, viewport.h - 16);
  let width = room_w;
  if (width / aspect > room_h) width = room_h * aspect;
  return { w: Math.max(120, Math.round(width)), h: Math.max(80, Math.round(width / aspect)) };
}

// The viewport's new size, or the old one when neither side moved by 2 px or more (or the measure is empty).
export function next_viewport_size(old: Size, measured: Size): Size {
  if (measured.w <= 0 || measured.h <= 0) return old;
  if (Math.abs(measured.w - old.w) < 2 && Math.abs(measured.h - old.h) < 2) return old;
  return { w: measured.w, h: measured.h };
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// A point of the canvas as fractions of its width and height; none for a canvas of no size.
export function normalise_point(rect: Rect, x: number, y: number): { x: number; y: number } | null {
  if (rect.width <= 0 || rect.height <= 0) return null;
  return { x: clamp((x - rect.left) / rect.width, 0, 1), y: clamp((y - rect.top) / rect.height, 0, 1) };
}

export function tap_duration_ms(held_ms: number): number {
  return held_ms >= 420 ? clamp(held_ms, 550, 1200) : 55;
}

export type Touch =
  | { kind: "tap"; x: number; y: number; durationMs: number }
  | { kind: "swipe"; startX: number; startY: number; endX: number; endY: number };

// A left-button press and its release: a tap at the release point when it moved less than 0.025, else a swipe.
export function press_to_touch(
  press: { x: number; y: number; downAt: number },
  release: { x: number; y: number },
  now: number,
): Touch {
  const distance = Math.hypot(release.x - press.x, release.y - press.y);
  if (distance < 0.025) {
    return { kind: "tap", x: release.x, y: release.y, durationMs: tap_duration_ms(Math.round(now - press.downAt)) };
  }
  return { kind: "swipe", startX: press.x, startY: press.y, endX: release.x, endY: release.y };
}

// One wheel step at a point of the canvas as a short vertical swipe; wheel down moves the content up.
export function wheel_to_swipe(point: { x: number; y: number }, delta_y: number): Touch {
  const x = clamp(point.x, 0.12, 0.88);
  const y = clamp(point.y, 0.24, 0.76);
  const low = Math.max(0.12, y - 0.14);
  const high = Math.min(0.88, y + 0.14);
  return delta_y >= 0
    ? { kind: "swipe", startX: x, startY: high, endX: x, endY: low }
    : { kind: "swipe", startX: x, startY: low, endX: x, endY: high };
}

// Wheel events closer than this to the last accepted one are dropped.
export const WHEEL_GAP_MS = 90;

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  isComposing: boolean;
}

export type KeySend = { kind: "action"; action: string } | { kind: "text"; text: string } | null;

const CTRL_ACTIONS: Record<string, string> = { c: "copy", v: "paste", x: "cut", a: "select_all" };
const PLAIN_ACTIONS: Record<string, string> = { Backspace: "backspace", Enter: "enter", Escape: "android_back" };

// What a key on the focused canvas sends; null sends nothing and keeps the key's default action.
export function mirror_key_to_action(event: KeyLike): KeySend {
  if (event.isComposing) return null;
  if (event.ctrlKey || event.metaKey) {
    const action = CTRL_ACTIONS[event.key.toLowerCase()];
    return action ? { kind: "action", action } : null;
  }
  if (event.altKey) return null;
  const action = PLAIN_ACTIONS[event.key];
  if (action) return { kind: "action", action };
  if ([...event.key].length === 1) return { kind: "text", text: event.key };
  return null;
}
