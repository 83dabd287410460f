// The phone's sound: signed 16-bit little-endian PCM blocks, interleaved by channel, scheduled back to back
// on one audio clock through a gain stage.
import type { MirrorAudioChunk } from "../state/types";
import { base64_to_bytes } from "./bytes";

// The samples of a block as one array per channel (1 or 2, `channels` clamped); none when it holds no frame.
export function pcm_to_channels(bytes: Uint8Array, channels: number): Float32Array[] | null {
  const count = Math.min(2, Math.max(1, Math.floor(channels) || 1));
  const samples = Math.floor(bytes.length / 2);
  const frames = Math.floor(samples / count);
  if (frames === 0) return null;
  const out = Array.from({ length: count }, () => new Float32Array(frames));
  if (bytes.byteOffset % 2 === 0) {
    const view = new Int16Array(bytes.buffer, bytes.byteOffset, frames * count);
    for (let f = 0; f < frames; f++) for (let c = 0; c < count; c++) out[c][f] = view[f * count + c] / 32768;
  } else {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
    for (let f = 0; f < frames; f++) {
      for (let c = 0; c < count; c++) out[c][f] = view.getInt16((f * count + c) * 2, true) / 32768;
    }
  }
  return out;
}

// Where the next block starts: the cursor, unless it fell behind the clock or runs too far ahead of it.
export function next_play_cursor(cursor: number, now: number): number {
  return cursor < now || cursor > now + 0.18 ? now + 0.03 : cursor;
}

type AudioContextClass = new (options?: AudioContextOptions) => AudioContext;

export function audio_context_class(): AudioContextClass | undefined {
  const w = globalThis as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext;
}

export interface AudioHost {
  context_class(): AudioContextClass | undefined;
  mirroring(): boolean;
  muted(): boolean;
  volume(): number;
  now(): number;
  on_playing(): void;
}

export class MirrorAudioPlayer {
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private play_cursor = 0;
  private last_resume_at = 0;

  constructor(private readonly host: AudioHost) {}

  play(chunk: MirrorAudioChunk): void {
    if (!this.host.mirroring() || this.host.muted()) return;
    try {
      const Context = this.host.context_class();
      if (!Context) return;
      if (!this.context || this.context.state === "closed") {
        try {
          this.context = new Context({ sampleRate: chunk.sampleRate });
        } catch {
          this.context = new Context();
        }
        this.gain = this.context.createGain();
        this.gain.gain.value = this.host.muted() ? 0 : this.host.volume();
        this.gain.connect(this.context.destination);
        this.play_cursor = this.context.currentTime + 0.035;
      }
      const context = this.context;
      if (context.state !== "running") {
        const now = this.host.now();
        if (now - this.last_resume_at > 500) {
          this.last_resume_at = now;
          context.resume().catch(() => {});
        }
        return;
      }
      const data = pcm_to_channels(base64_to_bytes(chunk.base64Pcm), chunk.channels);
      if (!data) return;
      const buffer = context.createBuffer(data.length, data[0].length, chunk.sampleRate);
      data.forEach((samples, c) => buffer.getChannelData(c).set(samples));
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(this.gain ?? context.destination);
      this.play_cursor = next_play_cursor(this.play_cursor, context.currentTime);
      source.start(this.play_cursor);
      this.play_cursor += buffer.duration;
      this.host.on_playing();
    } catch {
      // A block that cannot be played is lost.
    }
  }

  apply_gain(muted: boolean, volume: number): void {
    if (this.gain) this.gain.gain.value = muted ? 0 : volume;
  }

  resume_if_suspended(): void {
    if (this.context?.state === "suspended") this.context.resume().catch(() => {});
  }

  stop(): void {
    this.play_cursor = 0;
    const context = this.context;
    this.context = null;
    this.gain = null;
    context?.close().catch(() => {});
  }
}
