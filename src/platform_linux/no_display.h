#pragma once

// Input and notifications without a desktop session (the desktop module is not loaded): no monitor, no
// keyboard layout, hooks that report they could not be installed, synthesised input that inserts nothing,
// notifications refused.

#include "platform/desktop_notifier.h"
#include "platform/input_hooks.h"
#include "platform/input_synthesizer.h"
#include "platform/keyboard_layout.h"
#include "platform/screen_info.h"

namespace hv::platform {

class NoDisplayScreen final : public ScreenInfo {
 public:
  std::optional<MonitorInfo> nearest_monitor(ScreenPoint) const override { return std::nullopt; }
  bool monitor_at(ScreenPoint) const override { return false; }
  std::optional<ScreenRect> primary_monitor() const override { return std::nullopt; }
  ScreenRect virtual_screen() const override { return {}; }
  std::optional<ScreenPoint> cursor() const override { return std::nullopt; }
  void set_cursor(ScreenPoint) override {}
};

class NoDisplayKeyboard final : public KeyboardLayout {
 public:
  std::optional<std::string> key_text(std::uint32_t, std::uint32_t, bool) override { return std::nullopt; }
};

class NoDisplayHooks final : public InputHooks {
 public:
  // Logs the failure as the X11 hooks do without a display, and tells the sink.
  void run(InputHookSink& sink) override;
  void capture_changed(bool) override {}
};

class NoDisplaySynthesizer final : public InputSynthesizer {
 public:
  std::size_t insert(std::span<const SynthRecord>) override { return 0; }
};

class NoDisplayNotifier final : public DesktopNotifier {
 public:
  NotifierAnswer show(std::string_view, std::string_view) override { return NotifierAnswer::Refused; }
};

}  // namespace hv::platform
