#pragma once

namespace hv::testing {

// Sends the window manager's close request (WM_DELETE_WINDOW) to `window` on `display`, as a close button
// does. False when the display cannot be opened.
bool send_close_request(const char* display, unsigned long window);

}  // namespace hv::testing
