#pragma once

#include <memory>

#include "app/action_context.h"
#include "app/command_router.h"

namespace hv::app {

// The system commands: toggle_dropzone_window, setup_usb_bridge (bridges USB phones through adb and moves
// the Wi-Fi phones over) and relaunch_as_admin.
void add_system_commands(CommandRouter& router, std::shared_ptr<const ActionContext> context);

}  // namespace hv::app
