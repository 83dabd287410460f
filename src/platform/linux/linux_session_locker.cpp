/*
 * Locks the desktop session by asking the session bus's ScreenSaver service to lock. If that gives
 * no reply, it runs "xdg-screensaver lock" through the process runner instead and ignores that
 * run's result.
 */
#include "platform/linux/linux_session_locker.h"

#include <gio/gio.h>

namespace hv::platform {

namespace {

bool lock_over_dbus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The call waits up to 4000 ms for an answer. A missing service, a refusal or a timeout each
  // leave `reply` null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
      "Lock", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 4000, nullptr, &error);
  // Any reply counts as locked. Its contents are never read.
  const bool locked = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_object_unref(bus);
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
