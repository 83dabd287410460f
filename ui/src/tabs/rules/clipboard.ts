import type { ClipboardItem } from "../../state/types";

// The history as shown: pinned items first, then newest first; with a search, only the items whose text or
// source device holds it, in any case.
export function shown_history(items: ClipboardItem[], search: string): ClipboardItem[] {
  const sorted = [...items].sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.timestamp - a.timestamp);
  const needle = search.trim().toLowerCase();
  if (!needle) return sorted;
  return sorted.filter(
    (item) => (item.text ?? "").toLowerCase().includes(needle) || item.sourceDevice.toLowerCase().includes(needle),
  );
}

// The first web link in a text, without the punctuation that usually closes a sentence around it.
export function detect_link(text: string): string | null {
  const found = /https?:\/\/[^\s<>"]+/.exec(text);
  if (!found) return null;
  const link = found[0].replace(/[.,!?;:)\]}]+$/, "");
  return link || null;
}

const YEAR_FIRST_DATE = /^\d{4}[-./]\d{1,2}[-./]\d{1,2}$/;
const DAY_FIRST_DATE = /^\d{1,2}[-./]\d{1,2}[-./]\d{4}$/;
const PHONE_TEXT = /^\+?[\d\s.\-()]{8,16}$/;

// A text that is only a phone number, as digits and a leading plus; null for a link, a date or a number
// shorter than 8 characters once cleaned.
export function detect_phone_number(text: string): string | null {
  if (detect_link(text) !== null) return null;
  if (YEAR_FIRST_DATE.test(text) || DAY_FIRST_DATE.test(text)) return null;
  if (!PHONE_TEXT.test(text)) return null;
  const number = text.replace(/[^\d+]/g, "");
  return number.length >= 8 ? number : null;
}
