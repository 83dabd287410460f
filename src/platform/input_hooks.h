#pragma once

#include <cstdint>

#include "platform/screen_info.h"

namespace hv::platform {

enum class HookVerdict : std::uint8_t { pass, swallow };
enum class HookButton : std::uint8_t { left, right, middle, x1, x2 };

// What the hooks feed: normalised events of the PC's own mouse and keyboard. Each call answers at once
// and never waits for a lock.
class InputHookSink {
 public:
  virtual ~InputHookSink() = default;
  // The pointer at a point (`injected`: moved by synthesised input).
  virtual HookVerdict pointer_moved(ScreenPoint at, bool injected) = 0;
  // Relative motion of a relative pointing device.
  virtual void raw_motion(std::int32_t dx, std::int32_t dy) = 0;
  virtual HookVerdict button(HookButton button, bool down) = 0;
  // Wheel turns, 120 units a notch; positive is away from the user (vertical) or right (horizontal).
  virtual HookVerdict wheel(std::int32_t delta, bool horizontal) = 0;
  // A key by virtual-key code; `scan_code` names the physical key.
  virtual HookVerdict key(std::uint32_t vk, std::uint32_t scan_code, bool down) = 0;
  // When the hooks are set up or have failed, and again whenever what is installed changes.
  virtual void hooks_ready(bool hook_installed, bool raw_input_ready) = 0;
  // The display the hooks watched went away: nothing is installed any more, for the rest of the run.
  virtual void hooks_lost() = 0;
  virtual bool capturing() const = 0;
  // Where the pointer is held while capturing.
  virtual ScreenPoint park_point() const = 0;
  // Ends capture without a ratio (for instance when the devices cannot be taken).
  virtual void release_capture() = 0;
};

// The system's input hooks.
class InputHooks {
 public:
  virtual ~InputHooks() = default;
  // The body of the hook thread: sets the hooks up, reports to `sink` and feeds it for the life of the
  // process.
  virtual void run(InputHookSink& sink) = 0;
  // Capture began or ended; from any thread, never waits.
  virtual void capture_changed(bool capturing) = 0;
};

}  // namespace hv::platform
