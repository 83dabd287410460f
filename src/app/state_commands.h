#pragma once

#include <chrono>
#include <memory>

#include "app/command_router.h"
#include "state/app_state.h"
#include "state/input_sharing.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::app {

// What the commands reach besides their arguments.
struct CommandContext {
  state::AppState state;
  std::shared_ptr<state::InputSharing> input;
  boost::asio::thread_pool* blocking = nullptr;  // settings saves
  // How long a phone folder's listing is waited for before the window is told the phone did not answer
  // (an answer that comes later is still shown). A phone whose link died goes within the control link's
  // 50 s read limit, and its going ends the wait with its own cause; this is for a phone that is there and
  // does not answer. The largest answer the link carries (16 MiB) takes some 16 s at 1 MB/s.
  std::chrono::milliseconds listing_wait{30'000};
};

// The sixteen commands that read the state and change settings and lists kept in it: get_app_state, the
// four switches, the clipboard history's pin, delete and clear, clear_notifications,
// clear_finished_transfers, regenerate_pin, disconnect_device, update_input_config, save_custom_macros,
// set_device_edge and get_cached_video_config. None fails once its arguments are read.
void add_state_commands(CommandRouter& router, std::shared_ptr<const CommandContext> context);

}  // namespace hv::app
