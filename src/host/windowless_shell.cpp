#include "host/windowless_shell.h"

#include "base/peer_text.h"
#include "host/host_lines.h"

namespace hv::host {

void WindowlessShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  std::lock_guard lock(tray_mutex_);
  if (!tray_ || tray_->id != tray_id) return;
  tray_->tooltip = std::string(text);
  host_logger()->debug("tray {} tooltip: \"{}\"", tray_id, base::log_text(text));  // holds a phone's name
}

void WindowlessShell::remember_tray(const platform::TraySpec& tray) {
  std::lock_guard lock(tray_mutex_);
  tray_ = tray;
}

}  // namespace hv::host
