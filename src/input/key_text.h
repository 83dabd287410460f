#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyboard_layout.h"

namespace hv::input {

// The key that carries one UTF-16 unit of text typed by another program in its scan code.
inline constexpr std::uint32_t kVkPacket = 231;

// The text a captured key types: a packet key's unit (a high surrogate waits in `pending_surrogate` for its
// low half), else what the layout gives for the key alone or with Shift. None when nothing printable.
std::optional<std::string> key_to_text(std::atomic<std::uint16_t>& pending_surrogate,
                                       platform::KeyboardLayout& layout, std::uint32_t vk,
                                       std::uint32_t scan_code, bool shift);

}  // namespace hv::input
