/*
 * Runs a shell with no screen windows on the host's loop. run hands the loop the shell hooks and
 * serve, and calls served once the loop returns, whatever code it returns. Calls for the shell
 * thread, and exit, are posted to the loop's io_context, so they run on its thread in the order
 * they were posted. The tray is only logged and kept under tray_mutex_, since its calls may come
 * from any thread.
 */
#include "host/windowless_shell.h"

#include <boost/asio/post.hpp>

#include "base/peer_text.h"
#include "host/host_lines.h"

namespace hv::host {

std::expected<int, std::string> WindowlessShell::run(platform::ShellHooks& hooks) {
  std::expected<int, std::string> code = loop_.run(hooks, [this] { serve(); });
  served();
  return code;
}

void WindowlessShell::run_on_shell_thread(std::function<void()> call) {
  boost::asio::post(loop_.io, std::move(call));
}

void WindowlessShell::exit(int code) {
  // The lambda keeps a reference to the loop, which the host keeps alive as long as the shell. The
  // request is logged when it runs on the loop's thread, not when it is made.
  boost::asio::post(loop_.io, [&loop = loop_, code] {
    host_logger()->debug("exit with code {} requested", code);
    loop.request_exit(code);
  });
}

std::expected<void, std::string> WindowlessShell::create_tray(const platform::TraySpec& tray) {
  // Items are joined as `id "label"`, separated by commas.
  std::string items;
  for (const platform::TrayMenuItem& item : tray.items) {
    if (!items.empty()) items += ", ";
    items += fmt::format("{} \"{}\"", item.id, item.label);
  }
  host_logger()->debug("tray {} created: tooltip \"{}\"; menu {}", tray.id, tray.tooltip, items);
  // The record is replaced while the lock is held. The logging before it needs no lock, since it
  // reads only the argument.
  std::lock_guard lock(tray_mutex_);
  tray_ = tray;
  return {};
}

void WindowlessShell::set_tray_tooltip(std::string_view tray_id, std::string_view text) {
  std::lock_guard lock(tray_mutex_);
  // A tooltip for any other tray id, or one sent before any tray exists, is ignored.
  if (!tray_ || tray_->id != tray_id) return;
  tray_->tooltip = std::string(text);
  host_logger()->debug("tray {} tooltip: \"{}\"", tray_id, base::log_text(text));  // holds a phone's name
}

}  // namespace hv::host
