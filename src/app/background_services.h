#pragma once

#include <memory>

#include "app/input_start.h"
#include "app/runtime.h"
#include "clipboard/clipboard_access.h"
#include "discovery/notifier.h"
#include "platform/network_adapters.h"
#include "server/services.h"
#include "state/app_state.h"
#include "state/shell.h"
#include "transfer/transfer_services.h"
#include "usb/usb_bridge.h"
#include "video/sessions.h"

namespace hv::app {

// The background services and what they run with; made once by the program, alive until it ends.
struct BackgroundServices {
  std::shared_ptr<discovery::DiscoveryNotifier> discovery_notifier;
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  std::shared_ptr<const server::ControlLinkServices> control_link;
  std::shared_ptr<const transfer::TransferServices> transfer;
  video::VideoSessions* video_sessions = nullptr;
  clipboard::ClipboardAccess* clipboard = nullptr;
  usb::UsbBridge* usb_bridge = nullptr;
  InputSharingServices input_sharing;
};

// The start-up task: stores the shell handle (the state's events reach the windows from then on), starts
// every background service in order without waiting for any, then hands the input settings to input
// sharing.
void start_background_services(std::shared_ptr<state::Shell> handle, state::AppState state, Runtime& runtime,
                               const BackgroundServices& services);

}  // namespace hv::app
