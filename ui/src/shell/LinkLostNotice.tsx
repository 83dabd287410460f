import { KEY_REFUSED } from "../bridge";
import type { AppStateSnapshot } from "../state/types";

// Where a browser tab finds the address of the running program: each start serves the page at a new port
// with a new key, written to one file beside the program's socket.
function AddressFile() {
  return (
    <>
      {"Hãy mở địa chỉ ghi trong tệp "}
      <span className="mono">halvorantis-page-address</span>
      {" (trong thư mục "}
      <span className="mono">$XDG_RUNTIME_DIR</span>
      {", hoặc "}
      <span className="mono">~/.config/Halvorantis</span>
      {" khi không có thư mục đó; dòng log lúc Halvorantis khởi động ghi rõ đường dẫn)."}
    </>
  );
}

// Shown, for good, once the window's link to the program has closed: why, and how to reach the program again.
export function LinkLostNotice({ reason }: { reason: string }) {
  return (
    <div className="capture-banner link-lost-banner" role="alert">
      <div>
        {reason === KEY_REFUSED ? (
          <>
            <b>{`⛔ ${KEY_REFUSED}:`}</b>
            {" Trang chỉ kết nối được khi địa chỉ có đúng khóa của lần chạy này (phần "}
            <span className="mono">#token=…</span>
            {" ở cuối). "}
          </>
        ) : (
          <>
            <b>⛔ Mất kết nối tới Halvorantis:</b>
            {" chương trình đã dừng, nên trang này không còn điều khiển được gì. Mỗi lần khởi động, Halvorantis mở"}
            {" trang ở một địa chỉ mới. "}
          </>
        )}
        <AddressFile />
      </div>
    </div>
  );
}

// The held state once the link is gone: nothing that would only work while the program runs (the PIN, its
// pause and the QR code, the phones, capture, the one-time codes) stays on the page.
export function without_live_parts(state: AppStateSnapshot): AppStateSnapshot {
  return {
    ...state,
    pairing: { ...state.pairing, pin: "", qrPayload: "", pinPausedUntil: null },
    connectedDevices: [],
    isCapturing: false,
    mirrorActive: false,
    otps: [],
  };
}
