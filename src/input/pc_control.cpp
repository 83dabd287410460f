#include "input/pc_control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "input/virtual_keys.h"

namespace hv::input {

namespace {

using platform::SynthRecord;

bool is_modifier(std::uint16_t vk) {
  return vk == kVkShift || vk == kVkCtrl || vk == kVkAlt || vk == kVkLeftWin;
}

// Rounded half away from zero; NaN gives 0, values beyond the 32-bit range its nearest limit.
std::int32_t wheel_amount(float value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(rounded);
}

// The whole pixels of `value` plus the carried fraction; the new fraction stays, held to -1..1.
std::int32_t take_whole(float value, float& remainder) {
  const float sum = value + remainder;
  const float whole = std::trunc(sum);
  remainder = std::clamp(sum - whole, -1.0f, 1.0f);
  return static_cast<std::int32_t>(whole);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct KeyName {
  std::string_view name;
  std::uint16_t vk;
};

constexpr KeyName kKeyNames[] = {
    {"ctrl", 17},
    {"control", 17},
    {"shift", 16},
    {"alt", 18},
    {"menu", 18},
    {"win", 91},
    {"meta", 91},
    {"super", 91},
    {"enter", 13},
    {"return", 13},
    {"esc", 27},
    {"escape", 27},
    {"tab", 9},
    {"space", 32},
    {"backspace", 8},
    {"back", 8},
    {"delete", 46},
    {"del", 46},
    {"insert", 45},
    {"ins", 45},
    {"prtsc", 44},
    {"printscreen", 44},
    {"plus", 187},
    {"equal", 187},
    {"+", 187},
    {"=", 187},
    {"minus", 189},
    {"-", 189},
    {"comma", 188},
    {",", 188},
    {"period", 190},
    {"dot", 190},
    {".", 190},
    {"slash", 191},
    {"/", 191},
    {"semicolon", 186},
    {";", 186},
    {"quote", 222},
    {"'", 222},
    {"grave", 192},
    {"backtick", 192},
    {"`", 192},
    {"left", 37},
    {"up", 38},
    {"right", 39},
    {"down", 40},
    {"home", 36},
    {"end", 35},
    {"pgup", 33},
    {"pageup", 33},
    {"pgdn", 34},
    {"pagedown", 34},
    {"f10", 121},
    {"f11", 122},
    {"f12", 123},
    {"vol_up", 175},
    {"vol_down", 174},
    {"vol_mute", 173},
    {"media_next", 176},
    {"media_prev", 177},
    {"media_play_pause", 179},
    {"lbracket", 219},
    {"[", 219},
    {"rbracket", 221},
    {"]", 221},
    {"backslash", 220},
    {"\\", 220},
};

struct BuiltinMacro {
  std::string_view id;
  std::array<std::uint16_t, 2> modifiers;  // 0: none
  std::uint16_t key;
};

constexpr BuiltinMacro kBuiltinMacros[] = {
    {"copy", {17, 0}, 67},        {"paste", {17, 0}, 86},
    {"undo", {17, 0}, 90},        {"enter", {0, 0}, 13},
    {"backspace", {0, 0}, 8},     {"alt_tab", {18, 0}, 9},
    {"vol_up", {0, 0}, 175},      {"vol_down", {0, 0}, 174},
    {"vol_mute", {0, 0}, 173},    {"media_play_pause", {0, 0}, 179},
    {"media_next", {0, 0}, 176},  {"media_prev", {0, 0}, 177},
    {"slide_start", {0, 0}, 116}, {"slide_next", {0, 0}, 39},
    {"slide_prev", {0, 0}, 37},   {"slide_exit", {0, 0}, 27},
    {"screenshot", {91, 16}, 83}, {"show_desktop", {91, 0}, 68},
};

SynthRecord key_record(std::uint16_t vk, bool down) {
  return platform::SynthKey{vk, down, is_extended_key(vk)};
}

}  // namespace

bool is_extended_key(std::uint16_t vk) {
  return (vk >= 33 && vk <= 40) || vk == 44 || vk == 45 || vk == 46 || vk == 91 || vk == 92;
}

std::optional<std::uint16_t> macro_key_code(std::string_view name) {
  const std::string key = ascii_lower(base::trim_white_space(name));
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return static_cast<std::uint16_t>(key[0] - 'a' + 65);
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return static_cast<std::uint16_t>(key[0]);
  if (key.size() == 2 && key[0] == 'f' && key[1] >= '1' && key[1] <= '9') {
    return static_cast<std::uint16_t>(112 + (key[1] - '1'));
  }
  for (const auto& entry : kKeyNames) {
    if (entry.name == key) return entry.vk;
  }
  return std::nullopt;
}

std::optional<bool> PcControl::insert(std::span<const SynthRecord> records) {
  if (records.empty()) return std::nullopt;
  return synthesizer_.insert(records) > 0;
}

std::optional<bool> PcControl::move_pointer(float dx, float dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  std::int32_t ix = 0, iy = 0;
  {
    std::lock_guard lock(remainder_mutex_);
    ix = take_whole(dx, remainder_x_);
    iy = take_whole(dy, remainder_y_);
  }
  if (ix == 0 && iy == 0) return std::nullopt;
  const SynthRecord record = platform::SynthMotion{ix, iy};
  return insert({&record, 1});
}

std::optional<bool> PcControl::press_button(std::string_view button, bool down) {
  platform::SynthButton which;
  if (button == "left") {
    which = platform::SynthButton::left;
  } else if (button == "right") {
    which = platform::SynthButton::right;
  } else if (button == "middle") {
    which = platform::SynthButton::middle;
  } else {
    return std::nullopt;
  }
  const SynthRecord record = platform::SynthButtonPress{which, down};
  return insert({&record, 1});
}

std::optional<bool> PcControl::turn_wheel(float dx, float dy) {
  std::vector<SynthRecord> records;
  if (std::fabs(dy) > 0.5f) records.push_back(platform::SynthWheel{false, wheel_amount(dy)});
  if (std::fabs(dx) > 0.5f) records.push_back(platform::SynthWheel{true, wheel_amount(dx)});
  return insert(records);
}

std::optional<bool> PcControl::type_text(std::string_view text) {
  std::vector<SynthRecord> records;
  const auto press = [&records](char16_t unit) {
    records.push_back(platform::SynthUnit{unit, true});
    records.push_back(platform::SynthUnit{unit, false});
  };
  for (char32_t c : base::decode_utf8(text)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      press(static_cast<char16_t>(0xD800 + (v >> 10)));
      press(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      press(static_cast<char16_t>(c));
    }
  }
  return insert(records);
}

std::optional<bool> PcControl::tap_key(std::uint16_t vk) {
  const std::array<SynthRecord, 2> records{key_record(vk, true), key_record(vk, false)};
  return insert(records);
}

std::optional<bool> PcControl::press_chord(std::span<const std::uint16_t> modifiers, std::uint16_t vk) {
  std::vector<SynthRecord> records;
  for (auto m : modifiers) records.push_back(key_record(m, true));
  records.push_back(key_record(vk, true));
  records.push_back(key_record(vk, false));
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) records.push_back(key_record(*it, false));
  return insert(records);
}

std::optional<bool> PcControl::run_builtin_macro(std::string_view macro_id) {
  if (macro_id == "lock_pc") {
    locker_.lock_session();
    return std::nullopt;
  }
  for (const auto& macro : kBuiltinMacros) {
    if (macro.id != macro_id) continue;
    std::vector<std::uint16_t> modifiers;
    for (auto m : macro.modifiers) {
      if (m != 0) modifiers.push_back(m);
    }
    return modifiers.empty() ? tap_key(macro.key) : press_chord(modifiers, macro.key);
  }
  return std::nullopt;
}

std::optional<bool> PcControl::run_custom_macro(const std::vector<std::string>& keys) {
  if (keys.size() == 1 && ascii_lower(keys[0]) == "lock_pc") return run_builtin_macro("lock_pc");
  std::vector<std::uint16_t> modifiers;
  std::vector<std::uint16_t> others;
  for (const auto& name : keys) {
    if (auto vk = macro_key_code(name)) (is_modifier(*vk) ? modifiers : others).push_back(*vk);
  }
  if (!others.empty())
    return modifiers.empty() ? tap_key(others.front()) : press_chord(modifiers, others.front());
  if (!modifiers.empty()) return tap_key(modifiers.front());
  return std::nullopt;
}

}  // namespace hv::input
