#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action_context.h"
#include "app/app_context.h"
#include "app/background_services.h"
#include "app/command_router.h"
#include "app/desktop_windows.h"
#include "app/input_slot.h"
#include "app/lifetime.h"
#include "app/runtime.h"
#include "app/shell_hooks.h"
#include "app/state_commands.h"
#include "platform/clipboard.h"
#include "platform/desktop_notifier.h"
#include "platform/desktop_shell.h"
#include "platform/elevated_launcher.h"
#include "platform/file_revealer.h"
#include "platform/files.h"
#include "platform/host_info.h"
#include "platform/input_hooks.h"
#include "platform/input_synthesizer.h"
#include "platform/keyboard_layout.h"
#include "platform/known_folders.h"
#include "platform/network_adapters.h"
#include "platform/private_files.h"
#include "platform/private_temp.h"
#include "platform/process_runner.h"
#include "platform/screen_info.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "records/clipboard_reach.h"
#include "state/app_state.h"
#include "state/proven_addresses.h"

namespace hv::google_auth {
class SharedHttpClient;
class SignIn;
}  // namespace hv::google_auth
namespace hv::input {
class PcControl;
}
namespace hv::app {

class ToastQueue;

// What the program takes from the operating system.
struct ProgramPlatform {
  platform::SingleInstance& instance;
  const platform::KnownFolders& folders;
  const platform::HostInfo& host;
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  std::shared_ptr<const platform::PrivateFiles> files;
  // Files as transfers open, write and move them.
  const platform::Files& transfer_files;
  // What phones ask of the PC, and outside programs (adb, openers).
  platform::Clipboard& clipboard;
  // Whether that clipboard is the person's, cannot be reached, or lives only inside the program.
  records::ClipboardReach clipboard_reach;
  platform::InputSynthesizer& synthesizer;
  platform::SessionLocker& locker;
  platform::UrlOpener& url_opener;
  platform::DesktopNotifier& notifier;
  const platform::ProcessRunner& runner;
  // Owner-only temporary folders and files (the picture text recognition reads).
  const platform::PrivateTemp& temp;
  // The file manager, and the start of an elevated copy.
  const platform::FileRevealer& revealer;
  const platform::ElevatedLauncher& launcher;
  // Input sharing: the monitors and the cursor, the keyboard layout and the hooks.
  std::shared_ptr<platform::ScreenInfo> screen;
  std::shared_ptr<platform::KeyboardLayout> keyboard;
  std::shared_ptr<platform::InputHooks> input_hooks;
  // Builds the desktop shell from the application context (its failure is fatal). The context outlives the
  // shell.
  std::function<std::expected<std::unique_ptr<platform::DesktopShell>, std::string>(const AppContext&)>
      make_shell;
  // Whether the process runs with administrator rights.
  std::function<bool()> elevation_probe;
  // The logging filter variable's value, when set.
  std::optional<std::string> log_filter;
  // Logged at INFO once logging runs: where the platform put things when it could not use their usual place,
  // and what it goes without.
  std::vector<std::string> start_notes;
  // Logged at INFO once logging runs: the clipboard is kept in memory, for want of a system clipboard.
  std::optional<std::string> clipboard_note;
  // Logged at WARN once logging runs: why the PC clipboard cannot be reached (every write then fails).
  std::optional<std::string> clipboard_warning;
};

// The program's long-lived parts, made in phases: start() (the state, the runtime, the commands that need no
// shell and the background services' parts), attach_shell() (the windows, the commands that act on them and
// the shell's hooks) and start_services() (the background tasks; the shell's set-up does it). stop() takes
// them down in the reverse order: the runtime's tasks and threads first, then what they used.
class Program {
 public:
  explicit Program(const ProgramPlatform& platform);
  ~Program();  // stop()
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Fails with the reason the state could not be built; nothing else is made then.
  std::expected<void, std::string> start();
  // After start(): the shell's hooks, which live as long as the program. The context outlives the program.
  platform::ShellHooks& attach_shell(platform::DesktopShell& shell, const AppContext& context);
  // After start(): starts every background service with `handle` as the state's shell, on the runtime. The
  // one way they start: the shell's set-up hook calls it with the shell's handle.
  void start_services(std::shared_ptr<state::Shell> handle);
  // Writes on this thread the saves still queued on the blocking pool (the proven addresses'): the process
  // ends without waiting for the pool.
  void write_queued_saves();
  // Ends the process with `code` on this thread, as the end of the shell's loop does. Nothing else on the way
  // out but the copies to another disk still being made, which are removed, and the saves the blocking pool
  // has not reached: no settings save (each change saved its own), no goodbye to the phones, no orderly stop
  // of tasks or sockets.
  [[noreturn]] void end_process(int code);
  // The desktop host's display went away: quits as the shell's hooks say once they are attached; before, says
  // why in the log and ends the process as above.
  [[noreturn]] void display_gone(std::string_view why);
  // Stops every task and thread, writes the queued saves, then frees what the phases made, newest first.
  // Does nothing a second time.
  void stop();

  const state::AppState& state() const { return *state_; }
  const CommandRouter& router() const { return *router_; }

 private:
  // start(), after the state and the runtime: the commands that need no shell, then the services' parts.
  void add_commands_without_shell(const std::shared_ptr<discovery::DiscoveryNotifier>& discovery_notifier);
  void make_services(std::shared_ptr<discovery::DiscoveryNotifier> discovery_notifier);

  const ProgramPlatform& platform_;
  // start()
  std::optional<state::AppState> state_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Lifetime> lifetime_;
  std::shared_ptr<InputSharingSlot> input_;
  std::unique_ptr<CommandRouter> router_;
  std::shared_ptr<const CommandContext> command_context_;
  // The windows' logic needs the shell, which is attached last; what is made before it reaches them
  // through this.
  std::shared_ptr<std::atomic<DesktopWindows*>> desktop_;
  std::unique_ptr<google_auth::SharedHttpClient> http_;
  std::unique_ptr<google_auth::SignIn> sign_in_;
  std::unique_ptr<ToastQueue> toasts_;
  // The one clipboard access of the process: every write of the program goes through it.
  std::unique_ptr<clipboard::ClipboardAccess> clipboard_;
  std::unique_ptr<input::PcControl> injector_;
  std::unique_ptr<transfer::UploadClaims> claims_;
  std::shared_ptr<transfer::CopiesInProgress> copies_in_progress_;
  std::unique_ptr<video::VideoSessions> video_sessions_;
  std::unique_ptr<usb::UsbBridge> usb_bridge_;
  std::unique_ptr<BackgroundServices> services_;
  std::shared_ptr<state::ProvenAddressSaves> proven_saves_;
  // attach_shell()
  std::unique_ptr<DesktopWindows> windows_;
  std::unique_ptr<ClipboardWriter> clipboard_writer_;
  std::unique_ptr<AppShellHooks> hooks_;
};

// The program: single instance, logging, the application state, the shell with its command router, then the
// shell's loop. Returns only when another copy runs (with 0) or a lock cannot be made (with 1, once the
// problem is on standard error and in the log); otherwise the process ends from inside, with the shell's
// exit code, or with a fatal stop's text on standard error.
int run(const ProgramPlatform& platform);

// The display the desktop host's windows live on went away (`why`), told on GTK's thread where it met the
// break, which never goes back to its work: ends the process there with 0, as the end of the shell's loop
// would, from the moment the display is open (the program's, once `run` has made it; before, at once). The
// desktop host is given it before its display opens, so no start-up step leaves a copy parked with its
// instance locks held.
[[noreturn]] void display_gone(std::string_view why);

}  // namespace hv::app
