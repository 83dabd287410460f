#pragma once

// The phone's control of the PC: pointer, buttons, wheel, text and key macros as synthesised input.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_injector.h"
#include "platform/input_synthesizer.h"

namespace hv::input {

// Page Up to Down, Print Screen, Insert, Delete and the Windows keys go with the extended flag.
bool is_extended_key(std::uint16_t vk);

// The virtual key of a macro key name (trimmed and lower-cased first); none for an unknown name.
std::optional<std::uint16_t> macro_key_code(std::string_view name);

class PcControl final : public InputInjector {
 public:
  PcControl(platform::InputSynthesizer& synthesizer, platform::SessionLocker& locker)
      : synthesizer_(synthesizer), locker_(locker) {}

  std::optional<bool> move_pointer(float dx, float dy) override;
  std::optional<bool> press_button(std::string_view button, bool down) override;
  std::optional<bool> turn_wheel(float dx, float dy) override;
  std::optional<bool> type_text(std::string_view text) override;
  std::optional<bool> run_builtin_macro(std::string_view macro_id) override;
  std::optional<bool> run_custom_macro(const std::vector<std::string>& keys) override;

  std::optional<bool> tap_key(std::uint16_t vk);
  std::optional<bool> press_chord(std::span<const std::uint16_t> modifiers, std::uint16_t vk);

 private:
  std::optional<bool> insert(std::span<const platform::SynthRecord> records);

  platform::InputSynthesizer& synthesizer_;
  platform::SessionLocker& locker_;
  std::mutex remainder_mutex_;
  float remainder_x_ = 0.0f;
  float remainder_y_ = 0.0f;
};

}  // namespace hv::input
