/*
 * Locks the desktop session. It first calls Lock on the session bus's screen saver through GIO,
 * and only when that gets no reply does it run xdg-screensaver through the process runner, whose
 * result is ignored.
 */
#include "platform_linux/linux_session_locker.h"

#include "platform_linux/gio_library.h"

namespace hv::platform {

namespace {

bool lock_over_dbus() {
  auto library = gio_library();
  if (!library) return false;
  const GioLibrary& gio = **library;
  GError* error = nullptr;
  GDBusConnection* bus = gio.bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    gio.clear_error(&error);
    return false;
  }
  // Waits at most 4000 ms; a reply of any content counts as locked, and an error as not.
  GVariant* reply = gio.dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
      "Lock", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 4000, nullptr, &error);
  const bool locked = reply != nullptr;
  if (reply != nullptr) gio.variant_unref(reply);
  gio.clear_error(&error);
  gio.object_unref(bus);
  return locked;
}

}  // namespace

void LinuxSessionLocker::lock_session() {
  if (lock_over_dbus()) return;
  ProcessRequest request;
  request.program = "xdg-screensaver";
  request.arguments = {"lock"};
  (void)runner_.run(request);
}

}  // namespace hv::platform
