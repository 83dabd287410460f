import { Bell, Copy, KeyRound, Send, Trash2, X } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import {
  clear_notifications,
  copy_otp_code,
  dismiss_notification,
  reply_notification,
  set_auto_purge_otp,
  set_desktop_notifications_enabled,
} from "../ipc/commands";
import { error_text } from "../shell/errors";
import { copy_text } from "../shell/page_copy";
import { format_clock_time, notifications_subtitle, otp_list_heading, pick_target_device } from "../state/helpers";
import type { PhoneNotification } from "../state/types";
import type { TabProps } from "./shared";

export function NotificationsTab({ state, setState, showToast }: TabProps) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const target = pick_target_device(state);
  const phone = target !== null;

  const drop_draft = (key: string) =>
    setDrafts((d) => {
      const { [key]: _, ...rest } = d;
      return rest;
    });
  const purge_switch = () =>
    set_auto_purge_otp(!state.autoPurgeOtp).then((s) => {
      setState(s);
      showToast(s.autoPurgeOtp ? `Đã bật tự hủy OTP sau ${s.otpPurgeSecs}s` : "Đã tắt tự hủy OTP tự động");
    }, fail);
  const toast_switch = () =>
    set_desktop_notifications_enabled(!state.desktopNotificationsEnabled).then((s) => {
      setState(s);
      showToast(
        s.desktopNotificationsEnabled ? "Đã bật thông báo gốc Windows (Toast)" : "Đã tắt thông báo gốc Windows",
      );
    }, fail);
  const clear = () =>
    clear_notifications().then((s) => {
      setState(s);
      setDrafts({});
      showToast("Đã xóa danh sách thông báo");
    }, fail);
  const dismiss = (key: string) =>
    dismiss_notification(key).then((s) => {
      setState(s);
      drop_draft(key);
    }, fail);
  const reply = (n: PhoneNotification) => {
    const text = (drafts[n.key] ?? "").trim();
    if (!phone || text === "") return;
    reply_notification(n.key, text).then(() => {
      drop_draft(n.key);
      showToast(`Đã gửi phản hồi qua ${n.appName}`);
    }, fail);
  };

  return (
    <>
      <div className="header-row">
        <div>
          <h2>Thông báo & Bắt mã OTP tự động</h2>
          <div className="subtitle">{notifications_subtitle(state.clipboardReach)}</div>
        </div>
        <div className="toolbar">
          <button className={state.autoPurgeOtp ? "btn btn-primary" : "btn"} onClick={purge_switch}>
            <KeyRound size={14} />
            {state.autoPurgeOtp ? ` Tự hủy OTP: ${state.otpPurgeSecs}s` : " Tự hủy OTP: Tắt"}
          </button>
          <button className={state.desktopNotificationsEnabled ? "btn btn-primary" : "btn"} onClick={toast_switch}>
            <Bell size={14} />
            {state.desktopNotificationsEnabled ? " Windows Toast: Bật" : " Windows Toast: Tắt"}
          </button>
          <button className="btn btn-danger" onClick={clear}>
            <Trash2 size={14} /> Dọn thông báo
          </button>
        </div>
      </div>

      {target?.notificationReady === false && (
        <div className="capture-banner notice-amber">
          <div>
            <b>⚠️ Điện thoại chưa bật quyền đọc Thông báo (Notification Access):</b> Mở app <b>Halvorantis</b> trên
            Android → tab <b>Tiện ích</b> → bấm <b>Bật quyền Thông báo & OTP</b>.
          </div>
        </div>
      )}

      {state.otps.length > 0 && (
        <div className="card">
          <h3>
            <KeyRound size={16} color="#fbbf24" />
            {otp_list_heading(state.otps, state.clipboardReach)}
          </h3>
          <div className="otp-list">
            {state.otps.map((otp) => (
              <div key={`${otp.code}-${otp.receivedAt || otp.timestamp}`} className="device-card otp-row">
                <div>
                  <div className="otp-head">
                    <span className="pin-code otp-row-code">{otp.code}</span>
                    <span className="otp-meta">{`${otp.sender} • ${format_clock_time(otp.timestamp)}`}</span>
                  </div>
                  <div className="otp-message">{otp.message}</div>
                </div>
                {/* A copy that cannot happen is not offered; the heading line says why. */}
                {state.clipboardReach !== "unreachable" && (
                  <button
                    className="btn btn-primary"
                    onClick={() =>
                      copy_text(state.clipboardReach, otp.code, () => copy_otp_code(otp.code)).then(
                        () => showToast(`Đã copy mã OTP ${otp.code}`),
                        fail,
                      )
                    }
                  >
                    <Copy size={14} /> Copy OTP
                  </button>
                )}
              </div>
            ))}
          </div>
        </div>
      )}

      <div className="card">
        <h3>
          <Bell size={16} />
          {` Thông báo trên điện thoại (${state.notifications.length})`}
        </h3>
        {state.notifications.length === 0 ? (
          <div className="empty-state">
            Chưa có thông báo mới. Khi có tin nhắn Zalo, Messenger, SMS hoặc cuộc gọi đến trên Android, chúng sẽ hiện
            ngay tại đây!
          </div>
        ) : (
          <div className="clip-list">
            {state.notifications.map((n) => {
              const draft = drafts[n.key] ?? "";
              const on_key = (event: KeyboardEvent<HTMLInputElement>) => {
                if (event.key === "Enter" && !event.nativeEvent.isComposing) reply(n);
              };
              return (
                <div key={n.key} className="clip-item">
                  <div className="clip-head">
                    <span className="notification-source">
                      <b className="notification-app truncate" title={n.appName}>
                        {n.appName}
                      </b>
                      <span>{` • ${format_clock_time(n.timestamp)}`}</span>
                    </span>
                    <button
                      className="btn btn-icon"
                      title="Xóa thông báo trên cả điện thoại"
                      onClick={() => dismiss(n.key)}
                    >
                      <X size={13} />
                    </button>
                  </div>
                  {n.title && <div className="notification-title">{n.title}</div>}
                  {n.text && <div className="clip-text">{n.text}</div>}
                  {n.canReply && (
                    <div className="toolbar reply-tools">
                      <input
                        className="input reply-field"
                        disabled={!phone}
                        placeholder={phone ? `Trả lời nhanh qua ${n.appName}...` : "Kết nối điện thoại để trả lời..."}
                        value={draft}
                        onChange={(event) => setDrafts((d) => ({ ...d, [n.key]: event.target.value }))}
                        onKeyDown={on_key}
                      />
                      <button
                        className="btn btn-primary"
                        disabled={!phone || draft.trim() === ""}
                        onClick={() => reply(n)}
                      >
                        <Send size={13} /> Trả lời
                      </button>
                    </div>
                  )}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </>
  );
}
