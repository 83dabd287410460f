// The certificate fingerprint as the connect tab shows it: its first 16 characters and an ellipsis.
export function fingerprint_cut(fingerprint: string): string {
  return `${fingerprint.slice(0, 16)}…`;
}

export function account_tag_cut(tag: string): string {
  return tag.slice(0, 8);
}

// The round badge's letter when there is no picture: the name's first character, else the e-mail's.
export function badge_initial(name: string, email: string): string {
  return Array.from(name || email)[0]?.toUpperCase() ?? "";
}
