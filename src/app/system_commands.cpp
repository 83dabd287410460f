/*
 * Handlers for the drop zone, the USB bridge and relaunching elevated over the shared
 * ActionContext. Blocking work (the adb reverse setup, the elevated launch) runs through
 * on_worker, and its result is applied after the await. At registration each command is given a
 * flag computed from the context.
 */
#include "app/system_commands.h"

#include <string>
#include <utility>

#include "app/action_steps.h"
#include "app/command_replies.h"
#include "usb/usb_watch.h"

namespace hv::app {

using action_steps::Actions;
using action_steps::on_worker;
using action_steps::Reply;

namespace {

Reply toggle_dropzone_window(Actions c, json::Value) {
  c->toggle_dropzone();
  co_return null_json();
}

Reply setup_usb_bridge(Actions c, json::Value) {
  auto setup = [bridge = c->usb_bridge] { return bridge->setup_adb_reverse(); };
  // A failed setup is returned before the state changes.
  auto status = co_await on_worker<records::UsbStatus>(*c, std::move(setup));
  if (!status) co_return std::unexpected(std::move(status.error()));
  // Read before the status is moved into the state.
  const bool active = status->bridge_active;
  state::set_usb_status(c->state, std::move(*status));
  // The Wi-Fi phones are signalled only when the bridge came up.
  if (active) usb::signal_wifi_clients_usb(c->state);
  co_return snapshot_reply(c->state);
}

// The mouse and keyboard go back to the PC first. Only a started elevated copy ends this one; otherwise it
// stays, its single-instance guard in force.
Reply relaunch_as_admin(Actions c, json::Value) {
  // Released before the launch, so the capture stays released even when the launch fails.
  c->input->release_capture();
  auto launch = [launcher = c->launcher] { return launcher->relaunch_elevated(); };
  auto started = co_await on_worker<void>(*c, std::move(launch));
  if (!started) co_return std::unexpected(std::move(started.error()));
  // Set before the exit request, as quit does, so the loop may end.
  c->lifetime->quitting = true;
  c->shell->exit(0);
  co_return null_json();
}

}  // namespace

void add_system_commands(CommandRouter& router, std::shared_ptr<const ActionContext> context) {
  // Each flag is true only when the context holds the members that its handler uses.
  const CommandEntry<ActionContext> commands[] = {
      {"toggle_dropzone_window", toggle_dropzone_window, static_cast<bool>(context->toggle_dropzone)},
      {"setup_usb_bridge", setup_usb_bridge, context->usb_bridge != nullptr},
      {"relaunch_as_admin", relaunch_as_admin,
       context->launcher != nullptr && context->shell != nullptr && context->lifetime != nullptr},
  };
  add_commands(router, context, commands);
}

}  // namespace hv::app
