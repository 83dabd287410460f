import { Battery, LogOut, QrCode, RefreshCw, ShieldCheck, Smartphone, Unplug, Usb, Zap } from "lucide-react";
import { QRCodeSVG } from "qrcode.react";
import { useEffect, useState } from "react";
import {
  cancel_google_sign_in,
  disconnect_device,
  regenerate_pin,
  set_lightweight_tray_mode,
  setup_usb_bridge,
  sign_in_google,
  sign_out_google,
} from "../ipc/commands";
import { error_text } from "../shell/errors";
import { format_clock_time, tick_until } from "../state/helpers";
import type { ConnectedDevice } from "../state/types";
import { account_tag_cut, badge_initial, fingerprint_cut } from "./rules/account";
import { pin_pause_left_secs, pin_pause_text } from "./rules/pairing";
import type { ConnectWork, InlineTabProps } from "./shared";

type Props = InlineTabProps & { work: ConnectWork };

export function ConnectTab({ state, setState, showToast, work }: Props) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const { pairing } = state;

  const new_pin = () =>
    regenerate_pin().then((s) => {
      setState(s);
      showToast("Đã tạo mã PIN mới");
    }, fail);
  const disconnect = (device: ConnectedDevice) =>
    disconnect_device(device.deviceId).then((s) => {
      setState(s);
      showToast(`Đã ngắt kết nối ${device.deviceName}`);
    }, fail);
  const usb = () =>
    setup_usb_bridge().then((s) => {
      setState(s);
      if (s.usbStatus.message) showToast(s.usbStatus.message);
    }, fail);
  const tray = () =>
    set_lightweight_tray_mode(!state.lightweightTrayMode).then((s) => {
      setState(s);
      showToast(
        s.lightweightTrayMode
          ? "Đã bật Siêu nhẹ (thu gọn chỉ tốn ít RAM)"
          : "Đã tắt Siêu nhẹ (giữ sẵn cửa sổ khi thu gọn)",
      );
    }, fail);

  return (
    <>
      <div className="header-row">
        <div>
          <h2>Kết nối thiết bị (Wi-Fi LAN & USB)</h2>
          <div className="subtitle">
            Quét mã QR qua Wi-Fi LAN hoặc cắm cáp USB để truyền file & điều khiển độ trễ siêu thấp.
          </div>
        </div>
        <span className="badge">
          <ShieldCheck size={14} /> TLS 1.3 LAN/USB
        </span>
      </div>
      <div className="grid-2">
        <div className="card">
          <h3>
            <QrCode size={16} /> Quét QR để ghép nối
          </h3>
          <div className="qr-box">
            {pairing.qrPayload ? (
              <QRCodeSVG
                value={pairing.qrPayload}
                size={210}
                level="M"
                marginSize={0}
                bgColor="#ffffff"
                fgColor="#000000"
              />
            ) : (
              <div className="qr-gone">Không còn mã QR</div>
            )}
          </div>
          <div className="pin-display">
            <div>
              <div className="pin-caption">Mã PIN ghép nối</div>
              <div className="pin-code">{pairing.pin || "——————"}</div>
              <PinPauseNote until={pairing.pinPausedUntil} />
            </div>
            <button className="btn" onClick={new_pin}>
              <RefreshCw size={14} /> Đổi PIN
            </button>
          </div>
          <div className="meta-list">
            <div className="meta-row">
              <span>Tên PC</span>
              <span className="mono">{pairing.deviceName}</span>
            </div>
            <div className="meta-row">
              <span>Địa chỉ LAN</span>
              <span className="mono">{`${pairing.ip}:${pairing.controlPort}`}</span>
            </div>
            <div className="meta-row">
              <span>Vân tay TLS</span>
              <span className="mono">{fingerprint_cut(pairing.tlsFingerprint)}</span>
            </div>
          </div>
        </div>
        <div className="column-16">
          <GoogleCard state={state} setState={setState} showToast={showToast} work={work} />
          <div className="card">
            <h3>
              <Smartphone size={16} />
              {` Thiết bị đang kết nối (${state.connectedDevices.length})`}
            </h3>
            {state.connectedDevices.length === 0 ? (
              <div className="empty-state">
                Chưa có điện thoại nào kết nối.
                <br />
                Mở ứng dụng <b>Halvorantis</b> trên Android để tự tìm PC trong LAN, quét QR hoặc kết nối qua cáp USB.
              </div>
            ) : (
              state.connectedDevices.map((device) => (
                <DeviceCard key={device.deviceId} device={device} onDisconnect={() => disconnect(device)} />
              ))
            )}
          </div>
          <div className="card">
            <h3>
              <Usb size={16} /> Cầu kết nối USB tốc độ cao (ADB Reverse)
            </h3>
            <div className="card-line">
              Cắm cáp USB (đã bật USB Debugging) để truyền file tốc độ tối đa và điều khiển chuột độ trễ &lt; 2ms mà
              không cần chung Wi-Fi.
            </div>
            <div className="info-box">
              <div>
                <div>
                  {"Trạng thái: "}
                  {state.usbStatus.bridgeActive ? (
                    <b className="text-ok">Cầu USB đang hoạt động</b>
                  ) : (
                    <b className="text-warn">Chưa kích hoạt</b>
                  )}
                </div>
                <div className="muted">{state.usbStatus.message || "Cắm điện thoại qua USB rồi bấm kích hoạt."}</div>
              </div>
              <button className="btn btn-primary" onClick={usb}>
                <Usb size={14} /> Bật USB ADB
              </button>
            </div>
            <div className="info-box">
              <div>
                <b>
                  <Zap size={13} color="#4ade80" /> Chế độ Khay hệ thống Siêu nhẹ
                </b>
                <div className="muted">
                  Khi bấm X thu gọn xuống khay, tự giải phóng toàn bộ RAM WebView2 (~140 MB) trong khi đồng bộ vẫn chạy
                  nền mượt mà.
                </div>
              </div>
              <button className={state.lightweightTrayMode ? "btn btn-primary" : "btn"} onClick={tray}>
                {state.lightweightTrayMode ? "Đang BẬT" : "Đang TẮT"}
              </button>
            </div>
          </div>
        </div>
      </div>
    </>
  );
}

// While pairing by PIN is paused: how long for, counted down once a second, gone when the pause ends.
function PinPauseNote({ until }: { until: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => (until === null ? undefined : tick_until(until, setNow)), [until]);
  const left = pin_pause_left_secs(until, now);
  if (left === 0) return null;
  return <div className="pin-pause">{pin_pause_text(left)}</div>;
}

function DeviceCard({ device, onDisconnect }: { device: ConnectedDevice; onDisconnect(): void }) {
  const usb = device.transport === "usb";
  return (
    <div className="device-card">
      <div className="device-info">
        <div className="device-title">
          <span className="device-name truncate">{device.deviceName}</span>
          <span className={usb ? "mini-badge usb" : "mini-badge wifi"}>{usb ? "⚡ USB" : "📶 Wi-Fi"}</span>
          {device.screenLocked === true && (
            <span className="mini-badge locked" title="Màn hình điện thoại đang khóa — tạm dừng kéo chuột xuyên biên">
              🔒 Đang khóa
            </span>
          )}
        </div>
        <div className="device-meta">
          {`${device.platform.toUpperCase()} • ${device.remoteAddr} • Kết nối lúc ${format_clock_time(device.connectedAt)}`}
        </div>
        {device.batteryLevel !== null && device.batteryLevel !== undefined && (
          <div className="device-battery">
            <Battery size={13} />
            {` ${device.batteryLevel}%${device.isCharging ? " (Đang sạc)" : ""}`}
          </div>
        )}
      </div>
      <button className="btn btn-danger" onClick={onDisconnect}>
        <Unplug size={14} /> Ngắt
      </button>
    </div>
  );
}

// The identity provider's "G", drawn white.
function GoogleMark() {
  return (
    <svg width="15" height="15" viewBox="0 0 24 24" aria-hidden="true">
      <path
        fill="#ffffff"
        d="M21.35 11.1H12v2.9h5.35c-.25 1.4-1.05 2.6-2.25 3.4v2.8h3.6c2.1-1.95 3.3-4.8 3.3-8.2 0-.65-.05-1.3-.15-1.9zM12 22c3 0 5.5-1 7.35-2.7l-3.6-2.8c-1 .65-2.25 1.05-3.75 1.05-2.9 0-5.35-1.95-6.2-4.6H2.1v2.9A10 10 0 0 0 12 22zM5.8 12.95a6 6 0 0 1 0-3.9V6.15H2.1a10 10 0 0 0 0 9.7l3.7-2.9zM12 5.95c1.6 0 3.05.55 4.2 1.65l3.15-3.15A10 10 0 0 0 2.1 6.15l3.7 2.9C6.65 7.9 9.1 5.95 12 5.95z"
      />
    </svg>
  );
}

export function GoogleCard({
  state,
  setState,
  showToast,
  work,
}: Pick<Props, "state" | "setState" | "showToast" | "work">) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const account = state.googleAccount;

  const sign_in = () => {
    showToast("Đang mở trình duyệt để đăng nhập Google...");
    sign_in_google().then((s) => {
      setState(s);
      if (s.googleAccount) showToast(`Đã đăng nhập ${s.googleAccount.email}`);
    }, fail);
  };
  const cancel = () =>
    cancel_google_sign_in().then((s) => {
      setState(s);
      showToast("Đã hủy đăng nhập Google");
    }, fail);
  const sign_out = () =>
    sign_out_google().then((s) => {
      setState(s);
      showToast("Đã đăng xuất tài khoản Google");
    }, fail);

  return (
    <div className="card">
      <h3>
        <ShieldCheck size={16} /> Đăng nhập Google — Tự nhận diện & Kết nối ngay
      </h3>
      {account ? (
        <div className="google-box">
          <div className="google-who">
            {account.picture && !work.pictureFailed ? (
              <img
                className="google-picture"
                src={account.picture}
                alt={account.name}
                referrerPolicy="no-referrer"
                onError={() => work.setPictureFailed(true)}
              />
            ) : (
              <div className="google-initial">{badge_initial(account.name, account.email)}</div>
            )}
            <div className="google-names">
              <div className="google-name truncate" title={account.name}>
                {account.name}
              </div>
              <div className="google-email truncate" title={account.email}>
                {account.email}
              </div>
            </div>
          </div>
          <div className="google-foot">
            <span className="google-on">● Tự nhận diện BẬT</span>
            <span className="google-tag" title="Mã nhận diện ẩn danh dùng để ghép đôi với điện thoại cùng tài khoản">
              {"Mã: "}
              <span className="mono">{account_tag_cut(account.accountTag)}</span>
            </span>
            <button className="btn" onClick={sign_out}>
              <LogOut size={14} /> Đăng xuất
            </button>
          </div>
        </div>
      ) : (
        <>
          <div className="card-line">
            Đăng nhập chung 1 tài khoản Google trên PC và điện thoại để tự nhận diện & kết nối ngay không cần quét QR
            hay nhập PIN (miễn phí 100%, không qua server trung gian).
          </div>
          <div className="toolbar">
            <button className="btn btn-primary" disabled={state.googleSigningIn} onClick={sign_in}>
              <GoogleMark />
              {state.googleSigningIn ? "Đang chờ xác nhận trên trình duyệt..." : "Đăng nhập bằng Google"}
            </button>
            {state.googleSigningIn && (
              <button className="btn" onClick={cancel}>
                Hủy
              </button>
            )}
          </div>
        </>
      )}
    </div>
  );
}
