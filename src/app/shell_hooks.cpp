/*
 * Connects the desktop shell's events to the core. setup gives the services a ShellHandle over the
 * shell and windows, then makes the tray. Tray menu ids lead to the main window, the drop zone or
 * quit, and close requests are decided by pages_may_go. Dropped files go to a detached coroutine
 * on the runtime's task executor. quit and display_gone set the quitting flag that exit_requested
 * reads, so the shell's loop can end only after one of them has run.
 */
#include "app/shell_hooks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>

#include "app/logging.h"
#include "transfer/outgoing.h"

namespace hv::app {

namespace asio = boost::asio;

platform::TraySpec main_tray_spec() {
  return platform::TraySpec{
      std::string(state::kMainTrayId),
      std::string(kTrayTooltip),
      {{"show", "Mở Halvorantis"}, {"dropzone", "Bật/Tắt Vùng Thả File Nổi"}, {"quit", "Thoát hoàn toàn"}},
  };
}

std::expected<void, std::string> AppShellHooks::setup() {
  // The services are already running when the tray is made; a tray failure is returned but does
  // not stop them.
  start_services_(std::make_shared<ShellHandle>(shell_, windows_));
  return shell_.create_tray(main_tray_spec());
}

void AppShellHooks::tray_menu_item(std::string_view item_id) {
  if (item_id == "show") {
    windows_.show_main_window();
  } else if (item_id == "dropzone") {
    windows_.toggle_dropzone(true);
  } else if (item_id == "quit") {
    quit();
  }
}

bool AppShellHooks::pages_may_go() const {
  // try_read yields nothing while the lock is held elsewhere, and value_or(false) then keeps the
  // pages.
  return state_.inner
      ->try_read([](const state::StateInner& in) { return in.lightweight_tray_mode && !in.mirror_active; })
      .value_or(false);
}

bool AppShellHooks::close_requested(std::string_view window) {
  // True lets the window go; every other case hides it, ignores the hide's result, and answers
  // false to keep it.
  if (window == kMainWindow && pages_may_go()) return true;
  (void)shell_.hide_window(window);
  return false;
}

void AppShellHooks::files_dropped(std::string_view window, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const bool from_dropzone = window == kDropzoneWindow;
  logger()->debug("sending {} dropped file(s), from the drop zone: {}", paths.size(), from_dropzone);
  // The handler returns at once. The callback holds windows_ by reference, so the DesktopWindows
  // must outlive the task.
  asio::co_spawn(runtime_.executor(),
                 transfer::send_files_task(transfer_, paths, from_dropzone,
                                           [&windows = windows_] { windows.hide_auto_shown_dropzone(); }),
                 asio::detached);
}

void AppShellHooks::display_gone(std::string_view why) {
  logger()->warn("{}, and the windows with it: Halvorantis ends", why);
  quit();
  end_process_();
  // std::_Exit runs no destructors or atexit handlers, so only what quit and end_process_ did gets
  // done.
  std::_Exit(0);
}

void AppShellHooks::quit() {
  input_->release_capture();
  // Set before the exit request, so exit_requested already answers true when the loop asks.
  lifetime_.quitting.exchange(true);
  logger()->info("quitting");
  shell_.exit(0);
}

}  // namespace hv::app
