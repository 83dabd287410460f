// GIO, opened on first use: the session locker and the file revealer are its only users outside the desktop
// module, and they run on a phone's request, so a start does not load GIO, GObject, GLib and the libraries
// they bring (mount, SELinux, libffi, PCRE2 …).
#pragma once

#include <gio/gio.h>

#include <expected>
#include <string>

namespace hv::platform {

// The runtime library's file, as the dynamic linker finds it.
inline constexpr const char* kGioLibraryFile = "libgio-2.0.so.0";

// The entry points the session locker and the file revealer call.
struct GioLibrary {
  GDBusConnection* (*bus_get_sync)(GBusType bus, GCancellable* cancellable, GError** error);
  gchar* (*dbus_address_get_for_bus_sync)(GBusType bus, GCancellable* cancellable, GError** error);
  GDBusConnection* (*dbus_connection_new_for_address_sync)(const gchar* address, GDBusConnectionFlags flags,
                                                           GDBusAuthObserver* observer,
                                                           GCancellable* cancellable, GError** error);
  GVariant* (*dbus_connection_call_sync)(GDBusConnection* connection, const gchar* bus_name,
                                         const gchar* object_path, const gchar* interface_name,
                                         const gchar* method_name, GVariant* parameters,
                                         const GVariantType* reply_type, GDBusCallFlags flags,
                                         gint timeout_msec, GCancellable* cancellable, GError** error);
  gboolean (*dbus_connection_close_sync)(GDBusConnection* connection, GCancellable* cancellable,
                                         GError** error);
  gchar* (*filename_to_uri)(const gchar* filename, const gchar* hostname, GError** error);
  GVariant* (*variant_new)(const gchar* format, ...);
  void (*variant_unref)(GVariant* value);
  gchar* (*strdup_text)(const gchar* text);
  void (*free_memory)(gpointer memory);
  void (*error_free)(GError* error);
  void (*clear_error)(GError** error);
  void (*object_unref)(gpointer object);
};

// Opens `file` and finds every entry point in it; the library stays open for the life of the process. The
// error names the file and what was missing.
std::expected<GioLibrary, std::string> open_gio_library(const char* file);

// GIO opened from kGioLibraryFile, once per process; a failure is tried again at the next call.
std::expected<const GioLibrary*, std::string> gio_library();

}  // namespace hv::platform
