#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/page_shell.h"
#include "host/window_records.h"
#include "platform/desktop_shell.h"

namespace hv::host {

// A shell with no windows on a screen: the core's window calls change and read the host's records.
class WindowlessShell : public PageShell {
 public:
  std::expected<void, std::string> create_window(const platform::WindowSpec& spec) override {
    return records_.create(spec);
  }
  bool window_exists(std::string_view label) override { return records_.exists(label); }
  std::expected<bool, std::string> window_visible(std::string_view label) override {
    return records_.visible(label);
  }
  std::expected<void, std::string> show_window(std::string_view label) override {
    return records_.show(label);
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    return records_.hide(label);
  }
  std::expected<void, std::string> focus_window(std::string_view label) override {
    return records_.focus(label);
  }
  std::expected<void, std::string> unminimize_window(std::string_view label) override {
    return records_.unminimize(label);
  }
  std::expected<void, std::string> move_window(std::string_view label,
                                               platform::PhysicalPosition position) override {
    return records_.move(label, position);
  }
  // The tray has no icon here: its tooltip is recorded, for the one tray the host made.
  void set_tray_tooltip(std::string_view tray_id, std::string_view text) override;

 protected:
  // `records` belong to the host, which keeps them as long as this shell.
  explicit WindowlessShell(WindowRecords& records) : records_(records) {}

  // What a host's create_tray records.
  void remember_tray(const platform::TraySpec& tray);

 private:
  WindowRecords& records_;
  std::mutex tray_mutex_;
  std::optional<platform::TraySpec> tray_;  // under tray_mutex_
};

}  // namespace hv::host
