import { Copy, Download, File, Folder, FolderUp, Image, RefreshCw } from "lucide-react";
import { useEffect, useRef } from "react";
import { browse_phone_dir, pull_phone_file } from "../ipc/commands";
import { error_text } from "../shell/errors";
import { format_byte_size, pick_target_device } from "../state/helpers";
import type { RemoteFsEntry } from "../state/types";
import { parent_phone_path } from "./rules/phone_path";
import { jpeg_src } from "./image_src";
import type { TabProps } from "./shared";

export function BrowserTab({ state, setState, showToast }: TabProps) {
  const fail = (error: unknown) => showToast(error_text(error), "error");
  const target = pick_target_device(state);
  const phone = target !== null;
  const fs = state.remoteFs;
  const current = fs.currentPath || "ROOT";
  const parent = parent_phone_path(fs.currentPath);

  // The folder asked for last, which "Thử lại" asks for again: the listing shown may be an older folder's.
  const asked = useRef<string | null>(null);
  const browse = (path: string) => {
    if (!phone) return;
    asked.current = path;
    browse_phone_dir(path).then(setState, fail);
  };
  // Each new target phone, and each opening of the tab with one, starts at the top level.
  const target_id = target?.deviceId ?? null;
  useEffect(() => {
    if (target_id === null) return;
    asked.current = "ROOT";
    browse_phone_dir("ROOT").then(setState, fail);
  }, [target_id]);

  const pull = (entry: RemoteFsEntry, to_clipboard: boolean) => {
    pull_phone_file(entry.path, entry.contentUri, to_clipboard).catch(fail);
    showToast(
      to_clipboard ? `Đang kéo '${entry.name}' về PC (sẵn sàng Ctrl+V)...` : `Đang tải '${entry.name}' về PC...`,
    );
  };

  let body;
  if (!phone) body = <div className="empty-state">Hãy kết nối điện thoại trước để duyệt tệp.</div>;
  else if (fs.loading) body = <div className="empty-state">Đang tải danh sách tệp từ điện thoại...</div>;
  else if (fs.error)
    body = (
      <div className="empty-state">
        Lỗi: <span className="text-error">{fs.error}</span>
        <div className="fs-retry">
          <button className="btn" onClick={() => browse(asked.current ?? current)}>
            <RefreshCw size={14} /> Thử lại
          </button>
        </div>
      </div>
    );
  else if (fs.entries.length === 0) body = <div className="empty-state">Thư mục trống.</div>;
  else
    body = (
      <div className="clip-list">
        {fs.entries.map((entry) => (
          <div key={`${entry.path}|${entry.contentUri ?? ""}`} className="device-card fs-row">
            <div
              className={entry.isDir ? "fs-entry fs-dir" : "fs-entry"}
              onClick={() => entry.isDir && browse(entry.path)}
            >
              {entry.thumbBase64 ? (
                <img
                  className="fs-thumb"
                  src={jpeg_src(entry.thumbBase64)}
                  alt={entry.name}
                  loading="lazy"
                  decoding="async"
                />
              ) : entry.isDir ? (
                <Folder size={24} color="#60a5fa" />
              ) : (
                <File size={22} color="#94a3b8" />
              )}
              <div className="fs-names">
                <div className="fs-name truncate" title={entry.name}>
                  {entry.name}
                </div>
                <div className="fs-meta">
                  {entry.isDir ? "Thư mục" : `${format_byte_size(entry.size)} • ${entry.mime}`}
                </div>
              </div>
            </div>
            {!entry.isDir && (
              <div className="toolbar">
                {/* No copy is offered while the PC clipboard cannot be reached; the download still is. */}
                {state.clipboardReach !== "unreachable" && (
                  <button
                    className="btn btn-icon"
                    title="Tải về PC & Copy sẵn vào Clipboard để Ctrl+V"
                    disabled={!phone}
                    onClick={() => pull(entry, true)}
                  >
                    <Copy size={13} /> Ctrl+V
                  </button>
                )}
                <button
                  className="btn btn-primary btn-icon"
                  title={"Tải về thư mục Downloads\\Halvorantis"}
                  disabled={!phone}
                  onClick={() => pull(entry, false)}
                >
                  <Download size={13} /> Tải về
                </button>
              </div>
            )}
          </div>
        ))}
      </div>
    );

  return (
    <>
      <div className="header-row">
        <div>
          <h2>Trình duyệt File điện thoại trên PC</h2>
          <div className="subtitle">
            Xem thư mục, ảnh chụp (có thumbnail) trên Android không cần cáp MTP; 1 click tải về hoặc Copy (Ctrl+V).
          </div>
        </div>
        <button className="btn" disabled={!phone} onClick={() => browse(current)}>
          <RefreshCw size={14} /> Làm mới
        </button>
      </div>
      <div className="card">
        <div className="toolbar browser-tools">
          <button className="btn" disabled={!phone} onClick={() => browse("ROOT")}>
            🏠 Trang chủ
          </button>
          <button className="btn" disabled={!phone} onClick={() => browse("MEDIA:IMAGES")}>
            <Image size={14} /> Ảnh (Gallery)
          </button>
          <button className="btn" disabled={!phone} onClick={() => browse("MEDIA:VIDEOS")}>
            🎬 Video
          </button>
          <button className="btn" disabled={!phone} onClick={() => browse("MEDIA:DOWNLOADS")}>
            📥 Tải xuống
          </button>
          {fs.currentPath && fs.currentPath !== "ROOT" && (
            <button className="btn" disabled={!phone} onClick={() => parent !== null && browse(parent)}>
              <FolderUp size={14} /> Lên 1 cấp
            </button>
          )}
        </div>
        <div className="browser-path">
          {"Đường dẫn hiện tại: "}
          <span className="mono">{current}</span>
        </div>
        {body}
      </div>
    </>
  );
}
