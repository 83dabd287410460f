#include "app/program.h"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/context_thread.h"
#include "app/embedded_files.h"
#include "app/input_slot.h"
#include "app/logging.h"
#include "app/runtime.h"
#include "app/shell_hooks.h"
#include "app/sign_in_commands.h"
#include "app/state_commands.h"
#include "clipboard/clipboard_access.h"
#include "google_auth/http_client.h"
#include "server/toast_queue.h"
#include "state/process_flags.h"
#include "state/startup.h"

namespace hv::app {

namespace {

// Ends the process at once: the text on standard error, nothing unwound or saved.
[[noreturn]] void fatal_stop(std::string_view text, std::string_view error) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(text.size()), text.data(),
               static_cast<int>(error.size()), error.data());
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void fatal_stop(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int run(const ProgramPlatform& platform) {
  if (!platform.instance.ensure_single_instance()) return 0;

  // The TLS library sets itself up once for the process; a second set-up is harmless and ignored.
  (void)OPENSSL_init_ssl(0, nullptr);
  start_logging(platform.log_filter);
  if (platform.start_note) logger()->info("{}", *platform.start_note);
  if (platform.clipboard_note) logger()->info("{}", *platform.clipboard_note);

  auto process = std::make_shared<state::ProcessFlags>(platform.elevation_probe);
  auto state = state::init_app_state(state::StartupServices{
      platform.folders, platform.host, *platform.adapters, platform.files, process, {}});
  if (!state) fatal_stop("Failed to initialize Halvorantis state", state.error());

  // Lives until the process ends; never torn down.
  auto* runtime = new Runtime();
  auto* lifetime = new Lifetime();
  auto input = std::make_shared<InputSharingSlot>();
  auto* router = new CommandRouter(runtime->executor());
  add_state_commands(
      *router, std::make_shared<const CommandContext>(CommandContext{*state, input, &runtime->blocking()}));
  auto discovery_notifier = std::make_shared<discovery::DiscoveryNotifier>();
  auto* http = new google_auth::SharedHttpClient();
  add_sign_in_commands(*router,
                       std::make_shared<const google_auth::SignInServices>(google_auth::SignInServices{
                           .state = *state,
                           .sign_in = new google_auth::SignIn(),
                           .http = http,
                           .endpoints = {},
                           .env = google_auth::process_env,
                           .url_opener = &platform.url_opener,
                           .blocking = &runtime->blocking(),
                           .announce_now = [discovery_notifier] { discovery_notifier->announce_now(); },
                           // The shell has no call to bring a window forward yet.
                           .show_main_window = [] {},
                           .settings = {},
                       }));

  // The one clipboard access of the process: every write of the program goes through it.
  auto* clipboard = new clipboard::ClipboardAccess(platform.clipboard);
  auto* services = new BackgroundServices{
      .discovery_notifier = discovery_notifier,
      .adapters = platform.adapters,
      .control_link = std::make_shared<const server::ControlLinkServices>(server::ControlLinkServices{
          .state = *state,
          .input_sharing = input.get(),
          .clipboard = clipboard,
          .injector = &platform.injector,
          .url_opener = &platform.url_opener,
          .toasts = new server::ToastQueue(platform.notifier),
          .http = http,
          .endpoints = {},
          .env = google_auth::process_env,
          .blocking = &runtime->blocking(),
      }),
      .clipboard = clipboard,
      .usb_bridge = new usb::UsbBridge(platform.runner, usb::adb_places_of_this_process(platform.runner)),
  };

  // Built on a thread of its own, with a stack large enough for the shell's context builder.
  std::optional<AppContext> context;
  if (!run_on_thread_with_stack(kContextThreadStackBytes, [&context] {
        context = build_app_context(embedded_page_files(), embedded_csp_hashes());
      })) {
    fatal_stop("unable to create thread with 8MiB stack");
  }

  auto shell = platform.make_shell(*context);
  if (!shell) fatal_stop("error while building Halvorantis", shell.error());
  AppShellHooks hooks(**shell, *state, *runtime, *services, input, *router, *lifetime);
  logger()->info("Halvorantis started");
  auto code = (*shell)->run(hooks);
  if (!code) fatal_stop("error while running Halvorantis set-up", code.error());
  // Nothing else on the way out: no save, no goodbye to the phones, no orderly stop of tasks or sockets.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*code);
}

}  // namespace hv::app
