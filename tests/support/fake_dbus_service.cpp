/*
 * Runs a fake bus service on a thread of its own. The constructor starts run() and blocks until
 * settle() records the first outcome: the name owned, the name refused or lost, or no connection
 * at all. run() connects, registers the object, asks for the name and then runs the loop until the
 * destructor posts a quit into the service's context. After the loop it releases the name,
 * unregisters the object, flushes and closes the connection. mutex_ guards done_starting_ and
 * owned_, which the service thread writes and ready() reads.
 */
#include "support/fake_dbus_service.h"

namespace hv::testing {

FakeDbusService::FakeDbusService(std::string address, std::string name, std::string path,
                                 std::string introspection, const GDBusInterfaceVTable& vtable,
                                 gpointer user_data)
    : address_(std::move(address)),
      name_(std::move(name)),
      path_(std::move(path)),
      introspection_(std::move(introspection)),
      vtable_(vtable),
      user_data_(user_data) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups; the constructor returns only once run() has
  // called settle().
  settled_.wait(lock, [this] { return done_starting_; });
}

FakeDbusService::~FakeDbusService() {
  // The quit is posted into the service's own context so that it runs on the service thread, where
  // the loop runs.
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  // The loop and context are released only after the join, so run() never touches freed objects.
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

bool FakeDbusService::ready() const {
  std::lock_guard lock(mutex_);
  return owned_;
}

void FakeDbusService::settle(bool owned) {
  std::lock_guard lock(mutex_);
  // Only the first outcome counts, so a name lost after it was owned leaves ready() true.
  if (done_starting_) return;
  done_starting_ = true;
  owned_ = owned;
  settled_.notify_all();
}

void FakeDbusService::run() {
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // An empty address means the session bus's address is looked up.
  gchar* address = address_.empty() ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                                    : g_strdup(address_.c_str());
  if (address != nullptr) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (connection_ == nullptr) {
    if (error != nullptr) g_error_free(error);
    // The constructor must be released even when no connection could be made, or it would wait
    // forever.
    settle(false);
    g_main_context_pop_thread_default(context_);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_.c_str(), nullptr);
  const guint registration = g_dbus_connection_register_object(
      connection_, path_.c_str(), node->interfaces[0], &vtable_, user_data_, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  const guint owner = g_bus_own_name_on_connection(
      connection_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeDbusService*>(data)->settle(true);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeDbusService*>(data)->settle(false);
      },
      this, nullptr);
  // This blocks until the destructor's quit, and bus calls are served meanwhile on this thread.
  g_main_loop_run(loop_);
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(connection_, registration);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_context_pop_thread_default(context_);
}

}  // namespace hv::testing
