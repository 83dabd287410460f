#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_router.h"
#include "app/desktop_windows.h"
#include "app/lifetime.h"
#include "app/runtime.h"
#include "platform/desktop_shell.h"
#include "state/app_state.h"
#include "state/input_sharing.h"
#include "state/shell.h"
#include "transfer/transfer_services.h"

namespace hv::app {

// The tray icon and its menu.
inline constexpr std::string_view kTrayTooltip = "Halvorantis - Windows ↔ Android";
platform::TraySpec main_tray_spec();

// The running shell as the state reaches it: events, the tray tooltip and the windows.
class ShellHandle final : public state::Shell {
 public:
  ShellHandle(platform::DesktopShell& shell, DesktopWindows& windows) : shell_(shell), windows_(windows) {}
  void emit(std::string_view event, std::string payload_json) override {
    shell_.emit(event, std::move(payload_json));
  }
  void emit_newest(std::string_view event, std::string payload_json) override {
    shell_.emit_newest(event, std::move(payload_json));
  }
  void emit_state(std::string text, std::shared_ptr<const platform::StatePreviews> previews) override {
    shell_.emit_state(std::move(text), std::move(previews));
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    shell_.emit_to(label, event, payload_json);
  }
  void set_tray_tooltip(std::string_view tray_id, std::string_view text) override {
    shell_.set_tray_tooltip(tray_id, text);
  }
  void show_main_window() override { windows_.show_main_window(); }
  void toggle_dropzone(bool hide_allowed) override { windows_.toggle_dropzone(hide_allowed); }
  void show_dropzone_near_edge(const state::DropzoneAnchor& anchor) override {
    windows_.show_dropzone_near_edge(anchor);
  }
  void hide_auto_shown_dropzone() override { windows_.hide_auto_shown_dropzone(); }

 private:
  platform::DesktopShell& shell_;
  DesktopWindows& windows_;
};

// Starts the background services with the handle as the state's shell: the program's start_services.
using StartServices = std::function<void(std::shared_ptr<state::Shell> handle)>;

// The core's side of the shell: the set-up hook, the command router, the tray menu, window events (files
// dropped on a window go to the phone through `transfer`), and the rule that the loop ends only once the
// program is quitting.
class AppShellHooks final : public platform::ShellHooks {
 public:
  AppShellHooks(platform::DesktopShell& shell, DesktopWindows& windows, state::AppState state,
                Runtime& runtime, std::shared_ptr<const transfer::TransferServices> transfer,
                std::shared_ptr<state::InputSharing> input, const CommandRouter& router, Lifetime& lifetime,
                StartServices start_services, std::function<void()> end_process)
      : shell_(shell),
        windows_(windows),
        state_(std::move(state)),
        runtime_(runtime),
        transfer_(std::move(transfer)),
        input_(std::move(input)),
        router_(router),
        lifetime_(lifetime),
        start_services_(std::move(start_services)),
        end_process_(std::move(end_process)) {}

  // Starts the background services with this shell's handle, then makes the tray icon.
  std::expected<void, std::string> setup() override;
  bool invoke(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) override {
    return router_.dispatch(std::move(call), std::move(reply));
  }
  void tray_menu_item(std::string_view item_id) override;
  // A closed main window goes (and its page with it) only in lightweight tray mode while no mirroring runs,
  // judged without waiting for the state lock (busy: kept); otherwise it, like the drop zone, is hidden.
  bool close_requested(std::string_view window) override;
  // By the same rule, once no window is shown the hidden ones (a drop zone closed before) go too, so the web
  // engine goes with the last of them.
  bool hidden_windows_may_go() override { return pages_may_go(); }
  // Offers the dropped files to the phone; a failure becomes the "transfer-error" event.
  void files_dropped(std::string_view window, const std::vector<std::string>& paths) override;
  bool exit_requested() override { return lifetime_.quitting.load(); }
  // Says why in the log, then quits as the tray's "quit" does, and ends the process through `end_process`,
  // which does what the end of the loop would.
  [[noreturn]] void display_gone(std::string_view why);

  // Returns the cursor, marks the program as quitting and asks the shell to end with code 0.
  void quit();

 private:
  // Lightweight tray mode while no mirroring runs, judged without waiting for the state lock (busy: no).
  bool pages_may_go() const;

  platform::DesktopShell& shell_;
  DesktopWindows& windows_;
  state::AppState state_;
  Runtime& runtime_;
  std::shared_ptr<const transfer::TransferServices> transfer_;
  std::shared_ptr<state::InputSharing> input_;
  const CommandRouter& router_;
  Lifetime& lifetime_;
  StartServices start_services_;
  std::function<void()> end_process_;
};

}  // namespace hv::app
