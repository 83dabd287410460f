// The picture side of the player, apart from React: H.264 chunks through a WebCodecs decoder, JPEG pictures
// through image bitmaps, one canvas to draw on, the newest frame parked while the player is hidden, and the
// decoder hydrated from the core's cached configuration and key frame.
import type { MirrorHydration, MirrorJpegFrame, MirrorVideoChunk } from "../state/types";
import { base64_to_bytes, codec_from_sps, concat_bytes } from "./bytes";

export type Accel = "prefer-hardware" | "no-preference" | "prefer-software";
export type Mode = "H.264" | "H.264 GPU" | "H.264 SW" | "JPEG";

export interface FrameLike {
  displayWidth: number;
  displayHeight: number;
  close(): void;
}

export interface DecoderConfig {
  codec: string;
  optimizeForLatency: boolean;
  hardwareAcceleration: Accel;
}

export interface DecoderLike {
  readonly state: string;
  readonly decodeQueueSize: number;
  configure(config: DecoderConfig): void;
  decode(chunk: unknown): void;
  close(): void;
}

export interface DecoderClass {
  new (init: { output(frame: FrameLike): void; error(error: unknown): void }): DecoderLike;
  isConfigSupported?(config: DecoderConfig): Promise<{ supported?: boolean }>;
}

export type ChunkClass = new (init: { type: "key" | "delta"; timestamp: number; data: Uint8Array }) => unknown;

export interface BitmapLike {
  width: number;
  height: number;
  close(): void;
}

// What the pipeline needs from the page and the component.
export interface PipelineHost {
  decoder_class(): DecoderClass | undefined;
  chunk_class(): ChunkClass | undefined;
  decode_jpeg(bytes: Uint8Array): Promise<BitmapLike>;
  draw(picture: unknown, w: number, h: number): void;
  // A picture was drawn: the stage's has_frame and stats follow.
  shown(w: number, h: number, mode: Mode): void;
  is_hidden(): boolean;
  mirroring(): boolean;
  alive(): boolean;
  hydrate(): Promise<MirrorHydration>;
  now(): number;
  log(message: string, error: unknown): void;
}

interface Parked {
  frame: FrameLike;
  w: number;
  h: number;
  mode: Mode;
}

export const BACKLOG_REQUEST_GAP_MS = 1500;
export const HYDRATE_RETRY_MS = 1500;

export class VideoPipeline {
  decoder: DecoderLike | null = null;
  decoder_info: { w: number; h: number; codec: string; accel: Accel } = {
    w: 0,
    h: 0,
    codec: "",
    accel: "prefer-hardware",
  };
  config_bytes: Uint8Array | null = null;
  pending_keyframe: { bytes: Uint8Array; timestampUs: number } | null = null;
  configure_generation = 0;
  // configure_decoder calls under way; while any is, chunks wait as when no decoder is configured.
  configuring = 0;
  awaiting_keyframe = true;
  force_software = false;
  frame_drawn = false;
  parked_frame: Parked | null = null;
  frame_counter = 0;
  jpeg_busy = false;
  last_keyframe_request_at = 0;

  constructor(private readonly host: PipelineHost) {}

  private request_keyframe(): void {
    this.host.hydrate().catch(() => {});
  }

  private drop_parked(): void {
    const parked = this.parked_frame;
    this.parked_frame = null;
    try {
      parked?.frame.close();
    } catch {
      // already closed
    }
  }

  private close_decoder(): void {
    const decoder = this.decoder;
    this.decoder = null;
    try {
      decoder?.close();
    } catch {
      // already closed
    }
  }

  private show(picture: unknown, w: number, h: number, mode: Mode): void {
    this.host.draw(picture, w, h);
    this.frame_counter++;
    this.frame_drawn = true;
    this.host.shown(w, h, mode);
  }

  async configure_decoder(config: Uint8Array, width: number, height: number, force: boolean): Promise<void> {
    const Decoder = this.host.decoder_class();
    if (!Decoder) return;
    const generation = ++this.configure_generation;
    this.configuring++;
    try {
      const codec = codec_from_sps(config);
      const prefs: Accel[] =
        force || this.force_software ? ["prefer-software"] : ["prefer-hardware", "no-preference", "prefer-software"];
      let choice = prefs[0];
      if (Decoder.isConfigSupported) {
        for (const pref of prefs) {
          let supported = false;
          try {
            supported = Boolean(
              (await Decoder.isConfigSupported({ codec, optimizeForLatency: true, hardwareAcceleration: pref }))
                ?.supported,
            );
          } catch {
            supported = false;
          }
          if (supported) {
            choice = pref;
            break;
          }
        }
      }
      if (generation !== this.configure_generation) return;
      this.drop_parked();
      this.close_decoder();
      const mode: Mode = choice === "prefer-software" ? "H.264 SW" : "H.264 GPU";
      let decoder: DecoderLike;
      try {
        decoder = new Decoder({
          output: (frame) => this.on_frame(frame, width, height, mode),
          error: (error) => this.on_decoder_error(error, width, height),
        });
        decoder.configure({ codec, optimizeForLatency: true, hardwareAcceleration: choice });
      } catch (error) {
        this.host.log("VideoDecoder.configure failed:", error);
        if (!force) {
          this.force_software = true;
          await this.configure_decoder(config, width, height, true);
        }
        return;
      }
      this.decoder = decoder;
      this.decoder_info = { w: width, h: height, codec, accel: choice };
      this.awaiting_keyframe = true;
      const pending = this.pending_keyframe;
      this.pending_keyframe = null;
      const Chunk = this.host.chunk_class();
      if (pending && Chunk && decoder.state === "configured") {
        this.awaiting_keyframe = false;
        try {
          decoder.decode(
            new Chunk({ type: "key", timestamp: pending.timestampUs, data: concat_bytes(config, pending.bytes) }),
          );
        } catch {
          this.awaiting_keyframe = true;
        }
      }
    } finally {
      this.configuring--;
    }
  }

  on_frame(frame: FrameLike, width: number, height: number, mode: Mode): void {
    const w = frame.displayWidth || width;
    const h = frame.displayHeight || height;
    if (this.host.is_hidden() && this.frame_drawn) {
      this.drop_parked();
      this.parked_frame = { frame, w, h, mode };
      return;
    }
    try {
      this.show(frame, w, h, mode);
    } finally {
      frame.close();
    }
  }

  on_decoder_error(error: unknown, width: number, height: number): void {
    this.host.log("WebCodecs VideoDecoder error:", error);
    this.awaiting_keyframe = true;
    if (!this.force_software && this.config_bytes) {
      this.force_software = true;
      void this.configure_decoder(
        this.config_bytes,
        this.decoder_info.w || width,
        this.decoder_info.h || height,
        true,
      );
    }
  }

  // Chunks that come while mirroring is off (a late encoder, a restart on the phone) are dropped: they would
  // build a decoder and draw under the idle placeholder, and the next session would open on that picture.
  on_video_chunk(chunk: MirrorVideoChunk): void {
    const Chunk = this.host.chunk_class();
    if (!this.host.alive() || !this.host.mirroring()) return;
    if (chunk.codec !== "h264" || !this.host.decoder_class() || !Chunk) return;
    const data = base64_to_bytes(chunk.base64Data);
    if (chunk.isConfig) {
      this.config_bytes = data;
      this.pending_keyframe = null;
      const info = this.decoder_info;
      if (
        !this.decoder ||
        this.decoder.state === "closed" ||
        info.w !== chunk.width ||
        info.h !== chunk.height ||
        info.codec !== codec_from_sps(data)
      ) {
        void this.configure_decoder(data, chunk.width, chunk.height, false);
      }
      return;
    }
    const decoder = this.decoder;
    if (!decoder || decoder.state !== "configured" || this.configuring > 0) {
      if (chunk.isKeyframe) this.pending_keyframe = { bytes: data, timestampUs: chunk.timestampUs };
      return;
    }
    if (this.host.is_hidden() && this.force_software) {
      this.awaiting_keyframe = true;
      return;
    }
    if (this.awaiting_keyframe && !chunk.isKeyframe) return;
    if (decoder.decodeQueueSize > 3 && !chunk.isKeyframe) {
      this.awaiting_keyframe = true;
      const now = this.host.now();
      if (now - this.last_keyframe_request_at > BACKLOG_REQUEST_GAP_MS) {
        this.last_keyframe_request_at = now;
        this.request_keyframe();
      }
      return;
    }
    let bytes = data;
    if (chunk.isKeyframe) {
      this.awaiting_keyframe = false;
      if (this.config_bytes) bytes = concat_bytes(this.config_bytes, data);
    }
    try {
      decoder.decode(new Chunk({ type: chunk.isKeyframe ? "key" : "delta", timestamp: chunk.timestampUs, data: bytes }));
    } catch {
      this.awaiting_keyframe = true;
    }
  }

  // One hydration attempt; `left` tells when the effect that started it is gone.
  async hydrate_attempt(left: () => boolean): Promise<void> {
    let cached: MirrorHydration;
    try {
      cached = await this.host.hydrate();
    } catch {
      return;
    }
    if (left() || !this.host.mirroring()) return;
    const config = cached?.config;
    if (!config || config.codec !== "h264") return;
    const config_bytes = this.config_bytes ?? base64_to_bytes(config.base64Data);
    this.config_bytes = config_bytes;
    if (!this.decoder || this.decoder.state === "closed") {
      await this.configure_decoder(config_bytes, config.width, config.height, false);
      if (left() || !this.host.mirroring()) return;
    }
    const key = cached.keyframe;
    const Chunk = this.host.chunk_class();
    const decoder = this.decoder as DecoderLike | null;
    if (key && key.codec === "h264" && !this.frame_drawn && decoder?.state === "configured" && Chunk) {
      try {
        decoder.decode(
          new Chunk({
            type: "key",
            timestamp: key.timestampUs,
            data: concat_bytes(config_bytes, base64_to_bytes(key.base64Data)),
          }),
        );
      } catch {
        // the next live key frame takes over
      }
      this.awaiting_keyframe = true;
    }
  }

  // The hydration effect: one attempt now and, with no picture 1,500 ms later, one more. Returns its end.
  start_hydration(): () => void {
    if (!this.host.mirroring() || (this.config_bytes && this.decoder && this.frame_drawn)) return () => {};
    let left = false;
    const is_left = () => left;
    void this.hydrate_attempt(is_left);
    const retry = setTimeout(() => {
      if (!left && this.host.mirroring() && !this.frame_drawn) void this.hydrate_attempt(is_left);
    }, HYDRATE_RETRY_MS);
    return () => {
      left = true;
      clearTimeout(retry);
    };
  }

  on_jpeg_frame(frame: MirrorJpegFrame): void {
    if (!this.host.alive() || !this.host.mirroring() || this.jpeg_busy || this.host.is_hidden()) return;
    this.jpeg_busy = true;
    let bytes: Uint8Array;
    try {
      bytes = base64_to_bytes(frame.base64Jpeg);
    } catch {
      this.jpeg_busy = false;
      return;
    }
    this.host
      .decode_jpeg(bytes)
      .then(
        (bitmap) => {
          try {
            if (this.host.alive() && this.host.mirroring()) {
              this.host.draw(bitmap, bitmap.width || frame.width, bitmap.height || frame.height);
              this.frame_counter++;
              this.frame_drawn = true;
              // The badge shows the size the phone announced.
              this.host.shown(frame.width, frame.height, "JPEG");
            }
          } finally {
            bitmap.close();
          }
        },
        () => {},
      )
      .finally(() => {
        this.jpeg_busy = false;
      });
  }

  // The page or the tab came back: the parked frame is drawn, and software decoding asks for a key frame.
  show_parked_frame(): void {
    const parked = this.parked_frame;
    this.parked_frame = null;
    if (parked) {
      try {
        this.show(parked.frame, parked.w, parked.h, parked.mode);
      } finally {
        parked.frame.close();
      }
    }
    if (this.host.mirroring() && this.force_software && this.awaiting_keyframe) this.request_keyframe();
  }

  take_frame_count(): number {
    const n = this.frame_counter;
    this.frame_counter = 0;
    return n;
  }

  // Mirroring stopped (or the component goes): everything but the remembered request time starts over.
  reset(): void {
    this.drop_parked();
    this.frame_drawn = false;
    this.config_bytes = null;
    this.pending_keyframe = null;
    this.configure_generation++;
    this.awaiting_keyframe = true;
    this.force_software = false;
    this.decoder_info = { w: 0, h: 0, codec: "", accel: "prefer-hardware" };
    this.close_decoder();
    this.frame_counter = 0;
  }
}
