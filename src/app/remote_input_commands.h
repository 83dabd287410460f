#pragma once

#include <memory>

#include "app/command_router.h"
#include "app/state_commands.h"

namespace hv::app {

// The window's touchpad and keys sent to the input target phone (direct_mouse_move, direct_mouse_button,
// direct_mouse_scroll, direct_text_input, direct_key_action), each counted as an input event, and
// toggle_remote_control, which starts or ends the capture of the PC's own mouse and keyboard. None fails
// once its arguments are read.
void add_remote_input_commands(CommandRouter& router, std::shared_ptr<const CommandContext> context);

}  // namespace hv::app
