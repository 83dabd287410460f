#pragma once

#include <cstdint>
#include <string_view>

#include "records/input_config.h"
#include "state/screen_edge.h"

namespace hv::state {

// What the state and the commands call in input sharing. Every call returns at once and never waits for
// the state lock; callers make them without holding it.
class InputSharing {
 public:
  virtual ~InputSharing() = default;

  // Hands over the settings and the connected phones' edges. Ends an active capture when the target phone
  // is locked, sharing is off or no phone is connected. Does nothing before input sharing is set up.
  virtual void apply_input_routing(const records::InputConfig& config, bool any_phone_connected,
                                   std::uint8_t all_edges, std::uint8_t active_edges, bool target_locked) = 0;

  // Ends capture, if any, and puts the pointer back where it was.
  virtual void release_capture() = 0;

  // Ends capture because the phone handed control back, placing the pointer on the crossed edge at
  // `ratio` (clamped to 0.05..0.95). Nothing happens when nothing is captured.
  virtual void return_capture_at(float ratio) = 0;

  // Ends capture, or starts it at "center" when a phone is connected and the input hooks are installed;
  // answers whether capture is now on.
  virtual bool toggle_capture() = 0;

  // Forgets that a drag is held at a screen edge (the drop zone it showed is going away), so that the next
  // drag at an edge shows it again.
  virtual void clear_drag_edge() = 0;
};

}  // namespace hv::state
