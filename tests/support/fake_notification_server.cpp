#include "support/fake_notification_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace hv::testing {

namespace {

constexpr char kIntrospection[] = R"(<node>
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
  std::vector<std::string> capabilities;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  guint owner = 0;
  guint registration = 0;
  mutable std::mutex mutex;
  std::condition_variable settled;
  bool done_starting = false;
  bool owned = false;
  std::vector<Notification> received;
  std::thread thread;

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
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      guint id = 0;
      {
        std::lock_guard lock(self->mutex);
        self->received.push_back({app, summary, body});
        id = static_cast<guint>(self->received.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    }
  }

  void settle(bool is_owned) {
    std::lock_guard lock(mutex);
    if (done_starting) return;
    done_starting = true;
    owned = is_owned;
    settled.notify_all();
  }

  void run() {
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (connection == nullptr) {
      if (error != nullptr) g_error_free(error);
      settle(false);
      g_main_context_pop_thread_default(context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&Impl::call, nullptr, nullptr, {}};
    registration = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                     node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner = g_bus_own_name_on_connection(
        connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->settle(true); },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->settle(false); }, this,
        nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_dbus_connection_unregister_object(connection, registration);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_pop_thread_default(context);
  }
};

FakeNotificationServer::FakeNotificationServer(std::vector<std::string> capabilities) : impl_(new Impl) {
  impl_->capabilities = std::move(capabilities);
  impl_->thread = std::thread([impl = impl_] { impl->run(); });
  std::unique_lock lock(impl_->mutex);
  impl_->settled.wait(lock, [this] { return impl_->done_starting; });
}

FakeNotificationServer::~FakeNotificationServer() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  delete impl_;
}

bool FakeNotificationServer::ready() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owned;
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

}  // namespace hv::testing
