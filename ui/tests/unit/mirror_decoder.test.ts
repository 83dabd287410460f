import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { codec_from_sps } from "../../src/mirror/bytes";
import {
  VideoPipeline,
  type DecoderConfig,
  type FrameLike,
  type Mode,
  type PipelineHost,
} from "../../src/mirror/video_pipeline";
import type { MirrorHydration, MirrorVideoChunk } from "../../src/state/types";

// A WebCodecs stand-in: every decoder made, what it was configured with and what it was given.
class FakeDecoder {
  static made: FakeDecoder[] = [];
  static supported: (config: DecoderConfig) => Promise<{ supported: boolean }> = async () => ({ supported: true });
  static refuse_configure: (config: DecoderConfig) => boolean = () => false;
  static isConfigSupported(config: DecoderConfig) {
    return FakeDecoder.supported(config);
  }
  state = "unconfigured";
  decodeQueueSize = 0;
  config: DecoderConfig | null = null;
  chunks: FakeChunk[] = [];
  constructor(readonly init: { output(frame: FrameLike): void; error(error: unknown): void }) {
    FakeDecoder.made.push(this);
  }
  configure(config: DecoderConfig) {
    if (FakeDecoder.refuse_configure(config)) throw new Error("refused");
    this.config = config;
    this.state = "configured";
  }
  decode(chunk: FakeChunk) {
    this.chunks.push(chunk);
  }
  close() {
    this.state = "closed";
  }
  emit(w = 640, h = 360) {
    const frame = { displayWidth: w, displayHeight: h, closed: false, close: () => (frame.closed = true) };
    this.init.output(frame);
    return frame;
  }
}

class FakeChunk {
  type: string;
  timestamp: number;
  data: number[];
  constructor(init: { type: "key" | "delta"; timestamp: number; data: Uint8Array }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    this.data = [...init.data];
  }
}

const SPS_A = [0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0, 0, 0, 1, 0x68, 0xee];
const SPS_B = [0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0, 0, 0, 1, 0x68, 0xce];
const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

function chunk(kind: "config" | "key" | "delta", bytes: number[], w = 640, h = 360, t = 0): MirrorVideoChunk {
  return {
    codec: "h264",
    width: w,
    height: h,
    timestampUs: t,
    isKeyframe: kind === "key",
    isConfig: kind === "config",
    base64Data: b64(bytes),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

function make(overrides: Partial<PipelineHost> = {}) {
  const shown: Array<[number, number, Mode]> = [];
  const drawn: unknown[] = [];
  const logs: string[] = [];
  const env = { hidden: false, mirroring: true, now: 10_000, hydrations: 0 };
  const host: PipelineHost = {
    decoder_class: () => FakeDecoder,
    chunk_class: () => FakeChunk,
    decode_jpeg: async () => ({ width: 0, height: 0, close() {} }),
    draw: (picture) => drawn.push(picture),
    shown: (w, h, mode) => shown.push([w, h, mode]),
    is_hidden: () => env.hidden,
    mirroring: () => env.mirroring,
    alive: () => true,
    hydrate: async () => {
      env.hydrations++;
      return { config: null, keyframe: null };
    },
    now: () => env.now,
    log: (message) => logs.push(message),
    ...overrides,
  };
  return { pipeline: new VideoPipeline(host), shown, drawn, logs, env };
}

const last = () => FakeDecoder.made[FakeDecoder.made.length - 1];

beforeEach(() => {
  FakeDecoder.made = [];
  FakeDecoder.supported = async () => ({ supported: true });
  FakeDecoder.refuse_configure = () => false;
});

describe("the decoder's configuration", () => {
  it("keeps the decoder for the same size and codec, and makes a new one for another size", async () => {
    const { pipeline } = make();
    pipeline.on_video_chunk(chunk("config", SPS_A));
    await flush();
    expect(FakeDecoder.made).toHaveLength(1);
    expect(last().config).toEqual({ codec: "avc1.64001F", optimizeForLatency: true, hardwareAcceleration: "prefer-hardware" });
    pipeline.on_video_chunk(chunk("config", [...SPS_A, 0x99]));
    await flush();
    expect(FakeDecoder.made).toHaveLength(1);
    expect([...pipeline.config_bytes!]).toEqual([...SPS_A, 0x99]);
    pipeline.on_video_chunk(chunk("config", SPS_A, 1280, 720));
    await flush();
    expect(FakeDecoder.made).toHaveLength(2);
    expect(FakeDecoder.made[0].state).toBe("closed");
    expect(pipeline.decoder_info).toEqual({ w: 1280, h: 720, codec: codec_from_sps(new Uint8Array(SPS_A)), accel: "prefer-hardware" });
  });

  it("takes the first supported preference; an unsupported or failing answer counts as no", async () => {
    FakeDecoder.supported = async (c) => {
      if (c.hardwareAcceleration === "prefer-hardware") throw new Error("no");
      return { supported: c.hardwareAcceleration === "prefer-software" };
    };
    const { pipeline, shown } = make();
    pipeline.on_video_chunk(chunk("config", SPS_A));
    await flush();
    expect(last().config!.hardwareAcceleration).toBe("prefer-software");
    last().emit();
    expect(shown).toEqual([[640, 360, "H.264 SW"]]);
  });

  it("decodes the newest key frame that came first behind the configuration; a configuration drops it", async () => {
    const { pipeline } = make();
    pipeline.on_video_chunk(chunk("key", [1], 640, 360, 5));
    pipeline.on_video_chunk(chunk("config", SPS_A));
    await flush();
    expect(last().chunks).toEqual([]);

    const second = make().pipeline;
    second.on_video_chunk(chunk("config", SPS_B));
    second.on_video_chunk(chunk("key", [1], 640, 360, 5));
    second.on_video_chunk(chunk("delta", [2], 640, 360, 6));
    second.on_video_chunk(chunk("key", [3], 640, 360, 7));
    await flush();
    expect(last().chunks).toEqual([{ type: "key", timestamp: 7, data: [...SPS_B, 3] }]);
    expect(second.awaiting_keyframe).toBe(false);
    second.on_video_chunk(chunk("delta", [4], 640, 360, 8));
    expect(last().chunks[1]).toEqual({ type: "delta", timestamp: 8, data: [4] });
  });

  it("while mirroring is off takes no chunk: no decoder, no key frame kept, nothing decoded", async () => {
    const { pipeline, env } = make();
    env.mirroring = false;
    pipeline.on_video_chunk(chunk("config", SPS_A));
    pipeline.on_video_chunk(chunk("key", [1], 640, 360, 5));
    await flush();
    expect(FakeDecoder.made).toEqual([]);
    expect(pipeline.config_bytes).toBeNull();
    expect(pipeline.pending_keyframe).toBeNull();

    // A session that is already decoding stops taking chunks the moment mirroring is off.
    env.mirroring = true;
    pipeline.on_video_chunk(chunk("config", SPS_A));
    await flush();
    pipeline.on_video_chunk(chunk("key", [1], 640, 360, 5));
    env.mirroring = false;
    pipeline.on_video_chunk(chunk("key", [2], 640, 360, 6));
    pipeline.on_video_chunk(chunk("config", SPS_B, 1280, 720));
    await flush();
    expect(FakeDecoder.made).toHaveLength(1);
    expect(last().chunks.map((c) => c.data)).toEqual([[...SPS_A, 1]]);
  });

  it("a rotation: a key frame during the new configuration goes to the new decoder, never the old", async () => {
    const { pipeline, shown } = make();
    pipeline.on_video_chunk(chunk("config", SPS_A));
    await flush();
    const old = last();
    pipeline.on_video_chunk(chunk("key", [1], 640, 360, 1));
    old.emit();
    pipeline.on_video_chunk(chunk("config", SPS_A, 360, 640));
    pipeline.on_video_chunk(chunk("key", [9], 360, 640, 2));
    pipeline.on_video_chunk(chunk("delta", [10], 360, 640, 3));
    expect(old.chunks).toHaveLength(1);
    await flush();
    const fresh = last();
    expect(fresh).not.toBe(old);
    expect(old.state).toBe("closed");
    expect(fresh.chunks).toEqual([{ type: "key", timestamp: 2, data: [...SPS_A, 9] }]);
    fresh.emit(360, 640);
    expect(shown.at(-1)).toEqual([360, 640, "H.264 GPU"]);
  });

  it("an older configure call gives up to a newer one", async () => {
    let release_first!: () => void;
    let calls = 0;
    FakeDecoder.supported = () => {
      calls++;
      if (calls === 1) return new Promise((r) => (release_first = () => r({ supported: true })));
      return Promise.resolve({ supported: true });
    };
    const { pipeline } = make();
    const first = pipeline.configure_decoder(new Uint8Array(SPS_A), 640, 360, false);
    await pipeline.configure_decoder(new Uint8Array(SPS_B), 1280, 720, false);
    release_first();
    await first;
    expect(FakeDecoder.made).toHaveLength(1);
    expect(pipeline.decoder_info.w).toBe(1280);
  });

  it("a configuration that throws retries once in software, and a forced one that fails ends there", async () => {
    FakeDecoder.refuse_configure = (c) => c.hardwareAcceleration !== "prefer-software";
    const { pipeline, logs } = make();
    await pipeline.configure_decoder(new Uint8Array(SPS_A), 640, 360, false);
    expect(pipeline.force_software).toBe(true);
    expect(last().config!.hardwareAcceleration).toBe("prefer-software");
    expect(logs).toEqual(["VideoDecoder.configure failed:"]);

    FakeDecoder.refuse_configure = () => true;
    const second = make();
    await second.pipeline.configure_decoder(new Uint8Array(SPS_A), 640, 360, false);
    expect(second.pipeline.decoder).toBeNull();
    expect(second.logs).toHaveLength(2);
  });
});

describe("decoding", () => {
  async function running() {
    const made = make();
    made.pipeline.on_video_chunk(chunk("config", SPS_A));
    await flush();
    made.pipeline.on_video_chunk(chunk("key", [1], 640, 360, 1));
    return made;
  }

  it("an error moves to software once; a second error switches no more", async () => {
    const { pipeline, shown, logs } = await running();
    const hardware = last();
    hardware.init.error(new Error("gpu lost"));
    await flush();
    const software = last();
    expect(software).not.toBe(hardware);
    expect(software.config!.hardwareAcceleration).toBe("prefer-software");
    expect(pipeline.awaiting_keyframe).toBe(true);
    software.emit();
    expect(shown.at(-1)).toEqual([640, 360, "H.264 SW"]);
    software.init.error(new Error("again"));
    await flush();
    expect(last()).toBe(software);
    expect(logs.filter((l) => l === "WebCodecs VideoDecoder error:")).toHaveLength(2);
  });

  it("drops deltas from 4 waiting chunks until a key frame, and asks for one at most every 1,500 ms", async () => {
    const { pipeline, env } = await running();
    const decoder = last();
    pipeline.on_video_chunk(chunk("delta", [2]));
    expect(decoder.chunks).toHaveLength(2);
    decoder.decodeQueueSize = 4;
    pipeline.on_video_chunk(chunk("delta", [3]));
    expect(env.hydrations).toBe(1);
    decoder.decodeQueueSize = 0;
    pipeline.on_video_chunk(chunk("delta", [4]));
    expect(decoder.chunks).toHaveLength(2);
    decoder.decodeQueueSize = 9;
    pipeline.on_video_chunk(chunk("key", [5]));
    expect(decoder.chunks.at(-1)!.data).toEqual([...SPS_A, 5]);
    env.now += 1500;
    pipeline.on_video_chunk(chunk("delta", [6]));
    expect(env.hydrations).toBe(1);
    pipeline.on_video_chunk(chunk("key", [7]));
    env.now += 1;
    pipeline.on_video_chunk(chunk("delta", [8]));
    expect(env.hydrations).toBe(2);
    expect(decoder.chunks.map((c) => c.data.at(-1))).toEqual([1, 2, 5, 7]);
  });

  it("parks the newest frame while hidden and draws it on return", async () => {
    const { pipeline, shown, drawn, env } = await running();
    const decoder = last();
    decoder.emit();
    env.hidden = true;
    const a = decoder.emit();
    const b = decoder.emit();
    expect(a.closed).toBe(true);
    expect(b.closed).toBe(false);
    expect(drawn).toHaveLength(1);
    env.hidden = false;
    pipeline.show_parked_frame();
    expect(drawn.at(-1)).toBe(b);
    expect(b.closed).toBe(true);
    expect(shown).toHaveLength(2);
    expect(env.hydrations).toBe(0);
  });

  it("draws the first picture even while hidden", async () => {
    const { drawn, env } = await running();
    env.hidden = true;
    last().emit();
    expect(drawn).toHaveLength(1);
  });

  it("with software decoding drops chunks while hidden and asks for a key frame on return", async () => {
    const { pipeline, env } = await running();
    last().init.error(new Error("gpu lost"));
    await flush();
    pipeline.on_video_chunk(chunk("key", [1]));
    const software = last();
    expect(software.chunks).toHaveLength(1);
    env.hidden = true;
    pipeline.on_video_chunk(chunk("key", [2]));
    pipeline.on_video_chunk(chunk("delta", [3]));
    expect(software.chunks).toHaveLength(1);
    env.hidden = false;
    pipeline.show_parked_frame();
    expect(env.hydrations).toBe(1);
    pipeline.on_video_chunk(chunk("delta", [4]));
    expect(software.chunks).toHaveLength(1);
  });

  it("a stop resets everything but the remembered request time", async () => {
    const { pipeline, env } = await running();
    const decoder = last();
    decoder.decodeQueueSize = 4;
    pipeline.on_video_chunk(chunk("delta", [3]));
    last().init.error(new Error("x"));
    const configuring = pipeline.configure_decoder(new Uint8Array(SPS_B), 1, 1, false);
    pipeline.reset();
    await configuring;
    await flush();
    expect(pipeline.decoder).toBeNull();
    expect(pipeline.config_bytes).toBeNull();
    expect(pipeline.force_software).toBe(false);
    expect(pipeline.frame_drawn).toBe(false);
    expect(pipeline.awaiting_keyframe).toBe(true);
    expect(pipeline.decoder_info).toEqual({ w: 0, h: 0, codec: "", accel: "prefer-hardware" });
    expect(pipeline.last_keyframe_request_at).toBe(env.now);
    expect(FakeDecoder.made.every((d) => d.state === "closed")).toBe(true);
  });
});

describe("hydration", () => {
  afterEach(() => vi.useRealTimers());

  it("configures from the cache and decodes its key frame, then retries once after 1,500 ms without a picture", async () => {
    vi.useFakeTimers();
    const answer: MirrorHydration = { config: chunk("config", SPS_A), keyframe: chunk("key", [7], 640, 360, 3) };
    let calls = 0;
    const { pipeline } = make({
      hydrate: async () => {
        calls++;
        return answer;
      },
    });
    const end = pipeline.start_hydration();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().chunks).toEqual([{ type: "key", timestamp: 3, data: [...SPS_A, 7] }]);
    expect(pipeline.awaiting_keyframe).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect(calls).toBe(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toBe(2);
    end();
  });

  it("stops when its effect is left while the answer is on its way", async () => {
    let answer!: (h: MirrorHydration) => void;
    const { pipeline } = make({ hydrate: () => new Promise((r) => (answer = r)) });
    const end = pipeline.start_hydration();
    end();
    answer({ config: chunk("config", SPS_A), keyframe: null });
    await flush();
    expect(FakeDecoder.made).toHaveLength(0);
    expect(pipeline.config_bytes).toBeNull();
  });
});
