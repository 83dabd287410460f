import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { get_app_state, update_input_config } from "../ipc/commands";
import {
  Subscriptions,
  on_input_diagnostics_updated,
  on_state_updated,
  on_transfer_error,
  on_transfers_updated,
} from "../ipc/events";
import { ToastTimer, with_file_transfers, with_input_diagnostics } from "../state/helpers";
import type { AppStateSnapshot, InputConfig } from "../state/types";
import { MirrorTab } from "../mirror/MirrorTab";
import { BrowserTab, NotificationsTab, TabPlaceholder } from "../tabs/placeholders";
import { CaptureNotice } from "./CaptureNotice";
import { error_text } from "./errors";
import { OtpBanner } from "./OtpBanner";
import { Sidebar } from "./Sidebar";
import { TABS, type TabKey } from "./tabs";

// The main window: its own copy of the state, kept by command results and events, around the open tab.
export function AppShell() {
  const [state, setState] = useState<AppStateSnapshot | null>(null);
  const [activeTab, setActiveTab] = useState<TabKey>("connect");
  const [startError, setStartError] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);

  const alive = useRef(true);
  const toastTimer = useRef<ToastTimer | null>(null);
  if (!toastTimer.current) toastTimer.current = new ToastTimer((message) => alive.current && setToast(message));
  const stateRef = useRef<AppStateSnapshot | null>(null);
  stateRef.current = state;

  const adopt = useCallback((snapshot: AppStateSnapshot) => {
    if (alive.current) setState(snapshot);
  }, []);
  const show_toast = useCallback((message: string) => toastTimer.current!.show(message), []);

  const load = useCallback(() => {
    get_app_state().then(adopt, (error) => alive.current && setStartError(error_text(error)));
  }, [adopt]);

  useEffect(() => {
    alive.current = true;
    const subscriptions = new Subscriptions();
    load();
    subscriptions.add(on_state_updated(adopt));
    subscriptions.add(
      on_input_diagnostics_updated((d) => alive.current && setState((s) => with_input_diagnostics(s, d))),
    );
    subscriptions.add(on_transfers_updated((t) => alive.current && setState((s) => with_file_transfers(s, t))));
    subscriptions.add(on_transfer_error((message) => show_toast(`Lỗi truyền file: ${message}`)));
    return () => {
      alive.current = false;
      subscriptions.dispose();
      toastTimer.current!.cancel();
    };
  }, [adopt, load, show_toast]);

  // Merges into the snapshot held now and sends the whole record; the change comes back as "state-updated".
  const patch_input_config = useCallback(
    (patch: Partial<InputConfig>) => {
      const held = stateRef.current;
      if (!held) return;
      update_input_config({ ...held.inputConfig, ...patch }).catch((error) => show_toast(error_text(error)));
    },
    [show_toast],
  );

  if (startError !== null) {
    const retry = () => {
      setStartError(null);
      load();
    };
    return (
      <div className="start-screen">
        <div className="start-error">{`Không thể khởi tạo Halvorantis: ${startError}`}</div>
        <button className="btn btn-primary" onClick={retry}>
          <RefreshCw size={14} /> Thử lại
        </button>
      </div>
    );
  }
  if (!state) return <div className="start-loading">Đang khởi động Halvorantis...</div>;

  const tabProps = { state, setState: adopt, showToast: show_toast };
  const inline = { ...tabProps, patchInputConfig: patch_input_config };
  const mirrorOpen = activeTab === "mirror";
  return (
    <div className="app-shell">
      <Sidebar state={state} activeTab={activeTab} onSelect={setActiveTab} />
      <main className={mirrorOpen ? "main main-mirror" : "main"}>
        <OtpBanner
          otp={state.otps[0]}
          autoPurgeOtp={state.autoPurgeOtp}
          otpPurgeSecs={state.otpPurgeSecs}
          showToast={show_toast}
        />
        {state.isCapturing && <CaptureNotice setState={adopt} showToast={show_toast} />}
        {toast !== null && <div className="toast">{toast}</div>}
        {activeTab === "connect" && <InlineTab tab="connect" {...inline} />}
        {activeTab === "control" && <InlineTab tab="control" {...inline} />}
        {activeTab === "files" && <InlineTab tab="files" {...inline} />}
        {activeTab === "browser" && <BrowserTab {...tabProps} />}
        {activeTab === "notifications" && <NotificationsTab {...tabProps} />}
        {(mirrorOpen || state.mirrorActive) && <MirrorTab {...tabProps} visible={mirrorOpen} />}
        {activeTab === "clipboard" && <InlineTab tab="clipboard" {...inline} />}
      </main>
    </div>
  );
}

// The tabs the shell renders itself read its snapshot, state and helpers; their views come with their features.
interface InlineTabProps {
  tab: TabKey;
  state: AppStateSnapshot;
  setState(state: AppStateSnapshot): void;
  showToast(message: string): void;
  patchInputConfig(patch: Partial<InputConfig>): void;
}

function InlineTab({ tab }: InlineTabProps) {
  return <TabPlaceholder title={TABS.find((t) => t.key === tab)!.title} />;
}
