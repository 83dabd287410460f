import { toggle_remote_control } from "../ipc/commands";
import type { AppStateSnapshot } from "../state/types";
import { error_text } from "./errors";

interface Props {
  setState(state: AppStateSnapshot): void;
  showToast(message: string, how?: "error"): void;
}

export function CaptureNotice({ setState, showToast }: Props) {
  const release = () => {
    toggle_remote_control().then(setState, (error) => showToast(error_text(error), "error"));
  };
  return (
    <div className="capture-banner">
      <div>
        <b>Đang điều khiển điện thoại bằng chuột &amp; bàn phím PC</b>
        {" — Nhấn "}
        <span className="kbd">Ctrl + Alt + S</span>
        {", "}
        <span className="kbd">Scroll Lock</span>
        {" hoặc nhấn đúp "}
        <span className="kbd">Esc</span>
        {" để quay về PC."}
      </div>
      <button className="btn btn-primary" onClick={release}>
        Trả chuột về PC
      </button>
    </div>
  );
}
