#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/env.h"
#include "clipboard/clipboard_access.h"
#include "google_auth/client_config.h"
#include "google_auth/http_client.h"
#include "input/input_injector.h"
#include "platform/url_opener.h"
#include "state/app_state.h"
#include "state/input_sharing.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::server {

// What the control link works with besides the state. The program makes these once; tests pass doubles.
// Every pointer must outlive the server and the tasks it starts.
struct ControlLinkServices {
  state::AppState state;
  state::InputSharing* input_sharing = nullptr;
  clipboard::ClipboardAccess* clipboard = nullptr;
  input::InputInjector* injector = nullptr;
  platform::UrlOpener* url_opener = nullptr;
  // Shows a desktop notification (title, body) without waiting; empty: none is shown.
  std::function<void(std::string_view title, std::string_view body)> show_toast;
  google_auth::SharedHttpClient* http = nullptr;
  google_auth::IdentityProviderEndpoints endpoints;
  base::EnvLookup env = base::process_env;
  // Files, the clipboard, typing, macros, links and HTTP requests run here, never on the I/O threads.
  boost::asio::thread_pool* blocking = nullptr;
  // Shortest wait of the one-time-code purge, in seconds; tests shorten it.
  std::uint64_t min_otp_purge_secs = 10;
};

}  // namespace hv::server
