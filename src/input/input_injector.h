#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::input {

// Synthesised input on the PC, as the phone asks for it: the seam between the control server, which calls it,
// and PcControl, which carries it out. Each injection answers nothing when nothing was sent, else whether the
// system took the input (it refuses input aimed at a program with higher rights). The callers hand over
// finite values only.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Relative pointer motion in pixels; fractions are carried over to the next call.
  virtual std::optional<bool> move_pointer(float dx, float dy) = 0;
  // "left", "right" or "middle"; other names send nothing.
  virtual std::optional<bool> press_button(std::string_view button, bool down) = 0;
  // Wheel turns in wheel units; a magnitude of 0.5 or less sends nothing on that axis.
  virtual std::optional<bool> turn_wheel(float dx, float dy) = 0;
  // Types the text as Unicode key presses in one go. Blocking.
  virtual std::optional<bool> type_text(std::string_view text) = 0;
  // A built-in key macro by id; unknown ids and the session lock answer nothing. Blocking.
  virtual std::optional<bool> run_builtin_macro(std::string_view macro_id) = 0;
  // A chord of named keys (modifiers first); unknown names are skipped. Blocking.
  virtual std::optional<bool> run_custom_macro(const std::vector<std::string>& keys) = 0;
};

}  // namespace hv::input
