import { CloudUpload, Keyboard, Laptop, MousePointer2, Pause, Play, Send, ShieldCheck } from "lucide-react";
import type { KeyboardEvent } from "react";
import {
  direct_key_action,
  direct_text_input,
  relaunch_as_admin,
  set_device_edge,
  toggle_remote_control,
} from "../ipc/commands";
import { error_text } from "../shell/errors";
import { pick_target_device } from "../state/helpers";
import type { ConnectedDevice } from "../state/types";
import type { ControlWork, InlineTabProps } from "./shared";
import { TouchpadSurface } from "./TouchpadSurface";

type Props = InlineTabProps & { work: ControlWork };

const EDGE_SLOTS: Array<[string, string] | null> = [
  null,
  ["top", "Phía trên"],
  null,
  ["left", "Bên trái"],
  ["pc", "Màn hình PC"],
  ["right", "Bên phải"],
  null,
  ["bottom", "Phía dưới"],
  null,
];

const DEVICE_EDGES: Array<[string, string]> = [
  ["default", "Theo mặc định"],
  ["right", "Mép Phải"],
  ["left", "Mép Trái"],
  ["top", "Mép Trên"],
  ["bottom", "Mép Dưới"],
  ["none", "Tắt chạm mép"],
];

const TYPING_MODES: Array<[string, string]> = [
  ["telex", "Telex (Tiếng Việt)"],
  ["vni", "VNI (Tiếng Việt)"],
  ["off", "Tắt (Gõ thô / Tiếng Anh)"],
];

const SHORTCUTS: Array<[string, string]> = [
  ["Chuyển PC ↔ Phone", "Ctrl+Alt+S"],
  ["Thoát khẩn cấp", "Esc × 2"],
  ["Quay lại (Back)", "Chuột phải"],
  ["Về màn hình chính", "Chuột giữa / Win"],
  ["Đa nhiệm (Recents)", "Alt + Tab"],
  ["Phóng to / Thu nhỏ", "Ctrl + Cuộn"],
];

const NO_HOOKS_TITLE = "Chưa cài được bộ bắt chuột & bàn phím của PC nên không thể điều khiển điện thoại bằng chúng";
const DISPLAY_LOST_TITLE = "Màn hình của PC đã đóng nên không thể điều khiển điện thoại bằng chuột & bàn phím của PC";

export function ControlTab({ state, setState, showToast, patchInputConfig, work }: Props) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const config = state.inputConfig;
  const target = pick_target_device(state);
  const phone = target !== null;
  const diagnostics = state.inputDiagnostics;
  const speed = work.pendingSpeed ?? config.sensitivity;
  // Without the input hooks nothing of the PC's can be captured: the button only ever hands control back.
  const no_hooks = !diagnostics.hookInstalled;
  const capture_blocked = no_hooks && !state.isCapturing;
  // Hooks that went with their display were installed: what is missing is the display, not a package.
  const display_lost = no_hooks && diagnostics.displayLost;

  const capture = () => toggle_remote_control().then(setState, fail);
  const device_edge = (device: ConnectedDevice, edge: string) =>
    set_device_edge(device.deviceId, edge).then((s) => {
      setState(s);
      showToast(`Đã gán cạnh cho ${device.deviceName}`);
    }, fail);
  const key = (action: string) => direct_key_action(action).catch(fail);
  const send_line = () => {
    const line = work.line;
    if (!phone || line === "") return;
    direct_text_input(line).then(() => work.setLine(""), fail);
  };
  const on_line_key = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing || !phone) return;
    if (event.key === "Enter") {
      send_line();
    } else if (event.key === "Backspace" && work.line === "") {
      direct_key_action("backspace").catch(() => {});
    }
  };

  return (
    <>
      <div className="header-row">
        <div>
          <h2>Điều khiển Chuột & Bàn phím PC → Android</h2>
          <div className="subtitle">
            Đưa chuột chạm mép màn hình PC để trượt sang điện thoại, hoặc nhấn phím tắt{" "}
            <span className="kbd">Ctrl + Alt + S</span>.
          </div>
        </div>
        <div className="toolbar">
          <button
            className={config.enabled ? "btn btn-primary" : "btn"}
            onClick={() => patchInputConfig({ enabled: !config.enabled })}
          >
            {config.enabled ? <Pause size={14} /> : <Play size={14} />}
            {config.enabled ? "Đang bật điều khiển" : "Đã tắt điều khiển"}
          </button>
          <button
            className="btn"
            disabled={!phone || capture_blocked}
            title={capture_blocked ? (display_lost ? DISPLAY_LOST_TITLE : NO_HOOKS_TITLE) : undefined}
            onClick={capture}
          >
            <MousePointer2 size={14} />
            {state.isCapturing ? "Quay về PC" : "Điều khiển ngay"}
          </button>
        </div>
      </div>

      {display_lost && (
        <div className="capture-banner notice-amber no-hooks-notice">
          <div>
            <b>⚠️ Màn hình của PC đã đóng:</b> phiên X11 mà Halvorantis bắt chuột & bàn phím đã kết thúc (đăng xuất
            hoặc phiên từ xa đã đóng), nên không còn chuyển được chuột & bàn phím PC sang điện thoại:{" "}
            <b>Điều khiển ngay</b>, chạm mép màn hình và phím tắt đều ngưng cho đến khi khởi động lại Halvorantis trong
            một phiên có màn hình. Bạn vẫn điều khiển được điện thoại bằng <b>Bàn di chuột & Gõ trực tiếp</b> ở cuối
            trang này.
          </div>
        </div>
      )}
      {no_hooks && !display_lost && (
        <div className="capture-banner notice-amber no-hooks-notice">
          <div>
            <b>⚠️ Chưa bắt được chuột & bàn phím của PC:</b> Halvorantis chưa cài được bộ bắt chuột & bàn phím (trên
            Linux cần một phiên X11 có XInput 2.2 và XTEST), nên chưa thể chuyển chuột & bàn phím PC sang điện thoại:{" "}
            <b>Điều khiển ngay</b>, chạm mép màn hình và phím tắt đều tạm ngưng. Bạn vẫn điều khiển được điện thoại bằng{" "}
            <b>Bàn di chuột & Gõ trực tiếp</b> ở cuối trang này.
          </div>
        </div>
      )}
      {target?.screenLocked === true && (
        <div className="capture-banner notice-amber-soft">
          <div>
            <b>{`🔒 Điện thoại (${target.deviceName}) đang khóa màn hình:`}</b> Tính năng{" "}
            <b>kéo chuột xuyên thiết bị</b> đã tự động tạm ngưng để không cản trở công việc trên PC và sẽ tự bật lại
            ngay khi bạn mở khóa điện thoại.{" "}
            <i>(Clipboard, Truyền File, Thông báo/OTP & mọi tính năng khác vẫn hoạt động bình thường.)</i>
          </div>
        </div>
      )}
      {target?.accessibilityReady === false && (
        <div className="capture-banner notice-amber">
          <div>
            <b>{`⚠️ Điện thoại (${target.deviceName}) chưa bật quyền Điều khiển (Accessibility):`}</b> Mở app{" "}
            <b>Halvorantis</b> trên Android → tab <b>Điều khiển</b> → bật <b>Quyền Điều khiển Chuột</b> để con trỏ chuột
            và cử chỉ hoạt động.
          </div>
        </div>
      )}
      {target?.imeReady === false && (
        <div className="capture-banner notice-blue">
          <div>
            <b>💡 Gợi ý gõ Tiếng Việt mượt nhất:</b> Bật bàn phím <b>Halvorantis IME</b> trên <b>{target.deviceName}</b>{" "}
            (tab Điều khiển) để gõ văn bản ở mọi ô nhập liệu (kể cả game, trình duyệt, Zalo).
          </div>
        </div>
      )}

      <div className="card diagnostics">
        <div className="diagnostics-line">
          {"Windows Hook: "}
          {diagnostics.hookInstalled ? (
            <b className="text-ok">Đang hoạt động</b>
          ) : display_lost ? (
            <b className="text-bad">Đã ngưng (mất màn hình)</b>
          ) : (
            <b className="text-bad">Chưa khởi tạo</b>
          )}
          {" • Raw Input: "}
          {diagnostics.rawInputReady ? <b className="text-ok">Sẵn sàng</b> : <b className="text-warn">Dự phòng</b>}
          {" • Quyền Windows: "}
          {state.isElevated ? <b className="text-ok">Administrator</b> : <b className="text-plain">Chuẩn</b>}
        </div>
        <div className="diagnostics-side">
          {!state.isElevated && (
            <button
              className="btn btn-icon"
              title="Khởi động lại với quyền Administrator để điều khiển cả Task Manager / cửa sổ Admin (vượt giới hạn UIPI Windows)"
              onClick={() => relaunch_as_admin().catch(fail)}
            >
              <ShieldCheck size={14} />
              {state.uipiBlocked ? "Bị chặn UIPI — Bật Admin" : "Chạy quyền Admin"}
            </button>
          )}
          <span className="mono diagnostics-count">
            {`Đã gửi: ${diagnostics.eventsSent} lệnh${diagnostics.lastEvent ? ` (${diagnostics.lastEvent})` : ""}`}
          </span>
        </div>
      </div>

      <div className="grid-2">
        <div className="card">
          <h3>
            <Laptop size={16} /> Vị trí đặt điện thoại (Edge-Crossing)
          </h3>
          <div className="card-line">
            Chọn cạnh màn hình PC hướng về phía điện thoại để kéo chuột xuyên màn hình tự động:
          </div>
          <div className="edge-grid">
            {EDGE_SLOTS.map((slot, i) =>
              slot === null ? (
                <div key={i} />
              ) : slot[0] === "pc" ? (
                <div key={i} className="edge-pc">
                  {slot[1]}
                </div>
              ) : (
                <button
                  key={i}
                  className={config.edge === slot[0] ? "edge-slot selected" : "edge-slot"}
                  onClick={() => patchInputConfig({ edge: slot[0] })}
                >
                  {slot[1]}
                </button>
              ),
            )}
          </div>
          <div className="column-8">
            <button
              className={config.edge === "none" ? "btn btn-primary btn-wide" : "btn btn-wide"}
              onClick={() => patchInputConfig({ edge: "none" })}
            >
              Chỉ chuyển bằng phím tắt (Tắt chạm mép)
            </button>
            <button
              className={config.edgeDragDrop ? "btn btn-primary btn-wide" : "btn btn-wide"}
              onClick={() => patchInputConfig({ edgeDragDrop: !config.edgeDragDrop })}
            >
              <CloudUpload size={14} />
              {config.edgeDragDrop ? "Kéo thả File xuyên mép: Đang bật" : "Kéo thả File xuyên mép: Đã tắt"}
            </button>
          </div>
          {phone && (
            <div className="multi-device">
              <div className="multi-device-title">Bố trí Đa thiết bị (Multi-Device Hub)</div>
              {state.connectedDevices.map((device) => (
                <div key={device.deviceId} className="multi-device-row">
                  <span className="truncate">{`📱 ${device.deviceName}`}</span>
                  <select
                    className="input edge-select"
                    value={config.deviceEdges[device.deviceId] ?? "default"}
                    onChange={(event) => device_edge(device, event.target.value)}
                  >
                    {DEVICE_EDGES.map(([value, label]) => (
                      <option key={value} value={value}>
                        {label}
                      </option>
                    ))}
                  </select>
                </div>
              ))}
            </div>
          )}
        </div>
        <div className="card column-16">
          <div>
            <h3>
              <MousePointer2 size={16} />
              {` Tốc độ con trỏ chuột: ${speed.toFixed(1)}x`}
            </h3>
            <input
              className="speed-slider"
              type="range"
              min={0.4}
              max={3}
              step={0.1}
              value={speed}
              onChange={(event) => work.setSpeed(Number(event.target.value))}
            />
          </div>
          <div>
            <h3>
              <Keyboard size={16} /> Bộ gõ Tiếng Việt tích hợp (PC → Android)
            </h3>
            <div className="card-line">
              Tích hợp sẵn Telex/VNI ngay trong Halvorantis để gõ tiếng Việt mượt mà sang Android, không xung đột với
              UniKey/EVKey.
            </div>
            <div className="seg-group">
              {TYPING_MODES.map(([value, label]) => (
                <button
                  key={value}
                  className={config.vietnameseMode === value ? "btn btn-primary" : "btn"}
                  onClick={() => patchInputConfig({ vietnameseMode: value })}
                >
                  {label}
                </button>
              ))}
            </div>
          </div>
          <div>
            <h3>Phím tắt & Thao tác nhanh</h3>
            <div className="shortcut-grid">
              {SHORTCUTS.map(([label, keys]) => (
                <div key={label} className="shortcut-item">
                  <span>{label}</span>
                  <span className="kbd">{keys}</span>
                </div>
              ))}
            </div>
          </div>
        </div>
      </div>

      <div className="card touchpad-card">
        <div className="touchpad-controls">
          <h3>
            <MousePointer2 size={16} /> Bàn di chuột & Gõ trực tiếp (Hoạt động cả khi không khóa chuột PC)
          </h3>
          <div className="card-line">
            Di chuột, click trái/phải, cuộn con lăn ngay trong khung bên phải để điều khiển trực tiếp điện thoại:
          </div>
          <div className="nav-keys">
            <button className="btn" disabled={!phone} onClick={() => key("android_back")}>
              ◀ Back
            </button>
            <button className="btn" disabled={!phone} onClick={() => key("android_home")}>
              ● Home
            </button>
            <button className="btn" disabled={!phone} onClick={() => key("android_recents")}>
              ■ Đa nhiệm
            </button>
          </div>
          <div className="touchpad-line">
            <input
              className="input"
              disabled={!phone}
              placeholder="Gõ Tiếng Việt (UniKey/EVKey) rồi nhấn Enter..."
              value={work.line}
              onChange={(event) => work.setLine(event.target.value)}
              onKeyDown={on_line_key}
            />
            <button className="btn btn-primary btn-wide" disabled={!phone || work.line === ""} onClick={send_line}>
              <Send size={14} /> Nhập sang Phone
            </button>
          </div>
        </div>
        <TouchpadSurface phone={phone} work={work} />
      </div>
    </>
  );
}
