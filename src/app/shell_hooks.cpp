#include "app/shell_hooks.h"

#include <boost/asio/post.hpp>

#include "app/logging.h"
#include "state/routing.h"

namespace hv::app {

platform::TraySpec main_tray_spec() {
  return platform::TraySpec{
      std::string(state::kMainTrayId),
      std::string(kTrayTooltip),
      {{"show", "Mở Halvorantis"}, {"dropzone", "Bật/Tắt Vùng Thả File Nổi"}, {"quit", "Thoát hoàn toàn"}},
  };
}

void start_background_services(std::shared_ptr<state::Shell> handle, state::AppState state, Runtime& runtime,
                               std::shared_ptr<state::InputSharing> input) {
  state.inner->write()->app_handle = std::move(handle);
  // Each service logs its own failure to start and ends; the others go on.
  (void)runtime;
  state::sync_input_routing(state, *input);
}

std::expected<void, std::string> AppShellHooks::setup() {
  auto handle = std::make_shared<ShellHandle>(shell_);
  boost::asio::post(
      runtime_.executor(), [handle, state = state_, &runtime = runtime_, input = input_]() mutable {
        start_background_services(std::move(handle), std::move(state), runtime, std::move(input));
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
