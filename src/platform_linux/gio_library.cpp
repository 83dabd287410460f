/*
 * Loads the GIO shared library at run time and fills a GioLibrary table with the GLib, GObject and
 * GIO functions found through it. open_gio_library fails as a whole when any one symbol is absent.
 * gio_library opens the library once under a mutex and hands every caller a pointer to the same
 * stored table.
 */
#include "platform_linux/gio_library.h"

#include <dlfcn.h>

#include <mutex>

namespace hv::platform {
namespace {

template <typename Function>
void find_gio_entry(void* library, const char* name, Function& out, std::string& missing) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  // Every lookup still runs, but only the first missing name is kept for the error message.
  if (out == nullptr && missing.empty()) missing = name;
}

}  // namespace

std::expected<GioLibrary, std::string> open_gio_library(const char* file) {
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    // The loader's own reason is preferred. The file name is used only when dlerror gives none.
    return std::unexpected(std::string("cannot load GIO: ") + (reason != nullptr ? reason : file));
  }
  // GLib's and GObject's functions are found through GIO, which depends on both.
  GioLibrary gio{};
  std::string missing;
  find_gio_entry(library, "g_bus_get_sync", gio.bus_get_sync, missing);
  find_gio_entry(library, "g_dbus_address_get_for_bus_sync", gio.dbus_address_get_for_bus_sync, missing);
  find_gio_entry(library, "g_dbus_connection_new_for_address_sync", gio.dbus_connection_new_for_address_sync,
                 missing);
  find_gio_entry(library, "g_dbus_connection_call_sync", gio.dbus_connection_call_sync, missing);
  find_gio_entry(library, "g_dbus_connection_close_sync", gio.dbus_connection_close_sync, missing);
  find_gio_entry(library, "g_filename_to_uri", gio.filename_to_uri, missing);
  find_gio_entry(library, "g_variant_new", gio.variant_new, missing);
  find_gio_entry(library, "g_variant_unref", gio.variant_unref, missing);
  find_gio_entry(library, "g_strdup", gio.strdup_text, missing);
  find_gio_entry(library, "g_free", gio.free_memory, missing);
  find_gio_entry(library, "g_error_free", gio.error_free, missing);
  find_gio_entry(library, "g_clear_error", gio.clear_error, missing);
  find_gio_entry(library, "g_object_unref", gio.object_unref, missing);
  if (!missing.empty()) {
    ::dlclose(library);
    return std::unexpected(std::string("cannot load GIO: ") + file + " has no " + missing);
  }
  return gio;
}

std::expected<const GioLibrary*, std::string> gio_library() {
  static std::mutex mutex;
  static GioLibrary gio;
  static bool ready = false;
  // The mutex makes concurrent first calls load the library once. A failure is not remembered, so
  // the next call tries to open it again.
  std::lock_guard lock(mutex);
  if (ready) return &gio;
  auto opened = open_gio_library(kGioLibraryFile);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // On success the library handle is never closed, so the copied function pointers stay usable for
  // the life of the process.
  gio = *opened;
  ready = true;
  return &gio;
}

}  // namespace hv::platform
