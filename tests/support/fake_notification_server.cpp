/*
 * Serves the notification interface by handing its introspection XML and a method table to
 * FakeDbusService, which calls Impl::call with the Impl as user data. Notify stores the app name,
 * summary and body and replies with the notification's 1-based position as its id. The public
 * methods forward to Impl, and received() copies the list under the same mutex the handler uses,
 * since the handler runs on the service's thread.
 */
#include "support/fake_notification_server.h"

#include <mutex>

#include "support/fake_dbus_service.h"

namespace hv::testing {

namespace {

// Declares the four methods and their signatures; call dispatches on these names.
constexpr char kNotificationsXml[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

struct FakeNotificationServer::Impl {
  explicit Impl(std::vector<std::string> caps) : capabilities(std::move(caps)) {}

  const std::vector<std::string> capabilities;
  mutable std::mutex mutex;
  std::vector<Notification> received;

  // Dispatches by method name. Anything not matched earlier is answered as GetServerInformation.
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view name(method);
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const std::string& c : self->capabilities) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar* app = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // Children 0, 3 and 4 of Notify's arguments are the app name, summary and body; "&s" borrows
      // the strings, which are copied into the stored Notification.
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      guint id = 0;
      {
        std::lock_guard lock(self->mutex);
        self->received.push_back({app, summary, body});
        // The id is the list size after the push, so the first notification gets 1 and zero is
        // never returned. The replaces-id argument is not read, so every call gets a new id.
        id = static_cast<guint>(self->received.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
      // A null value sends an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // GetServerInformation answers with name, vendor, version and spec version strings.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    }
  }

  // Only a method handler; no property getter or setter.
  static constexpr GDBusInterfaceVTable kVtable{&Impl::call, nullptr, nullptr, {}};
  // Last: gone first, so no call comes in while the rest is taken down.
  FakeDbusService service{
      "",  "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml, kVtable,
      this};
};

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities)
    : impl_(new Impl(std::move(capabilities))) {}

// Deleting Impl takes down the service and with it the bus name.
FakeNotificationServer::~FakeNotificationServer() {
  delete impl_;
}

bool FakeNotificationServer::ready() const {
  return impl_->service.ready();
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace hv::testing
