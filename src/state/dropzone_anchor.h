#pragma once

#include <cstdint>

#include "state/screen_edge.h"

namespace hv::state {

// Where to show the drop zone while a drag is held at a screen edge: the edge (none means the default
// corner), the monitor's scale factor, its rectangle and the cursor, in physical pixels.
struct DropzoneAnchor {
  ScreenEdge edge = ScreenEdge::none;
  double scale = 1.0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t cursor_x = 0;
  std::int32_t cursor_y = 0;
};

}  // namespace hv::state
