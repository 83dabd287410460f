#include "app/background_services.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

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
                               const BackgroundServices& services,
                               std::shared_ptr<state::InputSharing> input) {
  state::store_shell(state, std::move(handle));
  // In this order, none awaited; each logs its own failure to start and ends while the others go on.
  asio::co_spawn(runtime.executor(),
                 discovery::run_discovery(state, services.discovery_notifier, services.adapters,
                                          runtime.blocking().get_executor()),
                 asio::detached);
  asio::co_spawn(
      runtime.executor(),
      [](std::shared_ptr<const server::ControlLinkServices> control_link,
         base::IoContextPool& connections) -> asio::awaitable<void> {
        server::ControlServerSettings settings;  // named: see base/blocking.h on temporaries in co_await
        (void)co_await server::run_control_server(std::move(control_link), std::move(settings), connections);
      }(services.control_link, runtime.connections()),
      asio::detached);
  asio::co_spawn(
      runtime.executor(),
      [](std::shared_ptr<const transfer::TransferServices> transfer,
         base::IoContextPool& connections) -> asio::awaitable<void> {
        transfer::DataServerSettings settings;  // named: see base/blocking.h on temporaries in co_await
        (void)co_await transfer::run_data_server(std::move(transfer), std::move(settings), connections);
      }(services.transfer, runtime.connections()),
      asio::detached);
  asio::co_spawn(
      runtime.executor(),
      [](state::AppState state, video::VideoSessions& sessions,
         base::IoContextPool& connections) -> asio::awaitable<void> {
        video::VideoServerSettings settings;  // named: see base/blocking.h on temporaries in co_await
        (void)co_await video::run_video_server(std::move(state), sessions, std::move(settings), connections);
      }(state, *services.video_sessions, runtime.connections()),
      asio::detached);
  asio::co_spawn(runtime.executor(),
                 clipboard::clipboard_watch_task(state, *services.clipboard, runtime.blocking()),
                 asio::detached);
  asio::co_spawn(runtime.executor(), usb::usb_watch_task(state, *services.usb_bridge, runtime.blocking()),
                 asio::detached);
  start_input_sharing(state, runtime, services.input_sharing);
  state::sync_input_routing(state, *input);
  // Behind the tasks' first steps, so the listeners are open before a dozen threads start.
  asio::post(runtime.executor(), [&runtime] { runtime.start_all_threads(); });
}

}  // namespace hv::app
