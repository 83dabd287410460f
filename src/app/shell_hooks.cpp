#include "app/shell_hooks.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "app/logging.h"
#include "clipboard/clipboard_watch.h"
#include "discovery/discovery_server.h"
#include "server/control_server.h"
#include "state/routing.h"
#include "usb/usb_watch.h"

namespace hv::app {

namespace asio = boost::asio;

platform::TraySpec main_tray_spec() {
  return platform::TraySpec{
      std::string(state::kMainTrayId),
      std::string(kTrayTooltip),
      {{"show", "Mở Halvorantis"}, {"dropzone", "Bật/Tắt Vùng Thả File Nổi"}, {"quit", "Thoát hoàn toàn"}},
  };
}

void start_background_services(std::shared_ptr<state::Shell> handle, state::AppState state, Runtime& runtime,
                               const BackgroundServices& services,
                               std::shared_ptr<state::InputSharing> input) {
  state.inner->write()->app_handle = std::move(handle);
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
  asio::co_spawn(runtime.executor(),
                 clipboard::clipboard_watch_task(state, *services.clipboard, runtime.blocking()),
                 asio::detached);
  asio::co_spawn(runtime.executor(), usb::usb_watch_task(state, *services.usb_bridge, runtime.blocking()),
                 asio::detached);
  state::sync_input_routing(state, *input);
}

std::expected<void, std::string> AppShellHooks::setup() {
  auto handle = std::make_shared<ShellHandle>(shell_);
  asio::post(runtime_.executor(), [handle, state = state_, &runtime = runtime_, &services = services_,
                                   input = input_]() mutable {
    start_background_services(std::move(handle), std::move(state), runtime, services, std::move(input));
  });
  return shell_.create_tray(main_tray_spec());
}

void AppShellHooks::tray_menu_item(std::string_view item_id) {
  if (item_id == "quit") quit();
}

void AppShellHooks::quit() {
  input_->release_capture();
  lifetime_.quitting.exchange(true);
  logger()->info("quitting");
  shell_.exit(0);
}

}  // namespace hv::app
