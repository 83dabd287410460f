#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace hv::testing {

// What the tests' fake bus services share: a thread with a main context and a bus connection of its own, one
// object at `path` with the (first) interface of `introspection`, answered by `vtable` with `user_data`, and
// the well-known `name`. Made, it has tried to own the name (ready() says whether it does); gone, the name is
// released and no call reaches `user_data` any more. `address` is the bus's; empty for the session bus.
// `vtable` is kept by reference: a static of the caller's.
class FakeDbusService {
 public:
  FakeDbusService(std::string address, std::string name, std::string path, std::string introspection,
                  const GDBusInterfaceVTable& vtable, gpointer user_data);
  ~FakeDbusService();
  FakeDbusService(const FakeDbusService&) = delete;
  FakeDbusService& operator=(const FakeDbusService&) = delete;

  bool ready() const;
  // The service's own connection, for calls it makes; null when it could not connect.
  GDBusConnection* connection() const { return connection_; }

 private:
  void run();
  void settle(bool owned);

  const std::string address_;
  const std::string name_;
  const std::string path_;
  const std::string introspection_;
  const GDBusInterfaceVTable& vtable_;
  gpointer user_data_;
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  GDBusConnection* connection_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  bool done_starting_ = false;
  bool owned_ = false;
  std::thread thread_;
};

}  // namespace hv::testing
