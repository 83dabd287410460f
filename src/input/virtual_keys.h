#pragma once

#include <cstdint>

namespace hv::input {

// The virtual-key codes the core names.
inline constexpr std::uint16_t kVkBackspace = 8;
inline constexpr std::uint16_t kVkTab = 9;
inline constexpr std::uint16_t kVkShift = 16;
inline constexpr std::uint16_t kVkCtrl = 17;
inline constexpr std::uint16_t kVkAlt = 18;
inline constexpr std::uint16_t kVkCapsLock = 20;
inline constexpr std::uint16_t kVkEscape = 27;
inline constexpr std::uint16_t kVkS = 83;
inline constexpr std::uint16_t kVkLeftWin = 91;
inline constexpr std::uint16_t kVkRightWin = 92;
inline constexpr std::uint16_t kVkScrollLock = 145;
inline constexpr std::uint16_t kVkLeftShift = 160;
inline constexpr std::uint16_t kVkRightAlt = 165;

}  // namespace hv::input
