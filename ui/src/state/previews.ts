// The clipboard pictures this page load holds, by history item id.
//
// The program sends an item's preview once per page load: its snapshots (the events and the commands'
// answers, get_app_state's too) leave out, key and all, a preview this page was sent before. Every message
// passes through `fill` in the order it arrived, before anything reads it, so a snapshot that left a preview
// out finds it here.
export class PreviewStore {
  private kept = new Map<string, string>();

  // Fills, in place, each history item of a snapshot that lacks its preview from those kept, keeps those
  // it carries, and forgets those whose items left the history. Any other value is left as it is.
  fill(value: unknown): void {
    if (typeof value !== "object" || value === null) return;
    const history = (value as { clipboardHistory?: unknown }).clipboardHistory;
    if (!Array.isArray(history)) return;
    const next = new Map<string, string>();
    for (const entry of history) {
      if (typeof entry !== "object" || entry === null) continue;
      const item = entry as { id?: unknown; imagePreviewBase64?: unknown };
      if (typeof item.id !== "string") continue;
      if (typeof item.imagePreviewBase64 === "string") {
        next.set(item.id, item.imagePreviewBase64);
      } else if (!("imagePreviewBase64" in item)) {
        const kept = this.kept.get(item.id);
        item.imagePreviewBase64 = kept ?? null;
        if (kept !== undefined) next.set(item.id, kept);
      }
    }
    this.kept = next;
  }

  get size(): number {
    return this.kept.size;
  }
}
