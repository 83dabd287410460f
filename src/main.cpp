// The program on Linux: the Linux side of every platform interface, then the portable start-up.
#include <unistd.h>

#include <fmt/format.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/desktop_windows.h"
#include "app/embedded_files.h"
#include "app/logging.h"
#include "app/program.h"
#include "base/env.h"
#include "host/browser_host.h"
#include "host/headless_host.h"
#include "platform_linux/allocator_settings.h"
#include "platform_linux/desktop_session.h"
#include "platform_linux/linux_elevated_launcher.h"
#include "platform_linux/linux_file_revealer.h"
#include "platform_linux/linux_files.h"
#include "platform_linux/linux_host_info.h"
#include "platform_linux/linux_known_folders.h"
#include "platform_linux/linux_network_adapters.h"
#include "platform_linux/linux_phone_services.h"
#include "platform_linux/linux_private_files.h"
#include "platform_linux/linux_private_temp.h"
#include "platform_linux/linux_process_runner.h"
#include "platform_linux/linux_session_locker.h"
#include "platform_linux/linux_single_instance.h"
#include "platform_linux/memory_clipboard.h"
#include "platform_linux/memory_report.h"
#include "platform_linux/no_display.h"
#include "platform_linux/unreachable_clipboard.h"
#include "state/data_folders.h"

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer checks only a copy that returns from main: a second copy, or one without a folder for its
// lock. A running program ends with _Exit and is never checked. Such a copy that opened the display has
// loaded GTK's accessibility bridge, which, finding no accessibility bus, returns without freeing the two
// names it had set up (56 bytes), nor, when there is no session bus either, what libdbus read asking for one.
// Not ours to free. GLib and libdbus are built without frame pointers, so the stacks recorded for those
// blocks end in them: by those libraries' names is the only way to tell these apart. Not listed at exit
// either, so such a copy says nothing, as in every other build.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n"
         "leak:libdbus-1.so\n";
}
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_options() {
  return "print_suppressions=0";
}
#endif

namespace {

// The page in a browser on this machine; its address goes to an owner-only file beside the instance lock.
std::expected<std::unique_ptr<hv::platform::DesktopShell>, std::string> make_browser_host(
    const hv::app::AppContext& context, const std::filesystem::path& address_file,
    std::shared_ptr<const hv::platform::PrivateFiles> files) {
  hv::host::BrowserPage page{
      .keys = {},
      .file = [&context](std::string_view key) { return context.assets.find(key); },
      .policy = [&context](std::string_view key,
                           std::string_view ipc) { return hv::app::served_policy(context, key, ipc); },
      .refusal = [&context](std::string_view window,
                            std::string_view command) { return context.capability.refusal(window, command); },
  };
  for (const hv::app::EmbeddedFile& file : context.assets.files) page.keys.emplace_back(file.key);
  auto host = hv::host::BrowserHost::create({.address_file = address_file, .files = std::move(files)},
                                            std::move(page));
  if (!host) return std::unexpected(std::move(host.error()));
  return std::unique_ptr<hv::platform::DesktopShell>(std::move(*host));
}

// The windows on this machine's screen, with the tray icon.
std::expected<std::unique_ptr<hv::platform::DesktopShell>, std::string> make_desktop_host(
    hv::platform::DesktopSession& session, const hv::app::AppContext& context,
    const std::filesystem::path& socket, std::shared_ptr<const hv::platform::PrivateFiles> files) {
  hv::platform::DesktopPage page{
      .file = [&context](std::string_view key) { return context.assets.find(key); },
      .policy = [&context](std::string_view key) { return hv::app::served_policy(context, key, ""); },
      .refusal = [&context](std::string_view window,
                            std::string_view command) { return context.capability.refusal(window, command); },
  };
  std::optional<hv::platform::WindowSpec> main_window;
  if (!context.config.windows.empty()) main_window = context.config.windows.front();
  return session.make_host(
      {.socket_path = socket,
       .main_window = std::move(main_window),
       .tray_icon_png = hv::app::find_embedded_file(hv::app::embedded_icon_files(), "icons/128x128.png")
                            .value_or(std::string()),
       .tray_icon_file = socket.parent_path() / "halvorantis-tray.png",
       .files = std::move(files),
       .quit_on_signals = true},
      std::move(page));
}

// The folder holding the running program, where its desktop module is.
std::filesystem::path program_folder() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

// HALVORANTIS_HOST: "desktop", "headless" or "browser", in any letter case; unset or empty, the desktop when
// a display opens, else headless.
enum class HostChoice { Automatic, Desktop, Headless, Browser };

std::expected<HostChoice, std::string> read_host_choice(const std::optional<std::string>& value) {
  if (!value || value->empty()) return HostChoice::Automatic;
  std::string name = *value;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name == "desktop") return HostChoice::Desktop;
  if (name == "headless") return HostChoice::Headless;
  if (name == "browser") return HostChoice::Browser;
  return std::unexpected(fmt::format(
      "HALVORANTIS_HOST is {:?}, which names no host: use desktop, headless or browser (in any letter case), "
      "or leave it unset for the desktop when a display opens, else headless",
      *value));
}

// The desktop session when there may be a display (one is named, or the desktop host is asked for): the
// module is loaded only then. A module that cannot be loaded is told at start and the program goes on without
// a display.
hv::platform::DesktopSession* desktop_session(HostChoice host_choice, std::optional<std::string>& note) {
  const auto named = [](const char* name) {
    const auto value = hv::base::process_env(name);
    return value && !value->empty();
  };
  if (host_choice != HostChoice::Desktop && !named("DISPLAY") && !named("WAYLAND_DISPLAY")) return nullptr;
  auto session = hv::platform::load_desktop_session(program_folder());
  if (!session) {
    note = "No desktop module: " + session.error();
    return nullptr;
  }
  return *session;
}

}  // namespace

int main() {
  // A reader of standard output or of the host socket that goes away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  hv::platform::set_allocator_limits();
  hv::platform::start_memory_report(hv::base::process_env("HALVORANTIS_MEMORY_REPORT"));

  const auto chosen = read_host_choice(hv::base::process_env("HALVORANTIS_HOST"));
  if (!chosen) {
    std::fprintf(stderr, "Halvorantis: %s\n", chosen.error().c_str());
    return 1;
  }
  const HostChoice host_choice = *chosen;
  hv::platform::LinuxKnownFolders folders;
  hv::platform::LinuxHostInfo host;
  auto adapters = std::make_shared<hv::platform::LinuxNetworkAdapters>();
  auto files = std::make_shared<hv::platform::LinuxPrivateFiles>();
  hv::platform::LinuxProcessRunner runner;
  std::optional<std::string> module_note;
  hv::platform::DesktopSession* session = desktop_session(host_choice, module_note);
  // The desktop host starts one way, named or chosen by the display: the display opens here, on the thread
  // that will run the host's loop, before any other thread starts, and its going away ends the program from
  // then on; then its clipboard is made on it.
  const bool may_be_desktop = host_choice == HostChoice::Desktop || host_choice == HostChoice::Automatic;
  const bool display = may_be_desktop && session != nullptr && session->open_display(&hv::app::display_gone);
  const bool desktop_host =
      host_choice == HostChoice::Desktop || (host_choice == HostChoice::Automatic && display);
  // The X11 clipboard where a display is wanted: on the desktop host's loop, or for the other hosts with GTK
  // on a thread of its own. One that cannot be reached fails every write, with one warning at start. Without
  // a display the clipboard lives inside the program. (The desktop host without a display does not start.)
  hv::platform::MemoryClipboard memory_clipboard;
  std::unique_ptr<hv::platform::Clipboard> system_clipboard;
  std::optional<std::string> clipboard_warning;
  hv::records::ClipboardReach clipboard_reach = hv::records::ClipboardReach::program;
  if (session != nullptr && (display || !desktop_host)) {
    auto made = display ? session->host_loop_clipboard() : session->own_thread_clipboard();
    if (made) {
      system_clipboard = std::move(*made);
      clipboard_reach = hv::records::ClipboardReach::system;
    } else {
      auto unreachable = std::make_unique<hv::platform::UnreachableClipboard>(std::move(made.error()));
      clipboard_warning = unreachable->error() + "; nothing is copied between the phones and this PC";
      system_clipboard = std::move(unreachable);
      clipboard_reach = hv::records::ClipboardReach::unreachable;
    }
  }
  hv::platform::Clipboard& clipboard = system_clipboard ? *system_clipboard : memory_clipboard;
  std::unique_ptr<hv::platform::InputSynthesizer> synthesizer;
  std::unique_ptr<hv::platform::DesktopNotifier> notifier;
  std::shared_ptr<hv::platform::ScreenInfo> screen;
  hv::platform::InputDevices input;
  if (session != nullptr) {
    synthesizer = session->synthesizer();
    notifier = session->notifier();
    screen = session->screen();
    input = session->input();
  } else {
    synthesizer = std::make_unique<hv::platform::NoDisplaySynthesizer>();
    notifier = std::make_unique<hv::platform::NoDisplayNotifier>();
    screen = std::make_shared<hv::platform::NoDisplayScreen>();
    input = {std::make_shared<hv::platform::NoDisplayKeyboard>(),
             std::make_shared<hv::platform::NoDisplayHooks>()};
  }
  hv::platform::LinuxSessionLocker locker(runner);
  hv::platform::LinuxUrlOpener url_opener(runner);
  hv::platform::LinuxPrivateTemp temp;
  hv::platform::LinuxFileRevealer revealer(runner);
  hv::platform::LinuxElevatedLauncher launcher;
  hv::platform::LinuxFiles transfer_files;

  std::optional<std::filesystem::path> runtime_dir;
  if (auto dir = hv::base::process_env("XDG_RUNTIME_DIR")) runtime_dir = std::filesystem::path(*dir);
  const std::filesystem::path data_dir = hv::state::resolve_data_dir(folders);
  auto place = hv::platform::choose_instance_place(
      runtime_dir, data_dir,
      [&files](const std::filesystem::path& dir) { return files->create_folder(dir).has_value(); });
  if (!place) {
    hv::app::start_logging(hv::base::process_env("HALVORANTIS_LOG"));
    hv::app::logger()->error("{}", place.error());
    return 1;
  }
  const hv::platform::InstancePaths paths = place->paths;
  hv::platform::LinuxSingleInstance instance(paths);

  hv::app::ProgramPlatform platform{
      .instance = instance,
      .folders = folders,
      .host = host,
      .adapters = adapters,
      .files = files,
      .transfer_files = transfer_files,
      .clipboard = clipboard,
      .clipboard_reach = clipboard_reach,
      .synthesizer = *synthesizer,
      .locker = locker,
      .url_opener = url_opener,
      .notifier = *notifier,
      .runner = runner,
      .temp = temp,
      .revealer = revealer,
      .launcher = launcher,
      .screen = screen,
      .keyboard = input.keyboard,
      .input_hooks = input.hooks,
      .make_shell = [&paths, files, host_choice, desktop_host, session](const hv::app::AppContext& context)
          -> std::expected<std::unique_ptr<hv::platform::DesktopShell>, std::string> {
        if (host_choice == HostChoice::Browser) return make_browser_host(context, paths.page_address, files);
        if (desktop_host) {
          if (session == nullptr) return std::unexpected(std::string("cannot open a display"));
          return make_desktop_host(*session, context, paths.socket, files);
        }
        auto shell = hv::host::HeadlessHost::create({.socket_path = paths.socket});
        if (!shell) return std::unexpected(std::move(shell.error()));
        return std::unique_ptr<hv::platform::DesktopShell>(std::move(*shell));
      },
      .elevation_probe = [] { return ::geteuid() == 0; },
      .log_filter = hv::base::process_env("HALVORANTIS_LOG"),
      .start_notes = {},
      .clipboard_note = system_clipboard ? std::nullopt
                                         : std::optional<std::string>(
                                               "No X display: the clipboard lives only inside Halvorantis"),
      .clipboard_warning = std::move(clipboard_warning),
  };
  if (place->fallback) platform.start_notes.push_back(*place->fallback);
  if (module_note) platform.start_notes.push_back(*module_note);
  return hv::app::run(platform);
}
