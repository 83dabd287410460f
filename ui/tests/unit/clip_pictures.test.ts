import { describe, expect, it } from "vitest";
import { ClipPictures } from "../../src/tabs/clip_pictures";

// Stand-in elements that count how often an address is given to one.
function shelf() {
  const made: { src: string; loading: string; sets: number }[] = [];
  const pictures = new ClipPictures(() => {
    const image = { sets: 0, loading: "", _src: "" } as unknown as HTMLImageElement & { sets: number; _src: string };
    Object.defineProperty(image, "src", {
      get: () => image._src,
      set: (value: string) => {
        // Lazy loading takes effect only when set before the address.
        expect(image.loading).toBe("lazy");
        image.sets++;
        image._src = value;
      },
    });
    made.push(image as never);
    return image;
  });
  return { pictures, made };
}

describe("the clipboard tab's pictures", () => {
  it("gives an item the same element, its address set once, however often its row is made", () => {
    const { pictures, made } = shelf();
    const first = pictures.image("a", "AAAA");
    for (let n = 0; n < 5; n++) expect(pictures.image("a", "AAAA")).toBe(first);
    expect(made).toHaveLength(1);
    expect(first.src).toBe("data:image/png;base64,AAAA");
    expect(made[0].sets).toBe(1);
    expect([first.className, first.alt, first.decoding]).toEqual(["clip-img", "Clipboard", "async"]);
  });

  it("makes a new element for a changed preview, and lets go of items that left the history", () => {
    const { pictures, made } = shelf();
    const a = pictures.image("a", "AAAA");
    pictures.image("b", "BBBB");
    expect(pictures.image("a", "CCCC")).not.toBe(a);
    expect(made).toHaveLength(3);

    pictures.keep_only(["b", "text-item"]);
    expect(pictures.size).toBe(1);
    expect(pictures.image("b", "BBBB")).toBe(made[1]);
    pictures.image("a", "CCCC");
    expect(made).toHaveLength(4);
  });
});
