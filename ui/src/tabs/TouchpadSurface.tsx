import type { PointerEvent } from "react";
import { button_name } from "./touchpad";
import type { ControlWork } from "./shared";

// The touchpad area: moves, clicks and (through the shell's wheel listener) wheel turns go to the phone.
export function TouchpadSurface({ phone, work }: { phone: boolean; work: ControlWork }) {
  const { touchpad } = work;
  const down = (event: PointerEvent<HTMLDivElement>) => {
    if (!phone) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    touchpad.press(button_name(event.button));
  };
  const up = (event: PointerEvent<HTMLDivElement>) => {
    if (!phone) return;
    event.preventDefault();
    if (event.currentTarget.hasPointerCapture(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    touchpad.release_all();
  };
  return (
    <div
      ref={work.setSurface}
      className="touchpad-surface"
      onPointerMove={(event) => phone && touchpad.add_move(event.movementX, event.movementY, window.devicePixelRatio)}
      onPointerDown={down}
      onPointerUp={up}
      onPointerCancel={() => phone && touchpad.release_all()}
      onLostPointerCapture={() => touchpad.release_all()}
      onContextMenu={(event) => event.preventDefault()}
    >
      {phone
        ? "Vùng Touchpad trực tiếp — Di chuột, Click trái/phải hoặc Cuộn tại đây"
        : "Hãy kết nối điện thoại trước để sử dụng Touchpad"}
    </div>
  );
}
