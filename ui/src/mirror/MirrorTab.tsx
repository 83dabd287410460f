// The mirror tab: the stage around the player's canvas on the left, the tools column on the right.
import { Cast, EyeOff, Play, Square, TriangleAlert, Volume2, VolumeX } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { direct_key_action, direct_text_input, send_mirror_swipe, send_mirror_tap, set_mirror_active } from "../ipc/commands";
import { error_text } from "../shell/errors";
import { pick_target_device } from "../state/helpers";
import type { AppStateSnapshot } from "../state/types";
import "./mirror.css";
import { useMirrorPlayer } from "./MirrorPlayer";
import { MirrorTools } from "./MirrorTools";
import {
  WHEEL_GAP_MS,
  fit_mirror_box,
  mirror_key_to_action,
  next_viewport_size,
  normalise_point,
  press_to_touch,
  wheel_to_swipe,
  type Size,
  type Touch,
} from "./stage_logic";

export interface MirrorTabProps {
  state: AppStateSnapshot;
  setState(state: AppStateSnapshot): void;
  showToast(message: string, how?: "error"): void;
  visible: boolean;
}

const CANVAS_TITLE = "Chạm • Giữ lâu (Long-Press) • Cuộn chuột • Chuột phải = Back • Gõ phím trực tiếp";
const TOGGLE_BUSY_MS = 600;

export function MirrorTab(props: MirrorTabProps) {
  const { state, setState, showToast, visible } = props;
  const mirroring = state.mirrorActive;
  const connected = state.connectedDevices.length > 0;
  const target = pick_target_device(state);
  const content_visible = state.mirrorContentVisible !== false;

  const player = useMirrorPlayer(mirroring, visible);
  const { stats, has_frame } = player;
  const landscape = stats.w > stats.h && stats.h > 0;

  const copies = useRef({ connected, mirroring, content_visible });
  copies.current = { connected, mirroring, content_visible };

  const fail = useCallback((error: unknown) => showToast(error_text(error), "error"), [showToast]);
  const send_touch = useCallback(
    (touch: Touch) => {
      const sent =
        touch.kind === "tap"
          ? send_mirror_tap(touch.x, touch.y, touch.durationMs)
          : send_mirror_swipe(touch.startX, touch.startY, touch.endX, touch.endY);
      sent.catch(fail);
    },
    [fail],
  );

  // Start and stop.
  const [toggle_busy, setToggleBusy] = useState(false);
  const busy_ref = useRef(false);
  const busy_timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const set_busy = useCallback((busy: boolean) => {
    busy_ref.current = busy;
    setToggleBusy(busy);
  }, []);
  useEffect(() => {
    if (mirroring) set_busy(false);
  }, [mirroring, set_busy]);
  useEffect(() => () => clearTimeout(busy_timer.current ?? undefined), []);
  const toggle_mirroring = useCallback(() => {
    if (!copies.current.connected || busy_ref.current) return;
    const active = !copies.current.mirroring;
    set_busy(true);
    set_mirror_active(active)
      .then(
        (snapshot) => {
          setState(snapshot);
          showToast(
            active ? "Đã gửi yêu cầu Phản chiếu H.264 — hãy xác nhận trên điện thoại!" : "Đã dừng phản chiếu màn hình",
          );
        },
        fail,
      )
      .finally(() => {
        clearTimeout(busy_timer.current ?? undefined);
        busy_timer.current = setTimeout(() => set_busy(false), TOGGLE_BUSY_MS);
      });
  }, [fail, setState, showToast, set_busy]);

  // The viewport's size, measured while the tab is shown.
  const viewport_ref = useRef<HTMLDivElement>(null);
  const [viewport_size, setViewportSize] = useState<Size>({ w: 460, h: 780 });
  useLayoutEffect(() => {
    const box = viewport_ref.current;
    if (!visible || !box) return;
    const measure = () => {
      const rect = box.getBoundingClientRect();
      setViewportSize((old) => next_viewport_size(old, { w: rect.width, h: rect.height }));
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [visible]);
  const frame_size = fit_mirror_box(viewport_size, stats);

  // Touch input on the canvas.
  const press = useRef<{ x: number; y: number; pointerId: number; downAt: number } | null>(null);
  const last_wheel_at = useRef(0);
  const canvas_ref = player.canvas_ref;

  const on_pointer_down = (e: PointerEvent<HTMLCanvasElement>) => {
    if (!copies.current.connected || !copies.current.content_visible) return;
    e.preventDefault();
    const canvas = e.currentTarget;
    canvas.focus({ preventScroll: true });
    if (e.button === 2) {
      direct_key_action("android_back").catch(fail);
      return;
    }
    if (e.button !== 0) return;
    try {
      canvas.setPointerCapture(e.pointerId);
    } catch {
      // a pointer the page no longer knows
    }
    const point = normalise_point(canvas.getBoundingClientRect(), e.clientX, e.clientY);
    if (point) press.current = { ...point, pointerId: e.pointerId, downAt: performance.now() };
  };
  const on_pointer_up = (e: PointerEvent<HTMLCanvasElement>) => {
    const held = press.current;
    if (!held || held.pointerId !== e.pointerId) return;
    press.current = null;
    const canvas = e.currentTarget;
    try {
      canvas.releasePointerCapture(e.pointerId);
    } catch {
      // already released
    }
    if (!copies.current.content_visible) return;
    const point = normalise_point(canvas.getBoundingClientRect(), e.clientX, e.clientY);
    if (point) send_touch(press_to_touch(held, point, performance.now()));
  };
  const on_pointer_cancel = (e: PointerEvent<HTMLCanvasElement>) => {
    if (press.current?.pointerId === e.pointerId) press.current = null;
  };
  const on_key_down = (e: KeyboardEvent<HTMLCanvasElement>) => {
    const c = copies.current;
    if (!c.connected || !c.mirroring || !c.content_visible) return;
    const send = mirror_key_to_action({
      key: e.key,
      ctrlKey: e.ctrlKey,
      metaKey: e.metaKey,
      altKey: e.altKey,
      isComposing: e.nativeEvent.isComposing || e.key === "Process",
    });
    if (!send) return;
    e.preventDefault();
    (send.kind === "action" ? direct_key_action(send.action) : direct_text_input(send.text)).catch(fail);
  };
  useEffect(() => {
    const canvas = canvas_ref.current;
    if (!canvas) return;
    const on_wheel = (e: WheelEvent) => {
      const c = copies.current;
      if (!c.connected || !c.mirroring || !c.content_visible) return;
      e.preventDefault();
      const now = performance.now();
      if (now - last_wheel_at.current < WHEEL_GAP_MS) return;
      last_wheel_at.current = now;
      const point = normalise_point(canvas.getBoundingClientRect(), e.clientX, e.clientY);
      if (point) send_touch(wheel_to_swipe(point, e.deltaY));
    };
    canvas.addEventListener("wheel", on_wheel, { passive: false });
    return () => canvas.removeEventListener("wheel", on_wheel);
  }, [canvas_ref, send_touch]);

  const show_canvas = mirroring && has_frame;
  const nav_key = (action: string) => () => direct_key_action(action).catch(fail);
  const start_label = toggle_busy ? "Đang gửi..." : mirroring ? "Dừng phản chiếu" : "Bắt đầu phản chiếu";

  return (
    <div
      className={landscape ? "mirror-workspace landscape" : "mirror-workspace"}
      style={{ display: visible ? undefined : "none" }}
    >
      <div className="card mirror-stage-card">
        <div className="mirror-stage-head">
          <h3 className="mirror-stage-title">
            <Cast size={15} /> Màn hình điện thoại
          </h3>
          <button
            className={mirroring ? "btn btn-danger" : "btn btn-primary"}
            style={{ padding: "5px 10px", fontSize: 12, flexShrink: 0 }}
            disabled={!connected || toggle_busy}
            onClick={toggle_mirroring}
          >
            {mirroring ? <Square size={12} /> : <Play size={12} />}
            {start_label}
          </button>
        </div>
        {mirroring && stats.w > 0 && (
          <div className="mirror-status-bar">
            <span className="badge mirror-stats-badge">
              {`${stats.mode} • ${stats.w}×${stats.h} • ${stats.fps} FPS`}
            </span>
            {!content_visible && (
              <span className="badge" style={{ background: "rgba(245,158,11,0.2)", color: "#fbbf24", fontSize: 11 }}>
                Ứng dụng đang ẩn
              </span>
            )}
          </div>
        )}
        {connected && target?.accessibilityReady === false && (
          <div className="mirror-acc-warn">
            <TriangleAlert size={14} color="#fbbf24" style={{ flexShrink: 0 }} />
            <span>
              Chưa bật quyền <b>Trợ năng (Accessibility)</b> trên Android — chỉ xem được màn hình, chưa chạm/vuốt điều
              khiển được. Hãy bật trong tab <b>Điều khiển</b> trên điện thoại.
            </span>
          </div>
        )}
        <div className="mirror-viewport" ref={viewport_ref}>
          <div className="mirror-phone-frame" style={{ width: frame_size.w, height: frame_size.h }}>
            <canvas
              ref={canvas_ref}
              className="mirror-canvas"
              tabIndex={0}
              title={CANVAS_TITLE}
              style={{
                width: "100%",
                height: "100%",
                display: show_canvas ? "block" : "none",
                cursor: content_visible ? "pointer" : "not-allowed",
                touchAction: "none",
              }}
              onPointerDown={on_pointer_down}
              onPointerUp={on_pointer_up}
              onPointerCancel={on_pointer_cancel}
              onKeyDown={on_key_down}
              onContextMenu={(e) => e.preventDefault()}
            />
            {show_canvas && !content_visible && (
              <div className="mirror-hidden-curtain">
                <EyeOff size={28} color="#fbbf24" />
                <div style={{ fontWeight: 600, color: "#fde68a", fontSize: 13 }}>
                  Ứng dụng đang chia sẻ tạm ẩn trên điện thoại
                </div>
                <div style={{ fontSize: 11.5, color: "#cbd5e1", lineHeight: 1.45 }}>
                  Đã tự động khóa thao tác chạm/gõ để tránh bấm nhầm sang ứng dụng khác. Hãy mở lại ứng dụng đó trên
                  điện thoại để tiếp tục.
                </div>
              </div>
            )}
            {!show_canvas && (
              <div className="mirror-placeholder">
                <Cast size={34} color="#60a5fa" />
                <div className="mirror-placeholder-note">
                  {mirroring
                    ? "Đang khởi tạo luồng H.264 60fps từ điện thoại..."
                    : "Hiển thị & điều khiển trực tiếp toàn màn hình hoặc riêng 1 ứng dụng (Android 14+) ở 60fps cùng loa PC."}
                </div>
                {!mirroring && (
                  <button className="btn btn-primary" disabled={!connected || toggle_busy} onClick={toggle_mirroring}>
                    <Play size={14} /> Bắt đầu phản chiếu ngay
                  </button>
                )}
              </div>
            )}
          </div>
        </div>
        <div className="mirror-stage-foot">
          <div className="toolbar" style={{ gap: 6 }}>
            {(
              [
                ["◀ Back", "android_back"],
                ["● Home", "android_home"],
                ["■ Recents", "android_recents"],
              ] as const
            ).map(([label, action]) => (
              <button
                key={action}
                className="btn"
                style={{ padding: "5px 10px", fontSize: 12 }}
                disabled={!connected}
                onClick={nav_key(action)}
              >
                {label}
              </button>
            ))}
          </div>
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <button
              className="btn btn-icon mirror-mute"
              style={{ padding: "5px 8px" }}
              title={
                player.muted ? "Bật lại âm thanh điện thoại trên loa PC" : "Tắt tiếng âm thanh điện thoại trên loa PC"
              }
              onClick={player.toggle_mute}
            >
              {player.muted ? <VolumeX size={14} color="#f87171" /> : <Volume2 size={14} color="#4ade80" />}
              <span style={{ fontSize: 11 }}>
                {player.muted ? "Tắt tiếng" : player.audio_playing ? "Loa PC" : "Âm thanh"}
              </span>
            </button>
            <input
              className="mirror-volume"
              type="range"
              min={0}
              max={1}
              step={0.05}
              value={player.muted ? 0 : player.volume}
              style={{ width: 82, accentColor: "#22c55e" }}
              onChange={(e) => player.set_volume(Number(e.target.value))}
            />
          </div>
        </div>
      </div>
      <MirrorTools state={state} setState={setState} showToast={showToast} />
    </div>
  );
}
