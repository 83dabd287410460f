import { png_src } from "./image_src";

// The clipboard history's pictures as elements made once per page load, by item id.
//
// Rows are made again each time the clipboard tab opens. An element made anew from its `data:` address makes
// the engine read the Base64 and decode the picture again: fifty pictures of 480 × 360 are some 17 MB of text.
// A row instead takes the element kept here for its item and preview, so a picture is decoded once however
// often the tab opens; an element goes when its item leaves the history or its preview changes.
export class ClipPictures {
  private kept = new Map<string, { preview: string; image: HTMLImageElement }>();

  constructor(private readonly make: () => HTMLImageElement = () => document.createElement("img")) {}

  // The element that shows the item's preview, made on first use.
  image(id: string, preview: string): HTMLImageElement {
    const held = this.kept.get(id);
    if (held && held.preview === preview) return held.image;
    const image = this.make();
    image.className = "clip-img";
    image.alt = "Clipboard";
    image.loading = "lazy";
    image.decoding = "async";
    image.src = png_src(preview);
    this.kept.set(id, { preview, image });
    return image;
  }

  // Lets go of the elements of items no longer in the history.
  keep_only(ids: Iterable<string>): void {
    const wanted = new Set(ids);
    for (const id of this.kept.keys()) if (!wanted.has(id)) this.kept.delete(id);
  }

  get size(): number {
    return this.kept.size;
  }
}
