import { describe, expect, it } from "vitest";
import { MirrorAudioPlayer } from "../../src/mirror/audio";
import type { MirrorAudioChunk } from "../../src/state/types";

// A Web Audio stand-in: the clock is set by the test; started sources are recorded.
class FakeContext {
  static made: FakeContext[] = [];
  state = "running";
  currentTime = 5;
  resumes = 0;
  starts: Array<{ at: number; channels: number; frames: number; rate: number }> = [];
  destination = {};
  gain = { gain: { value: -1 }, connect() {} };
  constructor(readonly options?: { sampleRate?: number }) {
    FakeContext.made.push(this);
  }
  createGain() {
    return this.gain;
  }
  createBuffer(channels: number, frames: number, rate: number) {
    const data = Array.from({ length: channels }, () => new Float32Array(frames));
    return { numberOfChannels: channels, length: frames, duration: frames / rate, rate, getChannelData: (c: number) => data[c] };
  }
  createBufferSource() {
    const source = {
      buffer: null as null | { numberOfChannels: number; length: number; rate: number },
      connect() {},
      start: (at: number) =>
        this.starts.push({ at, channels: source.buffer!.numberOfChannels, frames: source.buffer!.length, rate: source.buffer!.rate }),
    };
    return source;
  }
  resume() {
    this.resumes++;
    return Promise.resolve();
  }
  close() {
    this.state = "closed";
    return Promise.resolve();
  }
}

// 100 ms of stereo at 8 kHz.
const block: MirrorAudioChunk = {
  sampleRate: 8000,
  channels: 2,
  timestampUs: 0,
  base64Pcm: btoa("\0".repeat(3200)),
};

function make() {
  FakeContext.made = [];
  const env = { muted: false, volume: 0.9, now: 100_000, playing: 0, mirroring: true };
  const player = new MirrorAudioPlayer({
    context_class: () => FakeContext as unknown as typeof AudioContext,
    mirroring: () => env.mirroring,
    muted: () => env.muted,
    volume: () => env.volume,
    now: () => env.now,
    on_playing: () => env.playing++,
  });
  return { player, env };
}

describe("MirrorAudioPlayer", () => {
  it("plays blocks back to back from 35 ms ahead at the block's own rate, through the gain", () => {
    const { player, env } = make();
    player.play(block);
    player.play(block);
    const context = FakeContext.made[0];
    expect(context.options).toEqual({ sampleRate: 8000 });
    expect(context.gain.gain.value).toBe(0.9);
    expect(context.starts.map((s) => s.at)).toEqual([5.035, 5.135].map((v) => expect.closeTo(v, 9)));
    expect(context.starts[0]).toMatchObject({ channels: 2, frames: 800, rate: 8000 });
    expect(env.playing).toBe(2);
  });

  it("while suspended drops blocks and asks to resume at most every 500 ms", () => {
    const { player, env } = make();
    player.play(block);
    const context = FakeContext.made[0];
    context.state = "suspended";
    context.starts = [];
    for (const step of [0, 1, 499, 1]) {
      env.now += step;
      player.play(block);
    }
    expect(context.resumes).toBe(2);
    expect(context.starts).toEqual([]);
  });

  it("schedules nothing while muted; after unmuting the late cursor restarts 30 ms ahead", () => {
    const { player, env } = make();
    player.play(block);
    const context = FakeContext.made[0];
    env.muted = true;
    player.apply_gain(true, 0.9);
    expect(context.gain.gain.value).toBe(0);
    context.currentTime = 8;
    player.play(block);
    expect(context.starts).toHaveLength(1);
    env.muted = false;
    player.apply_gain(false, 0.5);
    player.play(block);
    expect(context.starts[1].at).toBeCloseTo(8.03, 9);
    expect(context.gain.gain.value).toBe(0.5);
  });

  it("while mirroring is off opens no context and schedules nothing", () => {
    const { player, env } = make();
    env.mirroring = false;
    player.play(block);
    expect(FakeContext.made).toEqual([]);
    expect(env.playing).toBe(0);
  });

  it("a stop closes the context and the next block opens a new one", () => {
    const { player } = make();
    player.play(block);
    player.stop();
    expect(FakeContext.made[0].state).toBe("closed");
    player.play(block);
    expect(FakeContext.made).toHaveLength(2);
  });
});
