// The program on Linux: the Linux side of every platform interface, then the portable start-up.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "app/logging.h"
#include "app/program.h"
#include "platform/browser/browser_host.h"
#include "platform/linux/gtk_clipboard.h"
#include "platform/linux/headless_host.h"
#include "platform/linux/linux_host_info.h"
#include "platform/linux/linux_known_folders.h"
#include "platform/linux/linux_network_adapters.h"
#include "platform/linux/linux_phone_services.h"
#include "platform/linux/linux_private_files.h"
#include "platform/linux/linux_process_runner.h"
#include "platform/linux/linux_single_instance.h"
#include "state/data_folders.h"

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The page in a browser on this machine; its address goes to an owner-only file beside the host socket.
std::expected<std::unique_ptr<hv::platform::DesktopShell>, std::string> make_browser_host(
    const hv::app::AppContext& context, const std::filesystem::path& folder,
    std::shared_ptr<const hv::platform::PrivateFiles> files) {
  hv::platform::BrowserPage page{
      .keys = {},
      .file = [&context](std::string_view key) { return context.assets.find(key); },
      .policy = [&context](std::string_view key,
                           std::string_view ipc) { return hv::app::served_policy(context, key, ipc); },
      .refusal = [&context](std::string_view window,
                            std::string_view command) { return context.capability.refusal(window, command); },
  };
  for (const hv::app::EmbeddedFile& file : context.assets.files) page.keys.emplace_back(file.key);
  auto host = hv::platform::BrowserHost::create(
      {.address_file = folder / "halvorantis-page-address", .files = std::move(files)}, std::move(page));
  if (!host) return std::unexpected(std::move(host.error()));
  return std::unique_ptr<hv::platform::DesktopShell>(std::move(*host));
}

}  // namespace

int main() {
  // A reader of standard output or of the host socket that goes away must not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  hv::platform::LinuxKnownFolders folders;
  hv::platform::LinuxHostInfo host;
  auto adapters = std::make_shared<hv::platform::LinuxNetworkAdapters>();
  auto files = std::make_shared<hv::platform::LinuxPrivateFiles>();
  hv::platform::LinuxProcessRunner runner;
  // The X11 clipboard when a display opens (GTK on a thread of its own: this host runs no GTK loop);
  // otherwise the clipboard lives inside the program.
  std::unique_ptr<hv::platform::GtkThread> gtk = hv::platform::GtkThread::start();
  std::unique_ptr<hv::platform::Clipboard> x11_clipboard;
  if (gtk) x11_clipboard = hv::platform::GtkClipboardBackend::create(gtk->context());
  hv::platform::LinuxClipboard memory_clipboard;
  hv::platform::Clipboard& clipboard = x11_clipboard ? *x11_clipboard : memory_clipboard;
  hv::platform::LinuxInputInjector injector;
  hv::platform::LinuxUrlOpener url_opener(runner);
  hv::platform::LinuxDesktopNotifier notifier(runner);

  std::optional<std::filesystem::path> runtime_dir;
  if (auto dir = env("XDG_RUNTIME_DIR"); dir && !dir->empty() && std::filesystem::path(*dir).is_absolute()) {
    runtime_dir = std::filesystem::path(*dir);
  }
  const std::filesystem::path data_dir = hv::state::resolve_data_dir(folders);
  auto place = hv::platform::choose_instance_place(
      runtime_dir, data_dir,
      [&files](const std::filesystem::path& dir) { return files->create_folder(dir).has_value(); });
  if (!place) {
    hv::app::start_logging(env("HALVORANTIS_LOG"));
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
      .clipboard = clipboard,
      .injector = injector,
      .url_opener = url_opener,
      .notifier = notifier,
      .runner = runner,
      .make_shell = [&paths, files,
                     browser = env("HALVORANTIS_HOST") == "browser"](const hv::app::AppContext& context)
          -> std::expected<std::unique_ptr<hv::platform::DesktopShell>, std::string> {
        if (browser) return make_browser_host(context, paths.socket.parent_path(), files);
        auto shell = hv::platform::HeadlessHost::create({.socket_path = paths.socket});
        if (!shell) return std::unexpected(std::move(shell.error()));
        return std::unique_ptr<hv::platform::DesktopShell>(std::move(*shell));
      },
      .elevation_probe = [] { return ::geteuid() == 0; },
      .log_filter = env("HALVORANTIS_LOG"),
      .start_note = place->fallback,
      .clipboard_note = x11_clipboard ? std::nullopt
                                      : std::optional<std::string>(
                                            "No X display: the clipboard lives only inside Halvorantis"),
  };
  return hv::app::run(platform);
}
