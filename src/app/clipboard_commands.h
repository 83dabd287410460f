#pragma once

#include <memory>

#include "app/action_context.h"
#include "app/command_router.h"

namespace hv::app {

// The clipboard commands: copy_history_item and copy_otp_code put content back on the clipboard,
// send_manual_text sends a typed text to the clipboard, the history and every phone, ocr_clipboard_image
// does the same with the text recognised in a history picture.
void add_clipboard_commands(CommandRouter& router, std::shared_ptr<const ActionContext> context);

}  // namespace hv::app
