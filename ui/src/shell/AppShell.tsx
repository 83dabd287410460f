import { RefreshCw } from "lucide-react";
import { on_link_closed } from "../bridge";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  direct_mouse_button,
  direct_mouse_move,
  direct_mouse_scroll,
  get_app_state,
  ocr_clipboard_image,
  update_input_config,
} from "../ipc/commands";
import {
  Subscriptions,
  on_desktop_toast,
  on_input_diagnostics_updated,
  on_state_updated,
  on_transfer_error,
  on_transfers_updated,
} from "../ipc/events";
import {
  ToastTimer,
  type Shown,
  type ToastHow,
  type ToastMessage,
  adopt_key_event,
  adopt_snapshot,
  sends_ended,
  toast_message,
} from "../state/helpers";
import type { AppStateSnapshot, InputConfig } from "../state/types";
import { BrowserTab } from "../tabs/BrowserTab";
import { ClipPictures } from "../tabs/clip_pictures";
import { ClipboardTab } from "../tabs/ClipboardTab";
import { ConnectTab } from "../tabs/ConnectTab";
import { ControlTab } from "../tabs/ControlTab";
import { FilesTab } from "../tabs/FilesTab";
import { NotificationsTab } from "../tabs/NotificationsTab";
import { MirrorTab } from "../mirror/MirrorTab";
import type { ClipboardWork, ConnectWork, ControlWork } from "../tabs/shared";
import { TouchpadLink } from "../tabs/touchpad";
import { CaptureNotice } from "./CaptureNotice";
import { error_text } from "./errors";
import { LinkLostNotice, without_live_parts } from "./LinkLostNotice";
import { OtpBanner } from "./OtpBanner";
import { Sidebar } from "./Sidebar";
import { UnsavedNotice } from "./UnsavedNotice";
import type { TabKey } from "./tabs";

export const SPEED_DELAY_MS = 150;
const ignore = () => {};

// A ref that makes its element inert (no clicks, no focus, hidden from assistive technology) or not.
const set_inert = (inert: boolean) => (element: HTMLElement | null) => element?.toggleAttribute("inert", inert);

// The toast line; a desktop notification's title and body, a phone's words among them, are shown as text. A
// failure is drawn as one.
function ToastLine({ message }: { message: ToastMessage }) {
  if (typeof message === "string") return <div className="toast">{message}</div>;
  if ("error" in message) return <div className="toast toast-error">{message.error}</div>;
  if ("sending" in message) return <div className="toast">{message.sending}</div>;
  return (
    <div className="toast desktop-toast">
      {message.title && <div className="toast-title">{message.title}</div>}
      {message.body && <div className="toast-body">{message.body}</div>}
    </div>
  );
}

// The main window: its own copy of the state, kept by command results and events, around the open tab.
export function AppShell() {
  const [held, setHeld] = useState<Shown | null>(null);
  const state = held?.state ?? null;
  const [activeTab, setActiveTab] = useState<TabKey>("connect");
  const [startError, setStartError] = useState<string | null>(null);
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const [linkLost, setLinkLost] = useState<string | null>(null);

  const alive = useRef(true);
  const toastTimer = useRef<ToastTimer | null>(null);
  if (!toastTimer.current) toastTimer.current = new ToastTimer((message) => alive.current && setToast(message));
  const stateRef = useRef<AppStateSnapshot | null>(null);
  stateRef.current = state;

  // Working state of the tabs drawn here, kept across tab switches.
  const [clipboardSearch, setClipboardSearch] = useState("");
  const [manualText, setManualText] = useState("");
  const [ocrBusyId, setOcrBusyId] = useState<string | null>(null);
  const picturesRef = useRef<ClipPictures | null>(null);
  picturesRef.current ??= new ClipPictures();
  const pictures = picturesRef.current;
  const [pictureFailed, setPictureFailed] = useState(false);
  const [pendingSpeed, setPendingSpeed] = useState<number | null>(null);
  const speedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [touchpadLine, setTouchpadLine] = useState("");
  const [surface, setSurface] = useState<HTMLElement | null>(null);
  const touchpadRef = useRef<TouchpadLink | null>(null);
  touchpadRef.current ??= new TouchpadLink({
    move: (dx, dy) => direct_mouse_move(dx, dy).catch(ignore),
    button: (button, down) => direct_mouse_button(button, down).catch(ignore),
    scroll: (dx, dy, ctrl) => direct_mouse_scroll(dx, dy, ctrl).catch(ignore),
    request_frame: (run) => requestAnimationFrame(run),
    cancel_frame: (frame) => cancelAnimationFrame(frame),
  });
  const touchpad = touchpadRef.current;
  touchpad.phones = state?.connectedDevices.length ?? 0;

  // A tab opens at its top: whatever the one before was scrolled to, the main column and any column of the
  // new tab's own start at their beginning, before the tab is first drawn.
  const mainRef = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const main = mainRef.current;
    if (!main) return;
    for (const el of [main, ...main.querySelectorAll("*")]) if (el.scrollTop !== 0) el.scrollTop = 0;
  }, [activeTab]);

  // A picture whose item left the history is let go at once, whichever tab is open.
  const history = state?.clipboardHistory;
  useEffect(() => {
    if (history) pictures.keep_only(history.map((item) => item.id));
  }, [history, pictures]);

  const picture = state?.googleAccount?.picture ?? null;
  useEffect(() => setPictureFailed(false), [picture]);

  const adopt = useCallback((snapshot: AppStateSnapshot) => {
    if (alive.current) setHeld((shown) => adopt_snapshot(shown, snapshot));
  }, []);
  const show_toast = useCallback(
    (message: string, how?: ToastHow) => toastTimer.current!.show(toast_message(message, how)),
    [],
  );

  // A send's "Đang gửi..." line goes once the sends it speaks of have ended, so it never stands beside a row
  // that reads sent.
  const transfers = state?.fileTransfers;
  useEffect(() => {
    if (toast === null || typeof toast !== "object" || !("sending" in toast) || !transfers) return;
    if (sends_ended(toast.settled, transfers)) toastTimer.current!.end(toast);
  }, [toast, transfers]);

  const load = useCallback(() => {
    get_app_state().then(adopt, (error) => alive.current && setStartError(error_text(error)));
  }, [adopt]);

  useEffect(() => {
    alive.current = true;
    const subscriptions = new Subscriptions();
    load();
    subscriptions.add(on_state_updated(adopt));
    subscriptions.add(
      on_input_diagnostics_updated(
        (event) => alive.current && setHeld((shown) => adopt_key_event(shown, "inputDiagnostics", event)),
      ),
    );
    subscriptions.add(
      on_transfers_updated((event) => alive.current && setHeld((shown) => adopt_key_event(shown, "fileTransfers", event))),
    );
    subscriptions.add(on_transfer_error((message) => show_toast(`Lỗi truyền file: ${message}`, "error")));
    // What the desktop could not show (no desktop session, no notification server) is shown here.
    subscriptions.add(on_desktop_toast((t) => toastTimer.current!.show(t)));
    const stop_watching_link = on_link_closed((reason) => alive.current && setLinkLost(reason));
    return () => {
      alive.current = false;
      stop_watching_link();
      subscriptions.dispose();
      toastTimer.current!.cancel();
      if (speedTimer.current !== null) clearTimeout(speedTimer.current);
      speedTimer.current = null;
      touchpadRef.current!.cancel_frames();
    };
  }, [adopt, load, show_toast]);

  // The touchpad's wheel: a listener that may keep the page from scrolling, there while "control" is open;
  // it acts only with a phone connected, so without one the wheel scrolls the page. A lost window focus lets
  // go of any button the touchpad holds on the phone.
  useEffect(() => {
    if (activeTab !== "control" || !surface) return;
    const on_wheel = (event: WheelEvent) => {
      if (touchpad.phones === 0) return;
      event.preventDefault();
      touchpad.add_wheel(event.deltaX, event.deltaY, event.ctrlKey);
    };
    const on_blur = () => touchpad.release_all();
    surface.addEventListener("wheel", on_wheel, { passive: false });
    window.addEventListener("blur", on_blur);
    return () => {
      surface.removeEventListener("wheel", on_wheel);
      window.removeEventListener("blur", on_blur);
    };
  }, [activeTab, surface, touchpad]);

  // Merges into the snapshot held now and sends the whole record; the change comes back as "state-updated".
  const patch_input_config = useCallback(
    (patch: Partial<InputConfig>): Promise<void> => {
      const held = stateRef.current;
      if (!held) return Promise.resolve();
      return update_input_config({ ...held.inputConfig, ...patch }).then(ignore, (error) =>
        show_toast(error_text(error), "error"),
      );
    },
    [show_toast],
  );

  // The pointer-speed slider: one timer, so a drag sends the value it rests on, 150 ms after the last move.
  const set_speed = useCallback(
    (speed: number) => {
      setPendingSpeed(speed);
      if (speedTimer.current !== null) clearTimeout(speedTimer.current);
      speedTimer.current = setTimeout(() => {
        speedTimer.current = null;
        patch_input_config({ sensitivity: speed }).then(
          () => alive.current && setPendingSpeed((pending) => (pending === speed ? null : pending)),
        );
      }, SPEED_DELAY_MS);
    },
    [patch_input_config],
  );

  // A scan clears the busy mark only while the mark is still its own, so overlapping scans keep the later one's.
  const run_ocr = useCallback((id: string) => {
    setOcrBusyId(id);
    return ocr_clipboard_image(id).finally(() => alive.current && setOcrBusyId((busy) => (busy === id ? null : busy)));
  }, []);

  const connectWork: ConnectWork = { pictureFailed, setPictureFailed };
  const controlWork: ControlWork = useMemo(
    () => ({
      pendingSpeed,
      setSpeed: set_speed,
      line: touchpadLine,
      setLine: setTouchpadLine,
      touchpad,
      setSurface,
    }),
    [pendingSpeed, set_speed, touchpadLine, touchpad],
  );
  const clipboardWork: ClipboardWork = {
    search: clipboardSearch,
    setSearch: setClipboardSearch,
    manualText,
    setManualText,
    ocrBusyId,
    runOcr: run_ocr,
    pictures,
  };

  // A closed link is for good: before the first snapshot it is all the window shows.
  if (linkLost !== null && !state) {
    return (
      <div className="start-screen link-lost-screen">
        <LinkLostNotice reason={linkLost} />
      </div>
    );
  }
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

  // Once the link has closed the view keeps what it showed, greyed and out of reach, under a banner that says
  // why; only the sidebar's tabs still switch.
  const shown = linkLost === null ? state : without_live_parts(state);
  const tabProps = { state: shown, setState: adopt, showToast: show_toast };
  const inline = { ...tabProps, patchInputConfig: patch_input_config };
  const mirrorOpen = activeTab === "mirror";
  return (
    <div className="app-shell">
      <Sidebar state={shown} activeTab={activeTab} onSelect={setActiveTab} linkLost={linkLost !== null} />
      <main className={mirrorOpen ? "main main-mirror" : "main"} ref={mainRef}>
        {linkLost !== null && <LinkLostNotice reason={linkLost} />}
        <div
          className={linkLost === null ? "main-parts" : "main-parts link-dead"}
          ref={set_inert(linkLost !== null)}
        >
          {(shown.settingsUnsaved || shown.dataFolderRefused) && <UnsavedNotice refused={shown.dataFolderRefused} />}
          {shown.isCapturing && <CaptureNotice setState={adopt} showToast={show_toast} />}
          {activeTab === "connect" && <ConnectTab {...inline} work={connectWork} />}
          {activeTab === "control" && <ControlTab {...inline} work={controlWork} />}
          {activeTab === "files" && <FilesTab {...inline} />}
          {activeTab === "browser" && <BrowserTab {...tabProps} />}
          {activeTab === "notifications" && <NotificationsTab {...tabProps} />}
          {(mirrorOpen || shown.mirrorActive) && <MirrorTab {...tabProps} visible={mirrorOpen} />}
          {activeTab === "clipboard" && <ClipboardTab {...inline} work={clipboardWork} />}
        </div>
        {/* What floats over the foot of the main column, the code's banner under the toast line: neither takes
            room from the page, so nothing under the pointer moves when they come or go. */}
        <div className="float-dock">
          {toast !== null && <ToastLine message={toast} />}
          <div className={linkLost === null ? "float-parts" : "float-parts link-dead"} ref={set_inert(linkLost !== null)}>
            <OtpBanner
              otp={shown.otps[0]}
              clipboardReach={shown.clipboardReach}
              autoPurgeOtp={shown.autoPurgeOtp}
              otpPurgeSecs={shown.otpPurgeSecs}
              showToast={show_toast}
            />
          </div>
        </div>
      </main>
    </div>
  );
}
