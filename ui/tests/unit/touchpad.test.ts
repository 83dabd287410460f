import { describe, expect, it } from "vitest";
import { TouchpadLink, button_name } from "../../src/tabs/touchpad";

// A touchpad whose frames run only when the test says so, recording what it sends.
function rig() {
  const sent: unknown[][] = [];
  const frames = new Map<number, () => void>();
  let next = 1;
  const link = new TouchpadLink({
    move: (dx, dy) => sent.push(["move", dx, dy]),
    button: (button, down) => sent.push(["button", button, down]),
    scroll: (dx, dy, ctrl) => sent.push(["scroll", dx, dy, ctrl]),
    request_frame: (run) => {
      frames.set(next, run);
      return next++;
    },
    cancel_frame: (frame) => frames.delete(frame),
  });
  const run_frames = () => {
    const due = [...frames.values()];
    frames.clear();
    for (const run of due) run();
  };
  return { link, sent, frames, run_frames };
}

describe("TouchpadLink", () => {
  it("sends one summed move per frame, scaled by 1.6 over the pixel ratio", () => {
    const { link, sent, frames, run_frames } = rig();
    link.add_move(10, 0, 2);
    link.add_move(5, -5, 2);
    link.add_move(0, 1, 0); // an unknown ratio counts as 1
    expect(frames.size).toBe(1);
    run_frames();
    expect(sent).toHaveLength(1);
    const [, dx, dy] = sent[0] as [string, number, number];
    expect(dx).toBeCloseTo(12);
    expect(dy).toBeCloseTo(-2.4);
    link.add_move(1, -1, 1);
    link.add_move(-1, 1, 1);
    run_frames();
    expect(sent).toHaveLength(1); // a frame that sums to nothing sends nothing
  });

  it("sends the wheel negated and summed, with the last Ctrl state", () => {
    const { link, sent, run_frames } = rig();
    link.add_wheel(0, 100, false);
    link.add_wheel(4, 20, true);
    run_frames();
    link.add_wheel(0, -3, false);
    run_frames();
    expect(sent).toEqual([
      ["scroll", -4, -120, true],
      ["scroll", 0, 3, false],
    ]);
  });

  it("lets go of every button it pressed when the pointer reports the chord's last release", () => {
    const { link, sent } = rig();
    link.press("left");
    link.press("right");
    link.release_all();
    link.release_all();
    expect(sent).toEqual([
      ["button", "left", true],
      ["button", "right", true],
      ["button", "left", false],
      ["button", "right", false],
    ]);
  });

  it("drops the pending frames when cancelled", () => {
    const { link, sent, frames, run_frames } = rig();
    link.add_move(3, 3, 1);
    link.add_wheel(0, 3, false);
    link.cancel_frames();
    expect(frames.size).toBe(0);
    run_frames();
    expect(sent).toEqual([]);
    link.add_move(1, 0, 1);
    run_frames();
    expect(sent).toHaveLength(1); // a new move asks for a new frame
  });

  it.each([
    [0, "left"],
    [1, "middle"],
    [2, "right"],
    [3, "left"],
  ])("pointer button %d is %s", (button, name) => expect(button_name(button)).toBe(name));
});
