/*
 * Serves the tray watcher through FakeDbusService, which exports the XML and forwards method calls
 * and property reads to Impl on the service's thread. A RegisterStatusNotifierItem call stores the
 * item's bus name and object path under the mutex. The test-side methods copy those under the
 * lock, then make blocking calls to the item over the service's own connection through call_item
 * without holding it. menu and click first read the item's Menu property to find the dbusmenu
 * object path, then call GetLayout or Event there.
 */
#include "support/fake_status_notifier_watcher.h"

#include <mutex>

#include "support/fake_dbus_service.h"

namespace hv::testing {

namespace {

constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

struct FakeStatusNotifierWatcher::Impl {
  mutable std::mutex mutex;
  std::string item_bus;
  std::string item_path;

  static void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only item registration changes state; host registration and any other method get an empty
    // reply.
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(self->mutex);
      // The argument may be an object path, meaning an item on the caller's own connection, or a
      // bus name, meaning the conventional path. For example "/org/x/Item" sent from ":1.42"
      // stores bus ":1.42" and path "/org/x/Item". A later registration replaces the earlier one.
      if (service[0] == '/') {
        self->item_bus = sender;
        self->item_path = service;
      } else {
        self->item_bus = service;
        self->item_path = "/StatusNotifierItem";
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Any property besides the two named here is answered as RegisteredStatusNotifierItems.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string_view n(name);
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex);
    if (!self->item_bus.empty()) {
      // Bus and path are joined into one string, as ":1.42/org/x/Item"; with no item the array is
      // empty.
      g_variant_builder_add(&items, "s", (self->item_bus + self->item_path).c_str());
    }
    return g_variant_builder_end(&items);
  }

  // A call to the registered item's side; nothing when there is no item or the call fails.
  GVariant* call_item(const std::string& path, const char* interface, const char* method, GVariant* args,
                      const GVariantType* reply) const {
    // The bus name is copied and the lock released before the blocking call, so the method handler
    // can still take the mutex while this waits.
    std::string bus;
    {
      std::lock_guard lock(mutex);
      bus = item_bus;
    }
    GDBusConnection* connection = service.connection();
    if (bus.empty() || connection == nullptr) {
      // The arguments come floating from g_variant_new; sinking then unreffing consumes them when
      // no call is made.
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    // Waits up to 10000 ms; errors are discarded and show as a null reply.
    return g_dbus_connection_call_sync(connection, bus.c_str(), path.c_str(), interface, method, args, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }

  // Method calls and property reads are handled; there is no property setter.
  static constexpr GDBusInterfaceVTable kVtable{&Impl::call, &Impl::property, nullptr, {}};
  // Last: gone first, so no call comes in while the rest is taken down.
  FakeDbusService service{
      "", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml, kVtable, this};
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() : impl_(new Impl) {}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  delete impl_;
}

bool FakeStatusNotifierWatcher::ready() const {
  return impl_->service.ready();
}

bool FakeStatusNotifierWatcher::has_item() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->item_bus.empty();
}

std::optional<std::string> FakeStatusNotifierWatcher::item_text(const std::string& property) const {
  std::string path;
  {
    std::lock_guard lock(impl_->mutex);
    path = impl_->item_path;
  }
  GVariant* reply = impl_->call_item(path, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()),
                                     G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  // "(v)" hands out a new reference to the inner value, released below along with the reply.
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  // A value that is not a string gives nullopt even though the call succeeded.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

namespace {

std::optional<std::string> menu_path(const FakeStatusNotifierWatcher::Impl& impl,
                                     const std::string& item_path) {
  GVariant* reply =
      impl.call_item(item_path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> path;
  // Only an object-path value counts; any other type gives nullopt.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return path;
}

}  // namespace

std::vector<FakeStatusNotifierWatcher::MenuItem> FakeStatusNotifierWatcher::menu() const {
  std::string item_path;
  {
    std::lock_guard lock(impl_->mutex);
    item_path = impl_->item_path;
  }
  std::vector<MenuItem> items;
  auto path = menu_path(*impl_, item_path);
  if (!path) return items;
  const gchar* no_properties[] = {nullptr};
  // Asks for the layout under the root id 0 with depth 1, so only the root's direct children come
  // back, with an empty list of property names.
  GVariant* reply =
      impl_->call_item(*path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, 1, no_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (reply == nullptr) return items;
  guint revision = 0;
  GVariant* layout = nullptr;
  // The "@" keeps the layout as a GVariant so its children array, child 2, can be walked.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is boxed in a variant and holds its id, properties and own children; the
    // grandchildren are ignored.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    MenuItem item{id, {}};
    const gchar* label = nullptr;
    // An item with no label property keeps an empty label.
    if (g_variant_lookup(properties, "label", "&s", &label)) item.label = label;
    items.push_back(item);
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

bool FakeStatusNotifierWatcher::click(int id) const {
  std::string item_path;
  {
    std::lock_guard lock(impl_->mutex);
    item_path = impl_->item_path;
  }
  auto path = menu_path(*impl_, item_path);
  if (!path) return false;
  GVariant* reply =
      impl_->call_item(*path, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace hv::testing
