import {
  ArrowDownLeft,
  ArrowUpRight,
  CircleCheck,
  CloudUpload,
  Copy,
  FileUp,
  FolderOpen,
  FolderUp,
  PictureInPicture2,
  Trash2,
} from "lucide-react";
import {
  clear_finished_transfers,
  copy_file_to_clipboard,
  open_receive_folder,
  pick_and_send_files,
  pick_and_send_folder,
  reveal_in_explorer,
  send_clipboard_files,
  toggle_dropzone_window,
} from "../ipc/commands";
import { in_browser_tab } from "../bridge";
import { error_text } from "../shell/errors";
import { format_byte_size, format_clock_time, settled_sends } from "../state/helpers";
import type { FileTransfer } from "../state/types";
import { row_percent, speed_text } from "./rules/transfers";
import type { InlineTabProps } from "./shared";

// What a page in a browser tab cannot do, and what to use there instead: the browser hands the page no local
// paths (so no picker can offer them) and cannot float a window above the others.
const INSTEAD =
  "hãy Ctrl+C tệp hoặc thư mục trong trình quản lý tệp rồi bấm “Gửi File vừa Ctrl+C”, hoặc chạy Halvorantis với HALVORANTIS_HOST=desktop.";
export const BROWSER_NO_FILE_PICKER = `Trang trong trình duyệt không mở được hộp chọn tệp của máy: ${INSTEAD}`;
export const BROWSER_NO_FOLDER_PICKER = `Trang trong trình duyệt không mở được hộp chọn thư mục của máy: ${INSTEAD}`;
export const BROWSER_NO_DROPZONE = `Trình duyệt không mở được Vùng thả nổi và không nhận tệp kéo thả: ${INSTEAD}`;

export function FilesTab({ state, setState, showToast }: InlineTabProps) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const phone = state.connectedDevices.length > 0;
  const copied = state.clipboardFilesDetected.length;
  const rows = state.fileTransfers;
  const browser = in_browser_tab();

  // A send's line ends with the send: the rows that had ended before it was asked are not its own.
  const pick_files = () => {
    if (browser) return showToast(BROWSER_NO_FILE_PICKER);
    const settled = settled_sends(rows);
    pick_and_send_files().then((n) => {
      if (n > 0) showToast(`Đang gửi ${n} tệp sang điện thoại...`, { settled });
    }, fail);
  };
  const pick_folder = () => {
    if (browser) return showToast(BROWSER_NO_FOLDER_PICKER);
    const settled = settled_sends(rows);
    pick_and_send_folder().then((n) => {
      if (n > 0) showToast(`Đang gửi thư mục (${n} tệp) sang điện thoại...`, { settled });
    }, fail);
  };
  const dropzone = () => {
    if (browser) return showToast(BROWSER_NO_DROPZONE);
    toggle_dropzone_window().catch(fail);
  };
  const send_copied = () => {
    const settled = settled_sends(rows);
    send_clipboard_files().then((n) => showToast(`Đang gửi ${n} tệp từ Clipboard (Ctrl+C)...`, { settled }), fail);
  };

  return (
    <>
      <div className="header-row">
        <div>
          <h2>Kéo thả & Truyền File 2 chiều tốc độ cao</h2>
          <div className="subtitle">
            Truyền trực tiếp qua Data Channel TLS riêng biệt (Port 45872) — không làm giật chuột/bàn phím.
          </div>
        </div>
        <div className="toolbar">
          <button className="btn" onClick={dropzone}>
            <PictureInPicture2 size={14} /> Vùng thả nổi
          </button>
          <button className="btn" onClick={() => open_receive_folder().catch(fail)}>
            <FolderOpen size={14} /> Mở thư mục nhận
          </button>
          <button className="btn btn-danger" onClick={() => clear_finished_transfers().then(setState, fail)}>
            <Trash2 size={14} /> Dọn danh sách
          </button>
        </div>
      </div>

      <div className="drop-banner">
        <CloudUpload size={34} color="#60a5fa" />
        <div className="drop-banner-title">Kéo thả bất kỳ File hoặc Thư mục nào từ Windows Explorer vào cửa sổ này</div>
        <div className="drop-banner-note">
          Tự động giữ cấu trúc thư mục • Kiểm tra toàn vẹn SHA-256 • Hỗ trợ tiếp tục (Resume) khi rớt mạng
        </div>
        <div className="toolbar drop-banner-tools">
          <button className="btn btn-primary" disabled={!phone} onClick={pick_files}>
            <FileUp size={14} /> Chọn File gửi đi
          </button>
          <button className="btn" disabled={!phone} onClick={pick_folder}>
            <FolderUp size={14} /> Chọn cả Thư mục
          </button>
          <button
            className={copied > 0 ? "btn btn-primary" : "btn"}
            disabled={!phone || copied === 0}
            onClick={send_copied}
          >
            <Copy size={14} />
            {copied > 0 ? `Gửi ${copied} File vừa Ctrl+C` : "Gửi File vừa Ctrl+C (trống)"}
          </button>
        </div>
      </div>

      <div className="card">
        <div className="history-head">
          <h3>{`Lịch sử truyền tệp (${rows.length})`}</h3>
          <div className="history-dir truncate">
            {"Thư mục lưu: "}
            <span className="mono">{state.receiveDir}</span>
          </div>
        </div>
        {rows.length === 0 ? (
          <div className="empty-state">
            Chưa có tệp nào được truyền. Kéo thả file vào đây hoặc chia sẻ (Share) file từ điện thoại Android!
          </div>
        ) : (
          <div className="clip-list">
            {/* A row is known by its direction and its id: a phone may send a file under the id of one the PC
                offered it. */}
            {rows.map((row) => (
              <TransferRow
                key={`${row.direction}:${row.fileId}`}
                row={row}
                copyable={state.clipboardReach !== "unreachable"}
                fail={fail}
                showToast={showToast}
              />
            ))}
          </div>
        )}
      </div>
    </>
  );
}

function TransferRow({
  row,
  copyable,
  fail,
  showToast,
}: {
  row: FileTransfer;
  // False while the PC clipboard cannot be reached: no copy is offered that cannot happen.
  copyable: boolean;
  fail(error: unknown): void;
  showToast(message: string, how?: "error"): void;
}) {
  const sent = row.direction === "send";
  const completed = row.status === "completed";
  const percent = row_percent(row);
  const speed = speed_text(row.speedMbps);
  let foot: string;
  if (row.error) foot = `Lỗi: ${row.error}`;
  else if (completed) foot = sent ? "Đã gửi xong sang Android" : "Đã lưu & sẵn sàng dùng";
  else foot = `${format_byte_size(row.bytesTransferred)} / ${format_byte_size(row.totalBytes)} (${percent}%)`;
  const fill = completed ? "progress-fill done" : row.status === "failed" ? "progress-fill err" : "progress-fill";

  const copy = () =>
    copy_file_to_clipboard(row.localPath).then(
      () => showToast("Đã Copy File — nhấn Ctrl+V vào bất kỳ thư mục nào!"),
      fail,
    );
  return (
    <div className="clip-item transfer-row">
      <div className="clip-head">
        <div className="transfer-title">
          {sent ? <ArrowUpRight size={14} color="#60a5fa" /> : <ArrowDownLeft size={14} color="#4ade80" />}
          <b className="transfer-path truncate" title={row.relativePath}>
            {row.relativePath}
          </b>
          <span className="muted">{`• ${format_byte_size(row.totalBytes)}`}</span>
          {speed !== null && <span className="muted">{`• ${speed}`}</span>}
          {row.sha256Verified && (
            <span className="text-ok verified">
              <CircleCheck size={12} /> SHA-256 OK
            </span>
          )}
        </div>
        {completed && (
          <div className="toolbar">
            {copyable && (
              <button
                className="btn btn-icon"
                title="Copy File vào Windows Clipboard để nhấn Ctrl+V trong Explorer"
                onClick={copy}
              >
                <Copy size={13} /> Ctrl+V
              </button>
            )}
            <button
              className="btn btn-icon"
              title="Mở vị trí file trong Windows Explorer"
              onClick={() => reveal_in_explorer(row.localPath).catch(fail)}
            >
              <FolderOpen size={13} />
            </button>
          </div>
        )}
      </div>
      <div className="progress-track">
        <div className={fill} style={{ width: `${percent}%` }} />
      </div>
      <div className={row.error ? "transfer-foot error" : "transfer-foot"}>
        <span>{foot}</span>
        <span>{format_clock_time(row.timestamp)}</span>
      </div>
    </div>
  );
}
