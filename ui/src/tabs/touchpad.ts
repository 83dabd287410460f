// The touchpad's link to the phone: pointer moves and wheel turns summed and sent at most once per displayed
// frame each, and the buttons it pressed on the phone, so that none is left held. Lives with the shell so
// that it outlasts the control tab.
export type MouseButton = "left" | "middle" | "right";

export interface TouchpadIo {
  move(dx: number, dy: number): void;
  button(button: MouseButton, down: boolean): void;
  scroll(dx: number, dy: number, ctrl: boolean): void;
  request_frame(run: () => void): number;
  cancel_frame(frame: number): void;
}

const SPEED = 1.6;

export function button_name(button: number): MouseButton {
  if (button === 2) return "right";
  if (button === 1) return "middle";
  return "left";
}

export class TouchpadLink {
  // The number of connected phones as last rendered: the wheel listener acts only with a phone.
  phones = 0;
  private move_dx = 0;
  private move_dy = 0;
  private move_frame: number | null = null;
  private wheel_dx = 0;
  private wheel_dy = 0;
  private wheel_ctrl = false;
  private wheel_frame: number | null = null;
  private held = new Set<MouseButton>();

  constructor(private readonly io: TouchpadIo) {}

  add_move(movement_x: number, movement_y: number, pixel_ratio: number): void {
    const ratio = pixel_ratio || 1;
    this.move_dx += (movement_x / ratio) * SPEED;
    this.move_dy += (movement_y / ratio) * SPEED;
    if (this.move_frame !== null) return;
    this.move_frame = this.io.request_frame(() => {
      this.move_frame = null;
      const dx = this.move_dx;
      const dy = this.move_dy;
      this.move_dx = 0;
      this.move_dy = 0;
      if (dx !== 0 || dy !== 0) this.io.move(dx, dy);
    });
  }

  // Page deltas, negated: turning the wheel toward the user scrolls the phone's content up.
  add_wheel(delta_x: number, delta_y: number, ctrl: boolean): void {
    this.wheel_dx -= delta_x;
    this.wheel_dy -= delta_y;
    this.wheel_ctrl = ctrl;
    if (this.wheel_frame !== null) return;
    this.wheel_frame = this.io.request_frame(() => {
      this.wheel_frame = null;
      const dx = this.wheel_dx;
      const dy = this.wheel_dy;
      this.wheel_dx = 0;
      this.wheel_dy = 0;
      if (dx !== 0 || dy !== 0) this.io.scroll(dx, dy, this.wheel_ctrl);
    });
  }

  press(button: MouseButton): void {
    this.held.add(button);
    this.io.button(button, true);
  }

  // A release, a cancel, a lost capture or a lost focus: the pointer reports only a chord's last release,
  // so every button still held on the phone is let go.
  release_all(): void {
    for (const button of this.held) this.io.button(button, false);
    this.held.clear();
  }

  cancel_frames(): void {
    if (this.move_frame !== null) this.io.cancel_frame(this.move_frame);
    if (this.wheel_frame !== null) this.io.cancel_frame(this.wheel_frame);
    this.move_frame = this.wheel_frame = null;
  }
}
