/*
 * Opens a file's or folder's place in the desktop's file manager. ask_file_manager makes one
 * private D-Bus connection per request, asks it over FileManager1, and closes it again. When that
 * answer does not come, open_with_xdg runs xdg-open on the folder through the injected process
 * runner. The two public methods check for an absolute path, try the bus first and then fall back.
 * Every GLib object is released through the GioLibrary that made it, which the deleters below
 * hold.
 */
#include "platform_linux/linux_file_revealer.h"

#include <memory>
#include <string>

#include "platform_linux/gio_library.h"

namespace hv::platform {

namespace {

// Each deleter keeps the GioLibrary it frees through, so the smart pointers below reach GIO only
// through that library object.
struct GFree {
  const GioLibrary* gio;
  void operator()(gchar* p) const { gio->free_memory(p); }
};
struct GObjectUnref {
  const GioLibrary* gio;
  void operator()(gpointer p) const { gio->object_unref(p); }
};
struct GVariantUnref {
  const GioLibrary* gio;
  void operator()(GVariant* p) const { gio->variant_unref(p); }
};
struct GErrorFree {
  const GioLibrary* gio;
  void operator()(GError* p) const { gio->error_free(p); }
};

using GText = std::unique_ptr<gchar, GFree>;
using GConnection = std::unique_ptr<GDBusConnection, GObjectUnref>;

}  // namespace

// A bus of its own for each request: reveals are rare, and no connection outlives the question.
bool LinuxFileRevealer::ask_file_manager(const char* method, const std::filesystem::path& path) const {
  // With no GIO library there is no bus to ask; false sends the caller to xdg-open.
  auto library = gio_library();
  if (!library) return false;
  const GioLibrary& gio = **library;
  GError* raw_error = nullptr;
  GText uri(gio.filename_to_uri(path.c_str(), nullptr, &raw_error), GFree{&gio});
  std::unique_ptr<GError, GErrorFree> error(raw_error, GErrorFree{&gio});
  if (!uri) return false;

  // A bus address from the settings is copied, so the GText releases both kinds of address the
  // same way.
  GText address(settings_.bus_address
                    ? gio.strdup_text(settings_.bus_address->c_str())
                    : gio.dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error),
                GFree{&gio});
  error.reset(raw_error);
  if (!address) return false;
  // AUTHENTICATION_CLIENT and MESSAGE_BUS_CONNECTION make this a client of a message bus of its
  // own, separate from GIO's shared session connection.
  GConnection bus(gio.dbus_connection_new_for_address_sync(
                      address.get(),
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &raw_error),
                  GObjectUnref{&gio});
  error.reset(raw_error);
  if (!bus) return false;

  // The "^as" in the message format takes a null-terminated array of strings; the empty string
  // that follows is the start-up id.
  const gchar* uris[] = {uri.get(), nullptr};
  std::unique_ptr<GVariant, GVariantUnref> reply(
      gio.dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1",
                                    "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
                                    gio.variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    static_cast<gint>(settings_.time_limit.count()), nullptr, &raw_error),
      GVariantUnref{&gio});
  error.reset(raw_error);
  // The connection is closed before it is released, whether or not a reply came.
  gio.dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return reply != nullptr;
}

std::expected<void, std::string> LinuxFileRevealer::open_with_xdg(const std::filesystem::path& folder) const {
  ProcessRequest request;
  request.program = "xdg-open";
  request.arguments = {folder.string()};
  auto ran = runner_.run(request);
  if (!ran) {
    // Still running at its limit: it waits on what it opened.
    if (ran.error().kind == ProcessFailure::Kind::TimedOut) return {};
    // A runner failure other than a timeout means xdg-open never ran, so the error carries the
    // runner's message.
    return std::unexpected("no file manager answered, and xdg-open could not run: " + ran.error().message);
  }
  if (ran->exit_code != 0) {
    // At most 300 characters of xdg-open's error output are kept, with trailing newlines and
    // spaces trimmed. For example, code 4 with "no handler\n" gives "...ended with code 4: no
    // handler", and empty output adds nothing after the code.
    std::string said = ran->standard_error.substr(0, 300);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return std::unexpected("no file manager answered, and xdg-open ended with code " +
                           std::to_string(ran->exit_code) + (said.empty() ? "" : ": " + said));
  }
  return {};
}

std::expected<void, std::string> LinuxFileRevealer::reveal_file(const std::filesystem::path& file) const {
  // A relative path would be read against this process's working folder and not the one the caller
  // meant.
  if (!file.is_absolute()) return std::unexpected("not an absolute path");
  if (ask_file_manager("ShowItems", file)) return {};
  // A file's folder is opened, because xdg-open on the file itself would open the file.
  return open_with_xdg(file.parent_path());
}

std::expected<void, std::string> LinuxFileRevealer::open_folder(const std::filesystem::path& folder) const {
  if (!folder.is_absolute()) return std::unexpected("not an absolute path");
  if (ask_file_manager("ShowFolders", folder)) return {};
  return open_with_xdg(folder);
}

}  // namespace hv::platform
