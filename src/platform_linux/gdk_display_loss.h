#pragma once

// The watch on GDK's display: GTK's thread (the desktop host's loop, or the clipboard's own thread) never
// goes back to GDK once the display went away.

#include <gdk/gdkx.h>

#include "platform_linux/x11_display_loss.h"

namespace hv::platform {

// Made by the first call, on GTK's thread right after GDK opened its display (which puts in GDK's handler,
// which ends the process); none when that display is not X11's. Never destroyed.
inline DisplayLoss* gdk_display_loss() {
  static DisplayLoss* const watch = []() -> DisplayLoss* {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return new DisplayLoss(gdk_x11_display_get_xdisplay(display), DisplayLoss::Then::stay);
  }();
  return watch;
}

}  // namespace hv::platform
