#pragma once

// The screen edges input sharing crosses and drags are held at, with their names as the settings and the
// page write them.

#include <cstdint>
#include <string_view>

namespace hv::state {

// An edge's value is also its bit in the edge masks handed to input sharing (edge_mask_bit).
enum class ScreenEdge : std::uint8_t { none = 0, right = 1, left = 2, top = 3, bottom = 4 };

// The mask bit of an edge; 0 for none.
constexpr std::uint8_t edge_mask_bit(ScreenEdge edge) {
  return edge == ScreenEdge::none ? 0 : static_cast<std::uint8_t>(1u << static_cast<unsigned>(edge));
}

// "right", "left", "top", "bottom"; "" for none.
constexpr std::string_view edge_name(ScreenEdge edge) {
  switch (edge) {
    case ScreenEdge::right:
      return "right";
    case ScreenEdge::left:
      return "left";
    case ScreenEdge::top:
      return "top";
    case ScreenEdge::bottom:
      return "bottom";
    case ScreenEdge::none:
      break;
  }
  return "";
}

// The edge of a name, compared exactly; none for any other text.
constexpr ScreenEdge edge_from_name(std::string_view name) {
  for (const ScreenEdge edge : {ScreenEdge::right, ScreenEdge::left, ScreenEdge::top, ScreenEdge::bottom}) {
    if (name == edge_name(edge)) return edge;
  }
  return ScreenEdge::none;
}

// The opposite edge (the one the phone is entered by when the pointer leaves by `edge`).
constexpr ScreenEdge opposite_edge(ScreenEdge edge) {
  switch (edge) {
    case ScreenEdge::right:
      return ScreenEdge::left;
    case ScreenEdge::left:
      return ScreenEdge::right;
    case ScreenEdge::top:
      return ScreenEdge::bottom;
    case ScreenEdge::bottom:
      return ScreenEdge::top;
    case ScreenEdge::none:
      break;
  }
  return ScreenEdge::none;
}

}  // namespace hv::state
