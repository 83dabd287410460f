#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_router.h"
#include "app/lifetime.h"
#include "app/runtime.h"
#include "clipboard/clipboard_access.h"
#include "discovery/notifier.h"
#include "platform/desktop_shell.h"
#include "platform/network_adapters.h"
#include "server/services.h"
#include "state/app_state.h"
#include "state/input_sharing.h"
#include "state/shell.h"
#include "usb/usb_bridge.h"

namespace hv::app {

// The tray icon and its menu.
inline constexpr std::string_view kTrayTooltip = "Halvorantis - Windows ↔ Android";
platform::TraySpec main_tray_spec();

// The running shell as the state reaches it: events to every window and the tray tooltip.
class ShellHandle final : public state::Shell {
 public:
  explicit ShellHandle(platform::DesktopShell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override {
    shell_.emit(event, std::move(payload_json));
  }
  void set_tray_tooltip(std::string_view tray_id, std::string_view text) override {
    shell_.set_tray_tooltip(tray_id, text);
  }

 private:
  platform::DesktopShell& shell_;
};

// The background services and what they run with; made once by the program, alive until it ends.
struct BackgroundServices {
  std::shared_ptr<discovery::DiscoveryNotifier> discovery_notifier;
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  std::shared_ptr<const server::ControlLinkServices> control_link;
  clipboard::ClipboardAccess* clipboard = nullptr;
  usb::UsbBridge* usb_bridge = nullptr;
};

// The start-up task: stores the shell handle (the state's events reach the windows from then on), starts
// every background service in order without waiting for any, then hands the input settings to input
// sharing.
void start_background_services(std::shared_ptr<state::Shell> handle, state::AppState state, Runtime& runtime,
                               const BackgroundServices& services,
                               std::shared_ptr<state::InputSharing> input);

// The core's side of the shell: the set-up hook, the command router, the tray menu, window events, and the
// rule that the loop ends only once the program is quitting.
class AppShellHooks final : public platform::ShellHooks {
 public:
  AppShellHooks(platform::DesktopShell& shell, state::AppState state, Runtime& runtime,
                const BackgroundServices& services, std::shared_ptr<state::InputSharing> input,
                const CommandRouter& router, Lifetime& lifetime)
      : shell_(shell),
        state_(std::move(state)),
        runtime_(runtime),
        services_(services),
        input_(std::move(input)),
        router_(router),
        lifetime_(lifetime) {}

  std::expected<void, std::string> setup() override;
  bool invoke(platform::Invocation call, std::shared_ptr<platform::InvokeReply> reply) override {
    return router_.dispatch(std::move(call), std::move(reply));
  }
  void tray_menu_item(std::string_view item_id) override;
  bool close_requested(std::string_view) override { return true; }
  void files_dropped(std::string_view, const std::vector<std::string>&) override {}
  bool exit_requested() override { return lifetime_.quitting.load(); }

  // Returns the cursor, marks the program as quitting and asks the shell to end with code 0.
  void quit();

 private:
  platform::DesktopShell& shell_;
  state::AppState state_;
  Runtime& runtime_;
  const BackgroundServices& services_;
  std::shared_ptr<state::InputSharing> input_;
  const CommandRouter& router_;
  Lifetime& lifetime_;
};

}  // namespace hv::app
