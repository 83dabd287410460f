#include "app/program.h"

#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/clipboard_commands.h"
#include "app/context_thread.h"
#include "app/desktop_windows.h"
#include "app/embedded_files.h"
#include "app/file_commands.h"
#include "app/input_slot.h"
#include "app/logging.h"
#include "app/phone_commands.h"
#include "app/remote_input_commands.h"
#include "app/runtime.h"
#include "app/shell_hooks.h"
#include "app/sign_in_commands.h"
#include "app/state_commands.h"
#include "app/system_commands.h"
#include "app/toast_queue.h"
#include "base/env.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/ocr.h"
#include "google_auth/http_client.h"
#include "input/pc_control.h"
#include "state/process_flags.h"
#include "state/startup.h"
#include "transfer/outgoing.h"
#include "transfer/upload_claims.h"

namespace hv::app {

namespace {

// Ends the process at once: the text on standard error, nothing unwound or saved.
// The clipboard commands' writer over the process's one clipboard access.
class AccessClipboardWriter final : public ClipboardWriter {
 public:
  explicit AccessClipboardWriter(clipboard::ClipboardAccess& access) : access_(access) {}
  std::expected<void, std::string> write_text(std::string_view text) override {
    return access_.write_clipboard_text(text);
  }
  std::expected<void, std::string> write_one_time_code(std::string_view code) override {
    return access_.write_secret_clipboard_text(code);
  }
  std::expected<void, std::string> write_image_base64(std::string_view image) override {
    return access_.write_clipboard_image_base64(image);
  }
  std::expected<void, std::string> set_files(const std::vector<std::string>& paths) override {
    return access_.set_clipboard_files(paths);
  }
  std::vector<std::string> read_files() override { return access_.read_clipboard_files(); }

 private:
  clipboard::ClipboardAccess& access_;
};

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
  for (const std::string& note : platform.start_notes) logger()->info("{}", note);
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
  auto command_context =
      std::make_shared<const CommandContext>(CommandContext{*state, input, &runtime->blocking()});
  add_state_commands(*router, command_context);
  add_phone_commands(*router, command_context);
  add_remote_input_commands(*router, command_context);
  // The windows' logic needs the shell, which is built last; what is made before it reaches them through
  // this.
  auto desktop = std::make_shared<std::atomic<DesktopWindows*>>(nullptr);
  auto discovery_notifier = std::make_shared<discovery::DiscoveryNotifier>();
  auto* http = new google_auth::SharedHttpClient();
  add_sign_in_commands(*router,
                       std::make_shared<const google_auth::SignInServices>(google_auth::SignInServices{
                           .state = *state,
                           .sign_in = new google_auth::SignIn(),
                           .http = http,
                           .endpoints = {},
                           .env = base::process_env,
                           .url_opener = &platform.url_opener,
                           .blocking = &runtime->blocking(),
                           .announce_now = [discovery_notifier] { discovery_notifier->announce_now(); },
                           .show_main_window =
                               [desktop] {
                                 if (DesktopWindows* windows = desktop->load()) windows->show_main_window();
                               },
                           .settings = {},
                       }));

  auto* toasts = new ToastQueue(platform.notifier);
  const auto show_toast = [toasts](std::string_view title, std::string_view body) {
    show_desktop_toast(toasts, title, body);
  };
  // The one clipboard access of the process: every write of the program goes through it.
  auto* clipboard = new clipboard::ClipboardAccess(platform.clipboard);
  auto* services = new BackgroundServices{
      .discovery_notifier = discovery_notifier,
      .adapters = platform.adapters,
      .control_link = std::make_shared<const server::ControlLinkServices>(server::ControlLinkServices{
          .state = *state,
          .input_sharing = input.get(),
          .clipboard = clipboard,
          .injector = new input::PcControl(platform.synthesizer, platform.locker),
          .url_opener = &platform.url_opener,
          .show_toast = show_toast,
          .http = http,
          .endpoints = {},
          .env = base::process_env,
          .blocking = &runtime->blocking(),
      }),
      .transfer = std::make_shared<const transfer::TransferServices>(transfer::TransferServices{
          .state = *state,
          .blocking = &runtime->blocking(),
          .claims = new transfer::UploadClaims(),
          .clipboard = clipboard,
          .show_toast = show_toast,
          .limits = {},
          .piece_write_seam = {},
      }),
      .video_sessions = new video::VideoSessions(),
      .clipboard = clipboard,
      .usb_bridge = new usb::UsbBridge(platform.runner, usb::adb_places_of_this_process(platform.runner)),
      .hide_auto_shown_dropzone =
          [desktop] {
            if (DesktopWindows* windows = desktop->load()) windows->hide_auto_shown_dropzone();
          },
      .input_sharing =
          {input.get(), platform.screen, platform.keyboard, platform.input_hooks,
           input::DropzoneHooks{
               .show_near_edge =
                   [](const std::shared_ptr<state::Shell>& shell, const input::DragAtEdge& drag) {
                     shell->show_dropzone_near_edge(state::DropzoneAnchor{drag.edge, drag.dpi_scale,
                                                                          drag.left, drag.top, drag.right,
                                                                          drag.bottom, drag.x, drag.y});
                   },
               .hide_auto_shown =
                   [](const std::shared_ptr<state::Shell>& shell) { shell->hide_auto_shown_dropzone(); },
           }},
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
  // Lives until the process ends, like the shell it acts on.
  std::optional<platform::WindowSpec> main_window;
  if (!context->config.windows.empty()) main_window = window_spec(context->config.windows.front());
  auto* windows = new DesktopWindows(**shell, std::move(main_window), input);
  desktop->store(windows);
  auto actions = std::make_shared<ActionContext>();
  actions->clipboard = new AccessClipboardWriter(*clipboard);
  actions->run_ocr = [ocr = clipboard::OcrServices{platform.runner, platform.temp},
                      settings = clipboard::OcrSettings{}](const std::string& image_base64) {
    return clipboard::run_ocr(ocr, image_base64, settings);
  };
  static_cast<CommandContext&>(*actions) = *command_context;
  actions->send_files_to_phone = [transfer = services->transfer](std::vector<std::string> paths)
      -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
    auto sent = co_await transfer::send_files_to_phone(*transfer, std::move(paths));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return static_cast<std::uint64_t>(*sent);
  };
  actions->toggle_dropzone = [windows] { windows->toggle_dropzone(true); };
  actions->shell = shell->get();
  actions->usb_bridge = services->usb_bridge;
  actions->revealer = &platform.revealer;
  actions->launcher = &platform.launcher;
  actions->lifetime = lifetime;
  add_clipboard_commands(*router, actions);
  add_file_commands(*router, actions);
  add_system_commands(*router, actions);
  AppShellHooks hooks(**shell, *windows, *state, *runtime, *services, input, *router, *lifetime);
  logger()->info("Halvorantis started");
  auto code = (*shell)->run(hooks);
  if (!code) fatal_stop("error while running Halvorantis set-up", code.error());
  // Nothing else on the way out: no save, no goodbye to the phones, no orderly stop of tasks or sockets.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*code);
}

}  // namespace hv::app
