#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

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

  // Sends an event to the window labelled `window` alone; nothing when there is no such window. The payload
  // is copied before the call returns.
  virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) = 0;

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
};

}  // namespace hv::platform
