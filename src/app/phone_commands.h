#pragma once

#include <memory>

#include "app/command_router.h"
#include "app/state_commands.h"

namespace hv::app {

// The commands that make the input target phone act: reply_notification, dismiss_notification,
// open_url_on_phone, request_camera_scan, browse_phone_dir, pull_phone_file, dial_phone_number,
// set_mirror_active, hydrate_mirror_video, send_mirror_tap and send_mirror_swipe. Each queues one message
// without waiting; one that no phone takes is dropped, and only browse_phone_dir looks whether it was.
void add_phone_commands(CommandRouter& router, std::shared_ptr<const CommandContext> context);

}  // namespace hv::app
