#include "app/background_services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "base/proven_sources.h"
#include "clipboard/clipboard_watch.h"
#include "discovery/discovery_server.h"
#include "server/control_server.h"
#include "state/routing.h"
#include "transfer/data_server.h"
#include "usb/usb_watch.h"
#include "video/video_server.h"

namespace hv::app {

namespace asio = boost::asio;

void start_background_services(std::shared_ptr<state::Shell> handle, state::AppState state, Runtime& runtime,
                               const BackgroundServices& services) {
  state::store_shell(state, std::move(handle));
  // In this order, none awaited; each logs its own failure to start and ends while the others go on.
  asio::co_spawn(runtime.executor(),
                 discovery::run_discovery(state, services.discovery_notifier, services.adapters,
                                          runtime.blocking().get_executor()),
                 asio::detached);
  // The three servers serve the same phones: an address proved on one has its standing on all three, and
  // keeps it across a restart (the program saves the record).
  const auto proven = state.proven;
  server::ControlServerSettings control_settings;
  control_settings.proven = proven;
  asio::co_spawn(
      runtime.executor(),
      server::run_control_server(services.control_link, std::move(control_settings), runtime.connections()),
      asio::detached);
  transfer::DataServerSettings data_settings;
  data_settings.proven = proven;
  asio::co_spawn(
      runtime.executor(),
      transfer::run_data_server(services.transfer, std::move(data_settings), runtime.connections()),
      asio::detached);
  video::VideoServerSettings video_settings;
  video_settings.proven = proven;
  asio::co_spawn(runtime.executor(),
                 video::run_video_server(state, *services.video_sessions, std::move(video_settings),
                                         runtime.connections()),
                 asio::detached);
  asio::co_spawn(runtime.executor(),
                 clipboard::clipboard_watch_task(state, *services.clipboard, runtime.blocking()),
                 asio::detached);
  asio::co_spawn(runtime.executor(), usb::usb_watch_task(state, *services.usb_bridge, runtime.blocking()),
                 asio::detached);
  start_input_sharing(state, runtime, services.input_sharing);
  state::sync_input_routing(state, *services.input_sharing.slot);
  // Behind the tasks' first steps, so the listeners are open before a dozen threads start.
  asio::post(runtime.executor(), [&runtime] { runtime.start_all_threads(); });
}

}  // namespace hv::app
