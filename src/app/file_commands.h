#pragma once

#include <memory>

#include "app/action_context.h"
#include "app/command_router.h"

namespace hv::app {

// The file commands: send_files, pick_and_send_files, pick_and_send_folder and send_clipboard_files offer
// files to the phone and answer how many; copy_file_to_clipboard puts a file on the clipboard;
// reveal_in_explorer and open_receive_folder show a file or the receive folder in the file manager.
void add_file_commands(CommandRouter& router, std::shared_ptr<const ActionContext> context);

}  // namespace hv::app
