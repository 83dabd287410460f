#pragma once

// The desktop shell on a Linux screen: GTK 3 windows each holding a WebKitGTK web view, and a tray icon.
//
// Pages come from the scheme "halvorantis://localhost/" (registered secure), served from the program's
// file table with the content security policy; any other path is refused. A page talks to the program
// through the script message handler "halvorantis" with the same JSON objects as on the other hosts:
//
//   page → host   window.webkit.messageHandlers.halvorantis.postMessage('{"id":N,"cmd":"name","args":{...}}')
//   host → page   window.__halvorantis.receive({"id":N,"ok":VALUE} | {"id":N,"err":"text"}
//                                              | {"event":"name","payload":VALUE})
//
// Messages count only while the view shows a page of that scheme; the main frame cannot leave it, nothing
// loads in a subframe from elsewhere and no page opens a window. Files dropped on a window (text/uri-list)
// go to the core, never to the page. The host's local socket still takes a second copy's
// {"host":"show-main"}, which acts as the tray's "show" item.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_shell.h"
#include "platform/desktop_shell.h"
#include "platform/private_files.h"

namespace hv::platform {

// What a display that went away (`why`) ends: called once, on GTK's thread where it met the break, after what
// else watched the display was told; it ends the process, and never returns.
using DisplayGone = std::function<void(std::string_view why)>;

// Opens the display for GTK (once per process, on the main thread, before other threads start: on a machine
// without a GPU it sets the drawing libraries' environment first); false when there is none. The thread then
// holds GTK's main context for good, so it alone runs GTK's work, in its loop. From the moment the display is
// open, its going away is told to `gone` (the first call's): a program's start-up has no step in which it
// would leave GTK's thread parked with nothing told. Without one, the thread stays where it met the break.
bool open_gtk_display(DisplayGone gone = {});

// What the host serves and lets the pages do; the program fills it from its application context.
struct DesktopPage {
  // The decoded bytes of a file by its key ("/index.html", "/assets/…"); nothing for an unknown key.
  std::function<std::optional<std::string>(std::string_view key)> file;
  // The content security policy sent with a file.
  std::function<std::string(std::string_view key)> policy;
  // Nothing when the window may call the command; otherwise the refusal's text.
  std::function<std::optional<std::string>(std::string_view window, std::string_view command)> refusal;
};

struct GtkHostSettings {
  // The local socket a second copy writes {"host":"show-main"} to (made owner-only).
  std::filesystem::path socket_path;
  // Built when the loop starts.
  std::optional<WindowSpec> main_window;
  // The tray's icon (PNG) and the owner-only file it is written to for the indicator.
  std::string tray_icon_png;
  std::filesystem::path tray_icon_file;
  std::shared_ptr<const PrivateFiles> files;
  // SIGINT and SIGTERM act as the tray's "quit" item.
  bool quit_on_signals = true;
  // A window's page that leaves this much of what it was handed unrun is loaded again (host/window_outbox.h):
  // some ten seconds of the phone's screen at its largest frames, and above the largest burst the program
  // sends at once.
  std::size_t max_unread_bytes = 128 * 1024 * 1024;
};

class GtkHost final : public host::PageShell {
 public:
  // Needs open_gtk_display() first. Binds the local socket.
  static std::expected<std::unique_ptr<GtkHost>, std::string> create(GtkHostSettings settings,
                                                                     DesktopPage page);
  ~GtkHost() override;

  std::expected<int, std::string> run(ShellHooks& hooks) override;
  void run_on_shell_thread(std::function<void()> call) override;
  std::expected<void, std::string> create_tray(const TraySpec& tray) override;
  void set_tray_tooltip(std::string_view tray_id, std::string_view text) override;
  void exit(int code) override;
  std::expected<void, std::string> create_window(const WindowSpec& spec) override;
  bool window_exists(std::string_view label) override;
  std::expected<bool, std::string> window_visible(std::string_view label) override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> unminimize_window(std::string_view label) override;
  std::expected<void, std::string> move_window(std::string_view label, PhysicalPosition position) override;
  // GTK's native file choosers, run on the loop's thread while the calling worker waits.
  std::optional<std::vector<PickedEntry>> pick_files() override;
  std::optional<PickedEntry> pick_folder() override;

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  void hand_out(std::shared_ptr<const host::Emission> emission) override;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::platform
