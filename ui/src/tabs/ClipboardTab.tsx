import { Ban, Copy, Pause, Pin, Play, Search, Send, Trash2 } from "lucide-react";
import { memo, useLayoutEffect, useRef, type KeyboardEvent, type MutableRefObject } from "react";
import {
  clear_unpinned_history,
  copy_history_item,
  delete_history_item,
  dial_phone_number,
  open_url_on_phone,
  send_manual_text,
  set_clipboard_sync_enabled,
  toggle_pin_history_item,
} from "../ipc/commands";
import { error_text } from "../shell/errors";
import { copy_text } from "../shell/page_copy";
import { clipboard_status, format_clock_time } from "../state/helpers";
import type { ClipboardItem, ClipboardReach } from "../state/types";
import { detect_link, detect_phone_number, shown_history } from "./rules/clipboard";
import type { ClipPictures } from "./clip_pictures";
import type { ClipboardWork, InlineTabProps } from "./shared";

type Props = InlineTabProps & { work: ClipboardWork };

export function ClipboardTab({ state, setState, showToast, work }: Props) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const phone = state.connectedDevices.length > 0;
  const items = shown_history(state.clipboardHistory, work.search);
  const status = clipboard_status(state.clipboardReach, state.clipboardSyncEnabled);
  const unreachable = state.clipboardReach === "unreachable";
  // The rows' actions, always the latest, behind one object that stays the same so rows need not be drawn
  // again when only the tab was.
  const actions = useRef<RowActions>({ work, setState, showToast, fail });
  actions.current = { work, setState, showToast, fail };

  const sync_switch = () =>
    set_clipboard_sync_enabled(!state.clipboardSyncEnabled).then((s) => {
      setState(s);
      showToast(s.clipboardSyncEnabled ? "Đã bật đồng bộ Clipboard" : "Đã tạm dừng đồng bộ Clipboard");
    }, fail);
  const clear = () =>
    clear_unpinned_history().then((s) => {
      setState(s);
      showToast("Đã xóa các mục chưa ghim");
    }, fail);
  const quick_send = () => {
    const text = work.manualText;
    if (text.trim() === "") return;
    send_manual_text(text).then((s) => {
      setState(s);
      work.setManualText("");
      showToast(phone ? "Đã gửi sang điện thoại" : "Đã lưu vào Clipboard PC (chưa có ĐT kết nối)");
    }, fail);
  };
  const on_quick_key = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) quick_send();
  };

  return (
    <>
      <div className="header-row">
        <div>
          <h2>Clipboard chung 2 chiều</h2>
          <div className="subtitle">{status.subtitle}</div>
        </div>
        <div className="toolbar">
          {unreachable ? (
            <span className="reach-status">
              <Ban size={14} /> {status.switch_label}
            </span>
          ) : (
            <button className={state.clipboardSyncEnabled ? "btn btn-primary" : "btn"} onClick={sync_switch}>
              {state.clipboardSyncEnabled ? <Pause size={14} /> : <Play size={14} />}
              {status.switch_label}
            </button>
          )}
          <button className="btn btn-danger" onClick={clear}>
            <Trash2 size={14} /> Dọn lịch sử
          </button>
        </div>
      </div>

      <div className="card">
        <div className="toolbar">
          <input
            className="input grow"
            placeholder="Gửi nhanh đoạn văn bản sang điện thoại..."
            value={work.manualText}
            onChange={(event) => work.setManualText(event.target.value)}
            onKeyDown={on_quick_key}
          />
          <button className="btn btn-primary" disabled={work.manualText.trim() === ""} onClick={quick_send}>
            <Send size={14} /> Gửi ngay
          </button>
        </div>
        <div className="toolbar search-tools">
          <Search size={15} color="#94a3b8" />
          <input
            className="input grow"
            placeholder="Tìm kiếm trong lịch sử clipboard..."
            value={work.search}
            onChange={(event) => work.setSearch(event.target.value)}
          />
        </div>
        <div className="clip-list">
          {items.length === 0 ? (
            <div className="empty-state">Chưa có mục clipboard nào. Hãy nhấn Ctrl+C một đoạn chữ hoặc ảnh để thử!</div>
          ) : (
            items.map((item) => (
              <HistoryItem
                key={item.id}
                item={item}
                reach={state.clipboardReach}
                phone={phone}
                busy={work.ocrBusyId === item.id}
                pictures={work.pictures}
                actions={actions}
              />
            ))
          )}
        </div>
      </div>
    </>
  );
}

interface RowActions {
  work: ClipboardWork;
  setState: Props["setState"];
  showToast(message: string): void;
  fail(error: unknown): void;
}

interface ItemProps {
  item: ClipboardItem;
  reach: ClipboardReach;
  phone: boolean;
  busy: boolean;
  pictures: ClipPictures;
  actions: MutableRefObject<RowActions>;
}

// Every snapshot brings new item objects: a row is drawn again only when what it shows changed, so a
// picture is neither made nor decoded again by an update that did not touch it.
const same_item = (a: ClipboardItem, b: ClipboardItem) =>
  a.id === b.id &&
  a.kind === b.kind &&
  a.text === b.text &&
  a.imagePreviewBase64 === b.imagePreviewBase64 &&
  a.timestamp === b.timestamp &&
  a.sourceDevice === b.sourceDevice &&
  a.pinned === b.pinned;

const HistoryItem = memo(
  HistoryRow,
  (before, after) =>
    before.reach === after.reach &&
    before.phone === after.phone &&
    before.busy === after.busy &&
    before.pictures === after.pictures &&
    before.actions === after.actions &&
    same_item(before.item, after.item),
);

function HistoryRow({ item, reach, phone, busy, pictures, actions }: ItemProps) {
  const image = item.kind === "image";
  const text = image ? "" : (item.text ?? "").trim();
  const link = text ? detect_link(text) : null;
  const number = text ? detect_phone_number(text) : null;
  const preview = item.imagePreviewBase64;
  const picture = image && preview ? pictures.image(item.id, preview) : null;
  // Read when the user acts, not when the row was last drawn.
  const showToast = (message: string) => actions.current.showToast(message);
  const fail = (error: unknown) => actions.current.fail(error);
  const setState: RowActions["setState"] = (state) => actions.current.setState(state);

  const open_link = (url: string) =>
    open_url_on_phone(url).then(() => showToast("Đã mở liên kết trên điện thoại!"), fail);
  const dial = (n: string) => dial_phone_number(n).then(() => showToast(`Đã mở trình gọi số ${n} trên ĐT`), fail);
  const ocr = () =>
    actions.current.work
      .runOcr(item.id)
      .then((found) => showToast(`OCR xong (${found.length} ký tự) — đã tự copy vào Clipboard!`), fail);

  return (
    <div className={item.pinned ? "clip-item pinned" : "clip-item"}>
      <div className="clip-head">
        <span className="clip-source">
          <b>{item.sourceDevice}</b>
          {` • ${image ? "Hình ảnh" : "Văn bản"} • ${format_clock_time(item.timestamp)}`}
        </span>
        <div className="toolbar clip-tools">
          {link !== null && phone && (
            <button
              className="btn btn-icon"
              title="Mở liên kết này ngay trên trình duyệt điện thoại"
              onClick={() => open_link(link)}
            >
              🌐 Mở trên ĐT
            </button>
          )}
          {number !== null && phone && (
            <button
              className="btn btn-icon"
              title="Mở trình gọi điện với số này trên Android"
              onClick={() => dial(number)}
            >
              📞 Gọi trên ĐT
            </button>
          )}
          {image && (
            <button
              className="btn btn-primary btn-icon"
              title="Trích xuất văn bản Tiếng Việt/Anh offline từ ảnh (Windows Native OCR)"
              disabled={busy}
              onClick={ocr}
            >
              {busy ? "🔍 Đang quét..." : "🔍 Quét chữ (OCR)"}
            </button>
          )}
          {/* A copy that cannot happen is not offered; the heading line says why. */}
          {reach !== "unreachable" && (
            <button
              className="btn btn-icon"
              title="Copy lại vào Windows Clipboard"
              onClick={() =>
                copy_text(reach, image ? null : (item.text ?? ""), () => copy_history_item(item.id)).then(
                  () => showToast("Đã copy vào clipboard"),
                  fail,
                )
              }
            >
              <Copy size={13} />
            </button>
          )}
          <button
            className="btn btn-icon"
            title={item.pinned ? "Bỏ ghim" : "Ghim mục này"}
            onClick={() => toggle_pin_history_item(item.id).then(setState, fail)}
          >
            <Pin size={13} color={item.pinned ? "#f59e0b" : "currentColor"} />
          </button>
          <button
            className="btn btn-icon btn-danger"
            title="Xóa"
            onClick={() => delete_history_item(item.id).then(setState, fail)}
          >
            <Trash2 size={13} />
          </button>
        </div>
      </div>
      {!image && item.text && <div className="clip-text">{item.text}</div>}
      {picture && <Picture image={picture} />}
    </div>
  );
}

// Puts the kept element in the row before the row is first shown, and takes it out when the row goes; the
// holder is not a box of its own, so the picture lays out as the row's own child.
function Picture({ image }: { image: HTMLImageElement }) {
  const holder = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const place = holder.current;
    if (!place) return;
    place.appendChild(image);
    return () => {
      if (image.parentNode === place) place.removeChild(image);
    };
  }, [image]);
  return <span className="clip-img-holder" ref={holder} />;
}
