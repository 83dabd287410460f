/*
 * Builds and runs the whole program in phases. run() takes the single-instance lock, starts
 * logging and makes one Program that is never freed. start() makes the state, the runtime, the
 * router with the commands that need no shell, and the background services' parts. attach_shell()
 * adds the windows, the commands that act on them and the shell hooks. The shell's set-up hook
 * then calls start_services(), which posts the background services onto the runtime. Parts made
 * before the shell reach the windows through the shared desktop_ slot, and the usual way out is
 * _Exit from end_process rather than a return from run().
 */
#include "app/program.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/clipboard_commands.h"
#include "app/desktop_windows.h"
#include "app/embedded_files.h"
#include "app/file_commands.h"
#include "app/logging.h"
#include "app/phone_commands.h"
#include "app/remote_input_commands.h"
#include "app/sign_in_commands.h"
#include "app/state_commands.h"
#include "app/system_commands.h"
#include "app/threads.h"
#include "app/toast_queue.h"
#include "base/env.h"
#include "clipboard/clipboard_access.h"
#include "clipboard/ocr.h"
#include "google_auth/http_client.h"
#include "google_auth/sign_in.h"
#include "input/pc_control.h"
#include "state/app_state.h"
#include "state/process_flags.h"
#include "state/startup.h"
#include "transfer/outgoing.h"
#include "transfer/upload_claims.h"
#include "transfer/upload_copy.h"
#include "usb/usb_bridge.h"
#include "video/sessions.h"

namespace hv::app {

namespace {

// The clipboard commands' writer over the process's one clipboard access.
class AccessClipboardWriter final : public ClipboardWriter {
 public:
  // Holds a reference only: attach_shell makes it over clipboard_, and stop() frees it before
  // clipboard_, so it never outlives the access.
  explicit AccessClipboardWriter(clipboard::ClipboardAccess& access) : access_(access) {}
  std::expected<void, std::string> write_text(std::string_view text) override {
    return access_.write_clipboard_text(text);
  }
  // One-time codes go to a separate access call from plain text, so the two can be written
  // differently.
  std::expected<void, std::string> write_one_time_code(std::string_view code) override {
    return access_.write_secret_clipboard_text(code);
  }
  std::expected<void, std::string> write_image_base64(std::string_view image) override {
    return access_.write_clipboard_image_base64(image);
  }
  std::expected<void, std::string> set_files(const std::vector<std::string>& paths) override {
    return access_.set_clipboard_files(paths);
  }
  // Unlike the writes, this read has no error channel; whatever the access returns is passed
  // through as is.
  std::vector<std::string> read_files() override { return access_.read_clipboard_files(); }

 private:
  clipboard::ClipboardAccess& access_;
};

// Ends the process at once: the text on standard error, nothing unwound or saved.
[[noreturn]] void fatal_stop(std::string_view text, std::string_view error) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(text.size()), text.data(),
               static_cast<int>(error.size()), error.data());
  std::fflush(stderr);
  std::_Exit(1);
}

// The same stop, for failures that have no separate error text.
[[noreturn]] void fatal_stop(std::string_view text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

// Only a reference is kept, so the platform must outlive the Program.
Program::Program(const ProgramPlatform& platform) : platform_(platform) {}

Program::~Program() {
  stop();
}

// The process flags come from the platform's elevation probe and clipboard reach, and are shared
// with the state's start-up.
std::expected<void, std::string> Program::start() {
  auto process = std::make_shared<state::ProcessFlags>(platform_.elevation_probe, platform_.clipboard_reach);
  auto state = state::init_app_state(state::StartupServices{
      platform_.folders, platform_.host, *platform_.adapters, platform_.files, process, {}});
  // Returning here leaves every other member empty; stop() checks state_, desktop_ and
  // proven_saves_ before use, so destroying such a Program is harmless.
  if (!state) return std::unexpected(std::move(state.error()));
  state_ = std::move(*state);

  // The runtime must exist before the router and the command context, which take its executor and
  // blocking pool.
  runtime_ = std::make_unique<Runtime>(0, 4, Runtime::ThreadStart::one_each_now);
  lifetime_ = std::make_unique<Lifetime>();
  input_ = std::make_shared<InputSharingSlot>();
  router_ = std::make_unique<CommandRouter>(runtime_->executor());
  command_context_ =
      std::make_shared<const CommandContext>(CommandContext{*state_, input_, &runtime_->blocking()});
  // One notifier is shared: sign-in's announce_now calls it, and make_services hands it to the
  // background services.
  auto discovery_notifier = std::make_shared<discovery::DiscoveryNotifier>();
  add_commands_without_shell(discovery_notifier);
  // Runs after the commands because the control link reuses http_, which
  // add_commands_without_shell makes.
  make_services(std::move(discovery_notifier));
  return {};
}

void Program::add_commands_without_shell(
    const std::shared_ptr<discovery::DiscoveryNotifier>& discovery_notifier) {
  add_state_commands(*router_, command_context_);
  add_phone_commands(*router_, command_context_);
  add_remote_input_commands(*router_, command_context_);
  // Starts null, so sign-in's show_main_window does nothing until attach_shell stores the windows;
  // stop() stores null again before the windows are freed.
  desktop_ = std::make_shared<std::atomic<DesktopWindows*>>(nullptr);
  http_ = std::make_unique<google_auth::SharedHttpClient>();
  sign_in_ = std::make_unique<google_auth::SignIn>();
  add_sign_in_commands(*router_,
                       std::make_shared<const google_auth::SignInServices>(google_auth::SignInServices{
                           .state = *state_,
                           .sign_in = sign_in_.get(),
                           .http = http_.get(),
                           .endpoints = {},
                           .env = base::process_env,
                           .url_opener = &platform_.url_opener,
                           .blocking = &runtime_->blocking(),
                           .announce_now = [discovery_notifier] { discovery_notifier->announce_now(); },
                           .show_main_window =
                               [desktop = desktop_] {
                                 // Loaded on each call, so the callback sees whatever windows the
                                 // slot holds at that moment.
                                 if (DesktopWindows* windows = desktop->load()) windows->show_main_window();
                               },
                           .settings = {},
                       }));
}

void Program::make_services(std::shared_ptr<discovery::DiscoveryNotifier> discovery_notifier) {
  // Where the desktop cannot show a toast (no desktop session, no notification server), the open pages
  // show it in their own toast line.
  ToastSettings toast_settings;
  // The handler captures its own copy of the state value, so it does not depend on state_ staying
  // set.
  toast_settings.hand_on = [state = *state_](std::string_view title, std::string_view body) {
    state::emit_event(state, kDesktopToastEvent, desktop_toast_payload(title, body));
  };
  toasts_ = std::make_unique<ToastQueue>(platform_.notifier, std::move(toast_settings));
  // Before any server shares the record; nothing goes into a data folder the program does not use.
  if (!state_->config_save_lock->refused) {
    proven_saves_ =
        state::keep_proven_addresses_saved(state_->proven, state_->inner->read()->data_dir, platform_.files,
                                           runtime_->blocking(), runtime_->executor());
  }
  // Holds a raw pointer to toasts_; stop() frees the runtime before toasts_, so no task still
  // calls it afterwards.
  const auto show_toast = [toasts = toasts_.get()](std::string_view title, std::string_view body) {
    show_desktop_toast(toasts, title, body);
  };
  clipboard_ = std::make_unique<clipboard::ClipboardAccess>(platform_.clipboard);
  // Warns only when note_clipboard_lost returns true; a report that it does not mark as a loss is
  // not logged.
  platform_.clipboard.when_unreachable([state = *state_](std::string error) {
    if (state::note_clipboard_lost(state)) {
      logger()->warn("{}; nothing is copied between the phones and this PC", error);
    }
  });
  injector_ = std::make_unique<input::PcControl>(platform_.synthesizer, platform_.locker);
  claims_ = std::make_unique<transfer::UploadClaims>();
  copies_in_progress_ = std::make_shared<transfer::CopiesInProgress>();
  video_sessions_ = std::make_unique<video::VideoSessions>();
  usb_bridge_ = std::make_unique<usb::UsbBridge>(
      platform_.runner, usb::adb_places_of_this_process(platform_.runner, platform_.folders));
  // The bundle holds raw pointers to clipboard_, injector_, http_, video_sessions_, usb_bridge_
  // and claims_, which is why stop() frees services_ before them.
  services_ = std::make_unique<BackgroundServices>(BackgroundServices{
      .discovery_notifier = std::move(discovery_notifier),
      .adapters = platform_.adapters,
      .control_link = std::make_shared<const server::ControlLinkServices>(server::ControlLinkServices{
          .state = *state_,
          .input_sharing = input_.get(),
          .clipboard = clipboard_.get(),
          .injector = injector_.get(),
          .url_opener = &platform_.url_opener,
          .show_toast = show_toast,
          .http = http_.get(),
          .endpoints = {},
          .env = base::process_env,
          .blocking = &runtime_->blocking(),
      }),
      .transfer = std::make_shared<const transfer::TransferServices>(transfer::TransferServices{
          .state = *state_,
          .blocking = &runtime_->blocking(),
          .copies = &runtime_->copies(),
          .claims = claims_.get(),
          .clipboard = clipboard_.get(),
          .show_toast = show_toast,
          .limits = {},
          .files = &platform_.transfer_files,
          .copies_in_progress = copies_in_progress_,
      }),
      .video_sessions = video_sessions_.get(),
      .clipboard = clipboard_.get(),
      .usb_bridge = usb_bridge_.get(),
      .input_sharing =
          {input_.get(), platform_.screen, platform_.keyboard, platform_.input_hooks,
           input::DropzoneHooks{
               .show_near_edge =
                   [](const std::shared_ptr<state::Shell>& shell, const input::DragAtEdge& drag) {
                     // The drag's edge, scale, rectangle and point are copied field by field into
                     // the shell's anchor.
                     shell->show_dropzone_near_edge(state::DropzoneAnchor{drag.edge, drag.dpi_scale,
                                                                          drag.left, drag.top, drag.right,
                                                                          drag.bottom, drag.x, drag.y});
                   },
               .hide_auto_shown =
                   [](const std::shared_ptr<state::Shell>& shell) { shell->hide_auto_shown_dropzone(); },
           }},
  });
}

platform::ShellHooks& Program::attach_shell(platform::DesktopShell& shell, const AppContext& context) {
  std::optional<platform::WindowSpec> main_window;
  // The first configured window becomes the main window; with none configured, DesktopWindows gets
  // an empty optional.
  if (!context.config.windows.empty()) main_window = context.config.windows.front();
  windows_ = std::make_unique<DesktopWindows>(shell, std::move(main_window), input_);
  // From here on, sign-in's show_main_window reaches these windows.
  desktop_->store(windows_.get());
  clipboard_writer_ = std::make_unique<AccessClipboardWriter>(*clipboard_);
  // The action context starts as a copy of the command context, then gains the shell-side pointers
  // set below.
  auto actions = std::make_shared<ActionContext>(*command_context_);
  actions->clipboard = clipboard_writer_.get();
  // The OCR services and default settings are captured by value, so each call runs with the same
  // runner and temp folder.
  actions->run_ocr = [ocr = clipboard::OcrServices{platform_.runner, platform_.temp},
                      settings = clipboard::OcrSettings{}](const std::string& image_base64) {
    return clipboard::run_ocr(ocr, image_base64, settings);
  };
  actions->send_files_to_phone = [transfer = services_->transfer](std::vector<std::string> paths)
      -> boost::asio::awaitable<std::expected<std::uint64_t, std::string>> {
    // An error is passed through; a success is widened to a 64-bit count.
    auto sent = co_await transfer::send_files_to_phone(*transfer, std::move(paths));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return static_cast<std::uint64_t>(*sent);
  };
  actions->toggle_dropzone = [windows = windows_.get()] { windows->toggle_dropzone(true); };
  actions->shell = &shell;
  actions->usb_bridge = usb_bridge_.get();
  actions->revealer = &platform_.revealer;
  actions->launcher = &platform_.launcher;
  actions->lifetime = lifetime_.get();
  add_clipboard_commands(*router_, actions);
  add_file_commands(*router_, actions);
  add_system_commands(*router_, actions);
  // Both callbacks capture this; that holds because run() never frees the Program.
  hooks_ = std::make_unique<AppShellHooks>(
      shell, *windows_, *state_, *runtime_, services_->transfer, input_, *router_, *lifetime_,
      [this](std::shared_ptr<state::Shell> handle) { start_services(std::move(handle)); },
      [this] { end_process(0); });
  return *hooks_;
}

void Program::start_services(std::shared_ptr<state::Shell> handle) {
  // Posted so the services start on the runtime, not the shell's thread; the references stay valid
  // because stop() destroys the runtime, and any task still queued, before services_.
  boost::asio::post(runtime_->executor(), [handle = std::move(handle), state = *state_, &runtime = *runtime_,
                                           &services = *services_]() mutable {
    start_background_services(std::move(handle), std::move(state), runtime, services);
  });
}

void Program::write_queued_saves() {
  // Null when the save lock was refused or after stop().
  if (proven_saves_) state::write_queued_save(*proven_saves_);
}

void Program::end_process(int code) {
  // A copy cut off here would stay in the person's folder under a hidden name.
  if (copies_in_progress_) copies_in_progress_->remove_all(platform_.transfer_files);
  write_queued_saves();
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips destructors, so the Program is never destroyed on this path.
  std::_Exit(code);
}

void Program::display_gone(std::string_view why) {
  // Before attach_shell there are no hooks; if the hooks' call returns, the log line and
  // end_process still follow.
  if (hooks_) hooks_->display_gone(why);
  logger()->warn("{} while Halvorantis was starting: it ends", why);
  end_process(0);
}

void Program::stop() {
  // The tasks first (queued ones are destroyed with the runtime), so nothing runs on what goes next; then
  // a save the blocking pool did not get to; then the toast thread, which may hand a toast to the windows
  // through the shell.
  runtime_.reset();
  write_queued_saves();
  proven_saves_.reset();
  toasts_.reset();
  // Dropped while hooks and windows still exist, so nothing reached through the state's shell is
  // already freed.
  if (state_) state::drop_shell(*state_);
  hooks_.reset();
  clipboard_writer_.reset();
  if (desktop_) desktop_->store(nullptr);
  windows_.reset();
  // Freed before the parts it points at: usb bridge, video sessions, claims, injector, clipboard,
  // http.
  services_.reset();
  usb_bridge_.reset();
  video_sessions_.reset();
  claims_.reset();
  copies_in_progress_.reset();
  injector_.reset();
  clipboard_.reset();
  sign_in_.reset();
  http_.reset();
  desktop_.reset();
  command_context_.reset();
  router_.reset();
  input_.reset();
  lifetime_.reset();
  // Last, because almost everything above holds or reads it.
  state_.reset();
}

namespace {

// The program, once `run` has made it (it lives until the process ends).
std::atomic<Program*> g_program{nullptr};

}  // namespace

void display_gone(std::string_view why) {
  // When a Program exists, its display_gone never returns; otherwise the process ends here with 0.
  if (Program* program = g_program.load()) program->display_gone(why);
  std::_Exit(0);
}

int run(const ProgramPlatform& platform) {
  using Outcome = platform::InstanceCheck::Outcome;
  const platform::InstanceCheck check = platform.instance.ensure_single_instance();
  // A second copy returns 0 before logging or TLS set-up.
  if (check.outcome == Outcome::another_copy) return 0;

  // The TLS library sets itself up once for the process; a second set-up is harmless and ignored.
  (void)OPENSSL_init_ssl(0, nullptr);
  // Logging starts before the lock check, so a no_lock problem reaches the log as well as standard
  // error.
  start_logging(platform.log_filter);
  if (check.outcome == Outcome::no_lock) {
    // Never silent: a start that does not run says why, where the person who started it looks.
    logger()->error("{}", check.problem);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", check.problem.c_str());
    std::fflush(stderr);
    return 1;
  }
  for (const std::string& warning : check.warnings) logger()->warn("{}", warning);
  for (const std::string& note : platform.start_notes) logger()->info("{}", note);
  if (platform.clipboard_note) logger()->info("{}", *platform.clipboard_note);
  if (platform.clipboard_warning) logger()->warn("{}", *platform.clipboard_warning);

  // Lives until the process ends: the process ends from inside, without taking it down.
  auto* program = new Program(platform);
  g_program.store(program);
  if (auto started = program->start(); !started) {
    fatal_stop("Failed to initialize Halvorantis state", started.error());
  }

  // Built on a thread of its own, with a stack large enough for the shell's context builder.
  std::optional<AppContext> context;
  // If the thread cannot be made, the start is fatal; context is read below only after it was set.
  if (!run_on_thread_with_stack(kContextThreadStackBytes, [&context] {
        context = build_app_context(embedded_page_files(), embedded_csp_hashes());
      })) {
    fatal_stop("unable to create thread with 8MiB stack");
  }

  // The shell is built from the context, which stays alive for the rest of the process.
  auto shell = platform.make_shell(*context);
  if (!shell) fatal_stop("error while building Halvorantis", shell.error());
  platform::ShellHooks& hooks = program->attach_shell(**shell, *context);
  logger()->info("Halvorantis started");
  auto code = (*shell)->run(hooks);
  if (!code) fatal_stop("error while running Halvorantis set-up", code.error());
  // end_process never returns, so run() returns only on the two early paths above.
  program->end_process(*code);
}

}  // namespace hv::app
