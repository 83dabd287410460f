#pragma once

#include <cstdint>
#include <string_view>

#include "records/input_config.h"

namespace hv::state {

// The screen edges: a code each (0 is no edge), a bit each in the edge masks handed to input sharing.
inline constexpr std::uint8_t kEdgeRight = 1;
inline constexpr std::uint8_t kEdgeLeft = 2;
inline constexpr std::uint8_t kEdgeTop = 3;
inline constexpr std::uint8_t kEdgeBottom = 4;

// The mask bit of an edge code; 0 for anything else.
constexpr std::uint8_t edge_mask_bit(std::uint8_t code) {
  return code >= 1 && code <= 4 ? static_cast<std::uint8_t>(1u << code) : 0;
}

// The code of an edge name ("right", "left", "top", "bottom", compared exactly); 0 for anything else.
constexpr std::uint8_t edge_code(std::string_view name) {
  if (name == "right") return kEdgeRight;
  if (name == "left") return kEdgeLeft;
  if (name == "top") return kEdgeTop;
  if (name == "bottom") return kEdgeBottom;
  return 0;
}

// "right", "left", "top", "bottom" for codes 1 to 4, else "".
constexpr std::string_view edge_name(std::uint8_t code) {
  switch (code) {
    case kEdgeRight:
      return "right";
    case kEdgeLeft:
      return "left";
    case kEdgeTop:
      return "top";
    case kEdgeBottom:
      return "bottom";
    default:
      return "";
  }
}

// The name of the opposite edge (the one the phone is entered by when the pointer leaves by `code`).
constexpr std::string_view opposite_edge_name(std::uint8_t code) {
  switch (code) {
    case kEdgeRight:
      return "left";
    case kEdgeLeft:
      return "right";
    case kEdgeTop:
      return "bottom";
    case kEdgeBottom:
      return "top";
    default:
      return "";
  }
}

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
