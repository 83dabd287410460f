#pragma once

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/state_previews.h"

namespace hv::platform {

// The event of the state's snapshot (DesktopShell::emit_state).
inline constexpr std::string_view kStateUpdatedEvent = "state-updated";

// One command call from a page: the calling window's label, the command's name as the page sent it, and the
// arguments object as compact JSON text ("{}" when the page sent none).
struct Invocation {
  std::string window;
  std::string command;
  std::string args_json;
};

// The answering side of one invocation. Exactly one of the two calls counts; it may come from any thread,
// after the page or its window has gone (the answer is then dropped).
class InvokeReply {
 public:
  virtual ~InvokeReply() = default;

  // Resolves the page's call with a JSON value (compact text).
  virtual void resolve(std::string value_json) = 0;
  // Fails the page's call with this text.
  virtual void reject(std::string message) = 0;
};

// An entry chosen in a file or folder picker: its local path as text, or, for something that is no local
// file, the text saying why it has no path.
using PickedEntry = std::expected<std::string, std::string>;

struct TrayMenuItem {
  std::string id;
  std::string label;
};

// The tray icon and its menu; the items keep their order.
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> items;
};

// A window to build. Sizes are logical pixels; what is not set is the shell's default.
struct WindowSpec {
  std::string label;
  std::string url;  // a page of the embedded files, with its query ("index.html?mode=dropzone")
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Whether the window (and its page) takes the focus when it is built.
  bool focus = true;
  bool visible = true;
};

// A place on the screen in physical pixels.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// What the core hands the shell. The shell calls these on its own (main) thread, one at a time; none of them
// may block it.
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;

  // Runs once when the event loop is ready. An error ends the process with the shell's set-up failure text.
  virtual std::expected<void, std::string> setup() = 0;

  // The command router. False: the name is no command, and the shell fails the call with its own
  // command-not-found error. True: the command runs and answers through `reply` later.
  virtual bool invoke(Invocation call, std::shared_ptr<InvokeReply> reply) = 0;

  // An item of the tray menu was chosen.
  virtual void tray_menu_item(std::string_view item_id) = 0;

  // The window's close button. True lets the shell destroy the window; false keeps it.
  virtual bool close_requested(std::string_view window) = 0;

  // No window is shown any more, yet some are there, hidden. True lets the shell destroy them with their
  // pages, and so let go of what shows pages. Only a shell whose windows hold a web engine asks; none lets
  // them go unless its core says so.
  virtual bool hidden_windows_may_go() { return false; }

  // Files were dropped on the window (paths as text).
  virtual void files_dropped(std::string_view window, const std::vector<std::string>& paths) = 0;

  // The shell wants to end its loop (its last window closed, or an exit was asked for). False refuses:
  // the loop goes on.
  virtual bool exit_requested() = 0;
};

// The desktop application shell: windows addressed by label, events to their pages, the tray, and the event
// loop that owns the program's main thread.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Runs the event loop on the calling thread until an exit request is let through; answers the exit code.
  // The error is the set-up hook's.
  virtual std::expected<int, std::string> run(ShellHooks& hooks) = 0;

  // The rest may be called from any thread and never wait for the loop.

  // Sends an event with its compact JSON payload to every window.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Like `emit`, for an event whose payload the page adopts whole: a window is sent only the newest of
  // those that wait for it. A shell that keeps no outbox sends each.
  virtual void emit_newest(std::string_view event, std::string payload_json) {
    emit(event, std::move(payload_json));
  }

  // Sends an event to the window `label` alone; nothing when there is none.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;

  // Sends a "state-updated" event to every window, newest-wins as `emit_newest`: the snapshot's text without
  // its pictures, and the pictures beside it; each window gets one in the text the first time it sees the
  // item in this page load.
  virtual void emit_state(std::string text, std::shared_ptr<const StatePreviews> previews) = 0;

  // Runs `call` on the shell's thread; calls run one at a time in the order they were handed over, also
  // before the loop runs (they wait for it).
  virtual void run_on_shell_thread(std::function<void()> call) = 0;

  // Creates the tray icon with its menu.
  virtual std::expected<void, std::string> create_tray(const TraySpec& tray) = 0;

  // Sets the tooltip of a tray icon; an unknown icon is ignored.
  virtual void set_tray_tooltip(std::string_view tray_id, std::string_view text) = 0;

  // Asks the loop to end with this code; the request goes through ShellHooks::exit_requested.
  virtual void exit(int code) = 0;

  // The native pickers: no title, no filters, no starting folder, no parent window. Each blocks until the
  // user closes it (call from a blocking worker, never the loop's thread); none when cancelled.
  virtual std::optional<std::vector<PickedEntry>> pick_files() = 0;
  virtual std::optional<PickedEntry> pick_folder() = 0;
  // Windows by label. These run on the shell's thread only (in a hook or in run_on_shell_thread); a window
  // that does not exist fails the call.

  // Builds the window; it must not exist yet.
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  virtual std::expected<bool, std::string> window_visible(std::string_view label) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize_window(std::string_view label) = 0;
  // Moves the window's outer top-left corner to a physical position; its size stays.
  virtual std::expected<void, std::string> move_window(std::string_view label, PhysicalPosition position) = 0;
};

}  // namespace hv::platform
