// The tools column beside the stage: open a web address on the phone, its camera, its media keys, and the
// macro pad whose buttons the phone shows.
import { Camera, ExternalLink, Volume2, VolumeX, X } from "lucide-react";
import { useState } from "react";
import { direct_key_action, open_url_on_phone, request_camera_scan, save_custom_macros } from "../ipc/commands";
import { error_text } from "../shell/errors";
import type { AppStateSnapshot, CustomMacro } from "../state/types";
import { macro_chip_keys, parse_macro_keys } from "./macros";

interface ToolsProps {
  state: AppStateSnapshot;
  setState(state: AppStateSnapshot): void;
  showToast(message: string, how?: "error"): void;
}

const NOTE = { fontSize: 12, color: "var(--muted)", marginTop: 0 } as const;

export function MirrorTools(props: ToolsProps) {
  const connected = props.state.connectedDevices.length > 0;
  const fail = (error: unknown) => props.showToast(error_text(error), "error");
  const media = (action: string) => () => direct_key_action(action).catch(fail);
  const camera = () =>
    request_camera_scan().then(
      () => props.showToast("Đã mở Camera trên điện thoại — hãy chụp ảnh để gửi về PC!"),
      fail,
    );
  return (
    <div className="mirror-tools-col">
      <div className="card" style={{ padding: "14px 16px" }}>
        <h2 style={{ margin: 0, fontSize: 19 }}>Phản chiếu H.264 60fps & Tiện ích liền mạch</h2>
        <div className="subtitle" style={{ marginTop: 4 }}>
          Kênh Video TLS riêng biệt (Port 45873) giải mã GPU/SW tự thích nghi — mượt 60fps, tự xoay ngang/dọc, chuyển
          tab vẫn giữ luồng live.
        </div>
      </div>
      <QuickHandoffCard {...props} connected={connected} />
      <div className="card">
        <h3>
          <Camera size={16} /> Scan / Chụp ảnh từ điện thoại thẳng vào PC
        </h3>
        <p style={NOTE}>
          Mở nhanh Camera điện thoại để chụp tài liệu hoặc ảnh → tự động gửi về PC & sẵn sàng bấm{" "}
          <span className="kbd">Ctrl + V</span> vào Word, Zalo, Paint!
        </p>
        <button className="btn btn-primary" disabled={!connected} onClick={camera}>
          <Camera size={15} /> Chụp ảnh từ điện thoại → Clipboard PC
        </button>
      </div>
      <div className="card">
        <h3>
          <Volume2 size={16} /> Điều khiển Âm lượng & Media trên điện thoại
        </h3>
        <div className="toolbar">
          <button className="btn" disabled={!connected} onClick={media("volume_down")}>
            <VolumeX size={14} /> Giảm âm lượng
          </button>
          <button className="btn" disabled={!connected} onClick={media("media_play_pause")}>
            ⏯ Phát / Tạm dừng
          </button>
          <button className="btn" disabled={!connected} onClick={media("volume_up")}>
            <Volume2 size={14} /> Tăng âm lượng
          </button>
        </div>
      </div>
      <MacroPad {...props} />
    </div>
  );
}

export function QuickHandoffCard(props: ToolsProps & { connected: boolean }) {
  const [handoff_text, setHandoffText] = useState("");
  const usable = props.connected && handoff_text.trim() !== "";
  const send = () => {
    if (!usable) return;
    open_url_on_phone(handoff_text).then(
      () => {
        setHandoffText("");
        props.showToast("Đã gửi mở trang web trên điện thoại");
      },
      (error) => props.showToast(error_text(error), "error"),
    );
  };
  return (
    <div className="card">
      <h3>
        <ExternalLink size={16} /> Quick Handoff — Mở liên kết trên điện thoại
      </h3>
      <p style={NOTE}>
        Dán đường dẫn trang web đang đọc trên PC để mở ngay trên trình duyệt điện thoại (và ngược lại từ app Android):
      </p>
      <div className="toolbar">
        <input
          className="input"
          style={{ flex: 1 }}
          disabled={!props.connected}
          placeholder="https://example.com/bai-viet..."
          value={handoff_text}
          onChange={(e) => setHandoffText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) send();
          }}
        />
        <button className="btn btn-primary" disabled={!usable} onClick={send}>
          Mở trên ĐT
        </button>
      </div>
    </div>
  );
}

export function MacroPad(props: ToolsProps) {
  const macros = props.state.customMacros;
  const [macro_icon, setMacroIcon] = useState("🚀");
  const [macro_label, setMacroLabel] = useState("");
  const [macro_keys, setMacroKeys] = useState("");
  const [macro_color, setMacroColor] = useState("#3b82f6");
  const [macro_error, setMacroError] = useState<string | null>(null);
  const [macro_busy, setMacroBusy] = useState(false);

  const add = async () => {
    const parsed = parse_macro_keys(macro_keys);
    if (!parsed.keys) {
      setMacroError("Tổ hợp phím không hợp lệ.");
      return;
    }
    if (parsed.invalid) {
      setMacroError(`Phím chưa hỗ trợ: ${parsed.invalid.join(", ")}`);
      return;
    }
    setMacroError(null);
    setMacroBusy(true);
    const macro: CustomMacro = {
      id: `custom_${Date.now()}`,
      label: macro_label.trim(),
      icon: macro_icon.trim() || "⚡",
      color: macro_color,
      keys: parsed.keys,
    };
    try {
      props.setState(await save_custom_macros([...macros, macro]));
      setMacroLabel("");
      setMacroKeys("");
      props.showToast(`Đã thêm nút "${macro.label}" & đồng bộ sang Android!`);
    } catch (error) {
      props.showToast(error_text(error), "error");
    } finally {
      setMacroBusy(false);
    }
  };
  const remove = async (macro: CustomMacro) => {
    setMacroBusy(true);
    try {
      props.setState(await save_custom_macros(macros.filter((m) => m.id !== macro.id)));
      props.showToast(`Đã xóa macro "${macro.label}"`);
    } catch (error) {
      props.showToast(error_text(error), "error");
    } finally {
      setMacroBusy(false);
    }
  };

  return (
    <div className="card">
      <h3>🎛️Macro Pad (Tùy biến & Đồng bộ sang Android)</h3>
      <p style={NOTE}>
        Tạo nút phím tắt tùy thích (VS Code, OBS, Figma, Photoshop...) — hỗ trợ cả phím đặc biệt (
        <span className="mono">ctrl++</span>, <span className="mono">ctrl+-</span>,{" "}
        <span className="mono">ctrl+/</span>, <span className="mono">prtsc</span>).
      </p>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 6, marginBottom: 10 }}>
        {macros.map((macro) => (
          <span
            key={macro.id}
            className="macro-chip"
            style={{
              display: "inline-flex",
              alignItems: "center",
              gap: 6,
              padding: "5px 9px",
              borderRadius: 8,
              background: "var(--panel-2)",
              border: `1px solid ${macro.color}`,
              fontSize: 12,
            }}
          >
            <span>
              {macro.icon} <b>{macro.label}</b>{" "}
              <span className="mono" style={{ fontSize: 10, color: "var(--muted)" }}>
                {macro_chip_keys(macro.keys)}
              </span>
            </span>
            <button
              className="btn btn-icon"
              style={{ padding: 2 }}
              title="Xóa nút Macro"
              disabled={macro_busy}
              onClick={() => void remove(macro)}
            >
              <X size={11} />
            </button>
          </span>
        ))}
      </div>
      <div className="toolbar">
        <input
          className="input"
          style={{ maxWidth: 52, textAlign: "center" }}
          maxLength={4}
          title="Icon / Emoji"
          value={macro_icon}
          onChange={(e) => setMacroIcon(e.target.value)}
        />
        <input
          className="input"
          style={{ flex: 1, minWidth: 110 }}
          maxLength={24}
          placeholder="Tên nút (vd: Build App)"
          value={macro_label}
          onChange={(e) => setMacroLabel(e.target.value)}
        />
        <input
          className="input"
          style={{ flex: 1, minWidth: 120 }}
          maxLength={48}
          placeholder="Phím (vd: ctrl+shift+b)"
          value={macro_keys}
          onChange={(e) => {
            setMacroKeys(e.target.value);
            setMacroError(null);
          }}
        />
        <input
          type="color"
          value={macro_color}
          style={{ width: 32, height: 32, border: "none", background: "transparent", cursor: "pointer" }}
          onChange={(e) => setMacroColor(e.target.value)}
        />
        <button
          className="btn btn-primary"
          disabled={macro_busy || macro_label.trim() === "" || macro_keys.trim() === ""}
          onClick={() => void add()}
        >
          + Thêm nút
        </button>
      </div>
      {macro_error !== null && <div style={{ color: "#fca5a5", fontSize: 12, marginTop: 6 }}>{macro_error}</div>}
    </div>
  );
}
