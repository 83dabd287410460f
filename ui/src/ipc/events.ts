// The eight events the page follows; each resolves with the function that ends its subscription.
import { listen } from "../bridge";
import type {
  AppStateSnapshot,
  DesktopToast,
  InputDiagnosticsEvent,
  MirrorAudioChunk,
  MirrorJpegFrame,
  MirrorVideoChunk,
  TransfersEvent,
} from "../state/types";

type Unlisten = Promise<() => void>;

export const on_state_updated = (handler: (state: AppStateSnapshot) => void): Unlisten =>
  listen("state-updated", handler);
export const on_input_diagnostics_updated = (handler: (event: InputDiagnosticsEvent) => void): Unlisten =>
  listen("input-diagnostics-updated", handler);
export const on_transfers_updated = (handler: (event: TransfersEvent) => void): Unlisten =>
  listen("transfers-updated", handler);
export const on_transfer_error = (handler: (message: string) => void): Unlisten => listen("transfer-error", handler);
export const on_desktop_toast = (handler: (toast: DesktopToast) => void): Unlisten => listen("desktop-toast", handler);
export const on_mirror_frame = (handler: (frame: MirrorJpegFrame) => void): Unlisten => listen("mirror-frame", handler);
export const on_mirror_video_chunk = (handler: (chunk: MirrorVideoChunk) => void): Unlisten =>
  listen("mirror-video-chunk", handler);
export const on_mirror_audio_chunk = (handler: (chunk: MirrorAudioChunk) => void): Unlisten =>
  listen("mirror-audio-chunk", handler);

// Holds a component's subscriptions: one that completes after the component is gone is ended at once.
export class Subscriptions {
  private ends: Array<() => void> = [];
  private disposed = false;

  add(pending: Unlisten): void {
    pending.then(
      (end) => (this.disposed ? end() : this.ends.push(end)),
      () => {},
    );
  }

  dispose(): void {
    this.disposed = true;
    for (const end of this.ends.splice(0)) end();
  }
}
