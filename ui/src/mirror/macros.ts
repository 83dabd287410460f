// The macro pad's key text: "ctrl+shift+b" into key names, and the names a macro may use.

const NAMED = [
  ...["ctrl", "control", "alt", "menu", "shift", "win", "meta", "super"],
  ...["enter", "return", "esc", "escape", "tab", "space", "backspace", "back", "delete", "del", "insert", "ins"],
  ...["prtsc", "printscreen", "left", "right", "up", "down", "home", "end", "pgup", "pageup", "pgdn", "pagedown"],
  ...Array.from({ length: 12 }, (_, i) => `f${i + 1}`),
  ...["vol_up", "vol_down", "vol_mute", "media_play_pause", "media_next", "media_prev", "lock_pc"],
  ...["plus", "+", "equal", "=", "minus", "-", "slash", "/", "backslash", "\\", "lbracket", "[", "rbracket", "]"],
  ...["semicolon", ";", "comma", ",", "period", "dot", ".", "grave", "backtick", "`", "quote", "'"],
];

// The 77 key names beside the single characters a to z and 0 to 9.
export const macro_key_names: ReadonlySet<string> = new Set(NAMED);

export interface ParsedKeys {
  keys: string[] | null;
  invalid: string[] | null;
}

export function parse_macro_keys(text: string): ParsedKeys {
  let rest = text.trim();
  if (rest === "") return { keys: null, invalid: null };
  if (rest === "+") return { keys: ["plus"], invalid: null };
  const final_plus = rest.endsWith("++");
  if (final_plus) rest = rest.slice(0, -1);
  const keys = rest
    .split("+")
    .map((piece) => piece.trim().toLowerCase())
    .filter((piece) => piece !== "");
  if (final_plus) keys.push("plus");
  const invalid = keys.filter((k) => !macro_key_names.has(k) && !/^[a-z0-9]$/.test(k));
  return { keys: keys.length ? keys : null, invalid: invalid.length ? invalid : null };
}

// The keys as a chip shows them: "(CTRL+SHIFT+B)".
export function macro_chip_keys(keys: string[]): string {
  return `(${keys.join("+").toUpperCase()})`;
}
