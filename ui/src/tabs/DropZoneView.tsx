import { useEffect, useState } from "react";
import { get_app_state } from "../ipc/commands";
import { Subscriptions, on_state_updated, on_transfers_updated } from "../ipc/events";
import { connection_text, with_file_transfers } from "../state/helpers";
import type { AppStateSnapshot } from "../state/types";

// The drop-zone window keeps a store of its own, fed like the main window's. Its view comes with the
// file-transfer features.
export function DropZoneView() {
  const [state, setState] = useState<AppStateSnapshot | null>(null);
  useEffect(() => {
    let alive = true;
    const subscriptions = new Subscriptions();
    get_app_state().then(
      (snapshot) => alive && setState(snapshot),
      () => {},
    );
    subscriptions.add(on_state_updated((snapshot) => alive && setState(snapshot)));
    subscriptions.add(on_transfers_updated((transfers) => alive && setState((s) => with_file_transfers(s, transfers))));
    return () => {
      alive = false;
      subscriptions.dispose();
    };
  }, []);
  return (
    <div className="start-loading" data-drag-region="">
      {state && (
        <>
          <span className={state.connectedDevices.length > 0 ? "status-dot online" : "status-dot offline"} />
          {connection_text(state)}
        </>
      )}
    </div>
  );
}
