// The player's React side: the render state the stage shows, the pipeline and the sound as working records,
// the three event subscriptions, hydration, the fps timer, parking while hidden, mute and volume.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { hydrate_mirror_video } from "../ipc/commands";
import { Subscriptions, on_mirror_audio_chunk, on_mirror_frame, on_mirror_video_chunk } from "../ipc/events";
import { MirrorAudioPlayer, audio_context_class } from "./audio";
import { VideoPipeline, type BitmapLike, type ChunkClass, type DecoderClass, type Mode } from "./video_pipeline";

export interface MirrorStats {
  w: number;
  h: number;
  fps: number;
  mode: Mode;
}

export const NO_STATS: MirrorStats = { w: 0, h: 0, fps: 0, mode: "H.264" };

export interface MirrorPlayerView {
  canvas_ref: RefObject<HTMLCanvasElement>;
  has_frame: boolean;
  stats: MirrorStats;
  muted: boolean;
  volume: number;
  audio_playing: boolean;
  toggle_mute(): void;
  set_volume(value: number): void;
}

type Context2D = CanvasRenderingContext2D;

export function useMirrorPlayer(mirroring: boolean, visible: boolean): MirrorPlayerView {
  const [has_frame, setHasFrame] = useState(false);
  const [stats, setStats] = useState<MirrorStats>(NO_STATS);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(0.9);
  const [audio_playing, setAudioPlaying] = useState(false);

  const canvas_ref = useRef<HTMLCanvasElement>(null);
  const canvas_context = useRef<{ canvas: HTMLCanvasElement; context: Context2D } | null>(null);
  const alive = useRef(false);
  const copies = useRef({ mirroring, visible, muted, volume });
  copies.current = { mirroring, visible, muted, volume };
  const is_hidden = () => !copies.current.visible || document.hidden;

  const pipeline = useRef<VideoPipeline | null>(null);
  if (!pipeline.current) {
    pipeline.current = new VideoPipeline({
      decoder_class: () => (globalThis as unknown as { VideoDecoder?: DecoderClass }).VideoDecoder,
      chunk_class: () => (globalThis as unknown as { EncodedVideoChunk?: ChunkClass }).EncodedVideoChunk,
      decode_jpeg: (bytes) =>
        createImageBitmap(new Blob([bytes as BlobPart], { type: "image/jpeg" })) as Promise<BitmapLike>,
      draw: (picture, w, h) => {
        const canvas = canvas_ref.current;
        if (!canvas) return;
        if (canvas.width !== w) canvas.width = w;
        if (canvas.height !== h) canvas.height = h;
        let held = canvas_context.current;
        if (!held || held.canvas !== canvas) {
          const context = canvas.getContext("2d", { alpha: false, desynchronized: true });
          if (!context) return;
          held = canvas_context.current = { canvas, context };
        }
        held.context.drawImage(picture as CanvasImageSource, 0, 0, w, h);
      },
      shown: (w, h, mode) => {
        setHasFrame(true);
        setStats((s) => (s.w === w && s.h === h && s.mode === mode ? s : { ...s, w, h, mode }));
      },
      is_hidden,
      mirroring: () => copies.current.mirroring,
      alive: () => alive.current,
      hydrate: hydrate_mirror_video,
      now: () => Date.now(),
      log: (message, error) => console.error(message, error),
    });
  }
  const audio = useRef<MirrorAudioPlayer | null>(null);
  if (!audio.current) {
    audio.current = new MirrorAudioPlayer({
      context_class: audio_context_class,
      mirroring: () => copies.current.mirroring,
      muted: () => copies.current.muted,
      volume: () => copies.current.volume,
      now: () => Date.now(),
      on_playing: () => setAudioPlaying(true),
    });
  }

  useEffect(() => {
    alive.current = true;
    const video = pipeline.current!;
    const sound = audio.current!;
    const subscriptions = new Subscriptions();
    subscriptions.add(on_mirror_video_chunk((chunk) => alive.current && video.on_video_chunk(chunk)));
    subscriptions.add(on_mirror_frame((frame) => alive.current && video.on_jpeg_frame(frame)));
    subscriptions.add(on_mirror_audio_chunk((chunk) => alive.current && sound.play(chunk)));
    return () => {
      alive.current = false;
      subscriptions.dispose();
      video.reset();
      sound.stop();
    };
  }, []);

  // Mirroring stopped or started (and at mount): everything but mute, volume and the remembered times starts
  // over, so that each session opens on its placeholder whatever came before it. A layout effect runs in the
  // same task as the render that changed the handlers' copy of mirroring, so no chunk is taken in between.
  useLayoutEffect(() => {
    pipeline.current!.reset();
    audio.current!.stop();
    setHasFrame(false);
    setAudioPlaying(false);
    setStats(NO_STATS);
  }, [mirroring]);

  useEffect(() => pipeline.current!.start_hydration(), [mirroring, visible]);

  useEffect(() => {
    const video = pipeline.current!;
    if (!mirroring || !visible) {
      video.frame_counter = 0;
      return;
    }
    const timer = setInterval(() => {
      const fps = video.take_frame_count();
      setStats((s) => (s.fps === fps ? s : { ...s, fps }));
    }, 1000);
    return () => clearInterval(timer);
  }, [mirroring, visible]);

  useEffect(() => {
    if (visible && !document.hidden) pipeline.current!.show_parked_frame();
    const on_visibility = () => {
      if (!document.hidden && copies.current.visible) pipeline.current!.show_parked_frame();
    };
    document.addEventListener("visibilitychange", on_visibility);
    return () => document.removeEventListener("visibilitychange", on_visibility);
  }, [visible]);

  useEffect(() => audio.current!.apply_gain(muted, volume), [muted, volume]);

  const toggle_mute = useCallback(() => {
    setMuted((m) => !m);
    audio.current!.resume_if_suspended();
  }, []);
  const set_volume = useCallback((value: number) => {
    setMuted(false);
    setVolume(value);
  }, []);

  return { canvas_ref, has_frame, stats, muted, volume, audio_playing, toggle_mute, set_volume };
}
