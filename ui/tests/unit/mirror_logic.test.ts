import { describe, expect, it } from "vitest";
import { next_play_cursor, pcm_to_channels } from "../../src/mirror/audio";
import { base64_to_bytes, codec_from_sps, concat_bytes } from "../../src/mirror/bytes";
import { macro_chip_keys, macro_key_names, parse_macro_keys } from "../../src/mirror/macros";
import {
  fit_mirror_box,
  mirror_key_to_action,
  next_viewport_size,
  press_to_touch,
  wheel_to_swipe,
} from "../../src/mirror/stage_logic";

const bytes = (...b: number[]) => new Uint8Array(b);

describe("codec_from_sps", () => {
  it.each([
    ["a 4-byte start code", bytes(0, 0, 0, 1, 0x67, 0x64, 0, 0x28), "avc1.640028"],
    ["no parameter set", bytes(0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80), "avc1.42E01F"],
    ["a 3-byte start code", bytes(0, 0, 1, 0x27, 0x4d, 0x40, 0x1f, 0xaa), "avc1.4D401F"],
    ["a PPS first", bytes(0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80, 0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0), "avc1.42C01E"],
    ["too short", bytes(0, 0, 0, 1, 0x67, 0x64), "avc1.42E01F"],
  ])("%s", (_, input, codec) => expect(codec_from_sps(input)).toBe(codec));
});

describe("bytes", () => {
  it("decodes Base64 and joins two arrays into a new one", () => {
    expect([...base64_to_bytes("AAEC/w==")]).toEqual([0, 1, 2, 255]);
    const a = bytes(1, 2);
    const joined = concat_bytes(a, bytes(3));
    expect([...joined]).toEqual([1, 2, 3]);
    expect(joined.buffer).not.toBe(a.buffer);
  });
});

describe("pcm_to_channels", () => {
  // Samples 1000, -1000, 16384, -32768 as little-endian 16-bit.
  const four = bytes(0xe8, 0x03, 0x18, 0xfc, 0x00, 0x40, 0x00, 0x80);
  const f = (n: number) => n / 32768;
  it.each([
    ["0 channels as mono", four, 0, [[f(1000), f(-1000), f(16384), -1]]],
    ["2 channels", four, 2, [[f(1000), f(16384)], [f(-1000), -1]]],
    ["6 channels clamped to stereo", four, 6, [[f(1000), f(16384)], [f(-1000), -1]]],
    ["an odd byte count", bytes(0xe8, 0x03, 0x18), 1, [[f(1000)]]],
  ])("%s", (_, input, channels, want) => {
    expect(pcm_to_channels(input, channels)!.map((c) => [...c])).toEqual(want);
  });
  it("drops a block of one byte, or stereo with one sample", () => {
    expect(pcm_to_channels(bytes(1), 1)).toBeNull();
    expect(pcm_to_channels(bytes(1, 2), 2)).toBeNull();
  });
  it("reads samples one by one from an odd byte offset", () => {
    const backing = new Uint8Array(9);
    backing.set(four, 1);
    const view = backing.subarray(1);
    expect(view.byteOffset).toBe(1);
    expect(pcm_to_channels(view, 2)!.map((c) => [...c])).toEqual([[f(1000), f(16384)], [f(-1000), -1]]);
  });
});

describe("next_play_cursor", () => {
  it.each([
    [9.99, 10, 10.03],
    [10, 10, 10],
    [10.18, 10, 10.18],
    [10.181, 10, 10.03],
  ])("cursor %d at %d → %d", (cursor, now, want) => expect(next_play_cursor(cursor, now)).toBeCloseTo(want, 9));
});

describe("fit_mirror_box", () => {
  it.each([
    ["no picture: 1:2", { w: 460, h: 780 }, { w: 0, h: 0 }, { w: 382, h: 764 }],
    ["portrait, height bound", { w: 460, h: 780 }, { w: 1080, h: 2400 }, { w: 344, h: 764 }],
    ["landscape, width bound", { w: 700, h: 600 }, { w: 1280, h: 720 }, { w: 684, h: 385 }],
    ["tiny viewport: rooms of 160 and 140, floors", { w: 10, h: 10 }, { w: 100, h: 2000 }, { w: 120, h: 140 }],
    ["tiny viewport, wide picture", { w: 10, h: 10 }, { w: 1920, h: 100 }, { w: 160, h: 80 }],
  ])("%s", (_, viewport, picture, want) => expect(fit_mirror_box(viewport, picture)).toEqual(want));

  it("ignores moves under 2 px and empty measures", () => {
    const old = { w: 460, h: 780 };
    expect(next_viewport_size(old, { w: 461.9, h: 778.1 })).toBe(old);
    expect(next_viewport_size(old, { w: 0, h: 500 })).toBe(old);
    expect(next_viewport_size(old, { w: 462, h: 780 })).toEqual({ w: 462, h: 780 });
    expect(next_viewport_size(old, { w: 460, h: 778 })).toEqual({ w: 460, h: 778 });
  });
});

describe("press_to_touch", () => {
  const at = (x: number, y: number) => ({ x, y, downAt: 1000 });
  it.each([
    [419, 55],
    [420, 550],
    [900, 900],
    [5000, 1200],
  ])("held %d ms taps for %d ms", (held, duration) => {
    expect(press_to_touch(at(0.5, 0.5), { x: 0.5, y: 0.5 }, 1000 + held)).toEqual({
      kind: "tap",
      x: 0.5,
      y: 0.5,
      durationMs: duration,
    });
  });
  it("taps at the release point under 0.025, swipes from 0.025", () => {
    expect(press_to_touch(at(0.5, 0.5), { x: 0.5, y: 0.524 }, 1100)).toEqual({
      kind: "tap",
      x: 0.5,
      y: 0.524,
      durationMs: 55,
    });
    expect(press_to_touch(at(0.5, 0.5), { x: 0.515, y: 0.52 }, 1100)).toEqual({
      kind: "swipe",
      startX: 0.5,
      startY: 0.5,
      endX: 0.515,
      endY: 0.52,
    });
  });
});

describe("wheel_to_swipe", () => {
  it.each([
    ["down near the top", { x: 0.5, y: 0.1 }, 3, { startX: 0.5, startY: 0.38, endX: 0.5, endY: 0.12 }],
    ["zero counts as down", { x: 0.05, y: 0.5 }, 0, { startX: 0.12, startY: 0.64, endX: 0.12, endY: 0.36 }],
    ["up near the bottom", { x: 0.95, y: 0.95 }, -3, { startX: 0.88, startY: 0.62, endX: 0.88, endY: 0.88 }],
  ])("%s", (_, point, delta, want) => {
    const swipe = wheel_to_swipe(point, delta);
    expect(swipe.kind).toBe("swipe");
    for (const [k, v] of Object.entries(want)) expect((swipe as Record<string, unknown>)[k]).toBeCloseTo(v, 9);
  });
});

describe("mirror_key_to_action", () => {
  const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "altKey" | "isComposing", boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    isComposing: false,
    ...mods,
  });
  it.each([
    ["Ctrl+C", key("c", { ctrlKey: true }), { kind: "action", action: "copy" }],
    ["Ctrl+V", key("v", { ctrlKey: true }), { kind: "action", action: "paste" }],
    ["Meta+X", key("x", { metaKey: true }), { kind: "action", action: "cut" }],
    ["Ctrl+A", key("a", { ctrlKey: true }), { kind: "action", action: "select_all" }],
    ["Ctrl+Shift+C", key("C", { ctrlKey: true }), { kind: "action", action: "copy" }],
    ["Ctrl+Z", key("z", { ctrlKey: true }), null],
    ["Alt+A", key("a", { altKey: true }), null],
    ["space", key(" "), { kind: "text", text: " " }],
    ["é", key("é"), { kind: "text", text: "é" }],
    ["Backspace", key("Backspace"), { kind: "action", action: "backspace" }],
    ["Enter", key("Enter"), { kind: "action", action: "enter" }],
    ["Escape", key("Escape"), { kind: "action", action: "android_back" }],
    ["Tab", key("Tab"), null],
    ["ArrowLeft", key("ArrowLeft"), null],
    ["a composing key", key("a", { isComposing: true }), null],
  ])("%s", (_, event, want) => expect(mirror_key_to_action(event)).toEqual(want));
});

describe("parse_macro_keys", () => {
  it.each([
    ["ctrl++", ["ctrl", "plus"], null],
    ["Ctrl + Shift + B", ["ctrl", "shift", "b"], null],
    ["ctrl+-", ["ctrl", "-"], null],
    ["+", ["plus"], null],
    ["++", ["plus"], null],
    ["ctrl+plus+", ["ctrl", "plus"], null],
    ["ctrl+é", ["ctrl", "é"], ["é"]],
    ["ctrl+ä", ["ctrl", "ä"], ["ä"]],
    ["ctrl+numlock", ["ctrl", "numlock"], ["numlock"]],
    ["control+alt+del", ["control", "alt", "del"], null],
    ["ctrl+\\+`+'", ["ctrl", "\\", "`", "'"], null],
    ["  ", null, null],
    [" + + ", null, null],
  ])("%j", (typed, keys, invalid) => expect(parse_macro_keys(typed)).toEqual({ keys, invalid }));

  it("knows 77 names and shows a chip's keys upper-cased", () => {
    expect(macro_key_names.size).toBe(77);
    expect(macro_chip_keys(parse_macro_keys("ctrl++").keys!)).toBe("(CTRL+PLUS)");
  });
});
