import { CloudUpload, X } from "lucide-react";
import { useEffect, useState } from "react";
import { hide_own_window } from "../bridge";
import { get_app_state } from "../ipc/commands";
import { Subscriptions, on_state_updated, on_transfer_error, on_transfers_updated } from "../ipc/events";
import { type Shown, adopt_key_event, adopt_snapshot, pick_target_device } from "../state/helpers";
import { first_running, row_percent } from "./rules/transfers";

export const DROPZONE_ERROR_MS = 3000;

// The floating drop-zone window: a store of its own, fed by its first load and the events, the newest state
// winning; the whole window drags it around.
export function DropZoneView() {
  const [held, setHeld] = useState<Shown | null>(null);
  const state = held?.state ?? null;
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    let error_timer: ReturnType<typeof setTimeout> | null = null;
    const subscriptions = new Subscriptions();
    get_app_state().then(
      (snapshot) => alive && setHeld((shown) => adopt_snapshot(shown, snapshot)),
      (failure) => console.error("Halvorantis drop zone: get_app_state failed:", failure),
    );
    subscriptions.add(on_state_updated((snapshot) => alive && setHeld((shown) => adopt_snapshot(shown, snapshot))));
    subscriptions.add(
      on_transfers_updated((event) => alive && setHeld((shown) => adopt_key_event(shown, "fileTransfers", event))),
    );
    subscriptions.add(
      on_transfer_error((message) => {
        if (!alive) return;
        setError(message);
        if (error_timer !== null) clearTimeout(error_timer);
        error_timer = setTimeout(() => {
          error_timer = null;
          if (alive) setError(null);
        }, DROPZONE_ERROR_MS);
      }),
    );
    return () => {
      alive = false;
      subscriptions.dispose();
      if (error_timer !== null) clearTimeout(error_timer);
    };
  }, []);

  if (!state) {
    return (
      <div className="dropzone-mini dropzone-waiting" data-drag-region="">
        <span className="muted">Đang kết nối...</span>
      </div>
    );
  }

  const online = state.connectedDevices.length > 0;
  const target = pick_target_device(state);
  const running = first_running(state.fileTransfers);
  const percent = running ? row_percent(running, true) : 0;
  let line: string;
  let title = "";
  if (error !== null) {
    line = error;
    title = error;
  } else if (running) {
    line = `${running.fileName} (${percent}%)`;
    title = running.fileName;
  } else {
    line = online ? "Kéo thả File / Thư mục vào đây" : "Chưa kết nối điện thoại";
  }

  return (
    <div className="dropzone-mini" data-drag-region="">
      <div className="dropzone-head" data-drag-region="">
        <b className="dropzone-brand">
          <span className={online ? "status-dot online" : "status-dot offline"} />
          Halvorantis Drop
        </b>
        <button
          className="btn btn-icon dropzone-hide"
          title="Ẩn vùng thả nổi"
          onClick={() => hide_own_window().catch(() => {})}
        >
          <X size={12} />
        </button>
      </div>
      <div className="dropzone-middle">
        <CloudUpload size={26} color={error !== null ? "#f87171" : "#60a5fa"} />
        <div className={error !== null ? "dropzone-line error truncate" : "dropzone-line truncate"} title={title}>
          {line}
        </div>
      </div>
      {running ? (
        <div className="progress-track">
          <div className="progress-fill" style={{ width: `${percent}%` }} />
        </div>
      ) : (
        <div className="dropzone-foot truncate">
          {target ? `Đích: ${target.deviceName}` : "Mở app Android để kết nối"}
        </div>
      )}
    </div>
  );
}
