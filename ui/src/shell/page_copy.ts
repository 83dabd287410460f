import type { ClipboardReach } from "../state/types";

// What a copy that did not happen says, in the words the program's toasts use.
export const NOT_COPIED = "Chưa copy được vào Clipboard";

// A copy button's text goes to the person's clipboard: the PC's, through the program; where the clipboard
// lives only inside the program (no display, a browser on this machine), the browser's own, where the
// browser allows the page to write it. Only a text goes there (`null`: what is copied is no text).
export function copy_text(
  reach: ClipboardReach,
  text: string | null,
  on_pc: () => Promise<unknown>,
): Promise<unknown> {
  if (reach !== "program") return on_pc();
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (text === null || !clipboard?.writeText) return Promise.reject(new Error(NOT_COPIED));
  return clipboard.writeText(text).catch(() => {
    throw new Error(NOT_COPIED);
  });
}
