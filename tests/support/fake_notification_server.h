#pragma once

#include <string>
#include <vector>

namespace hv::testing {

// A desktop notification server on the session bus (org.freedesktop.Notifications), on a thread and a bus
// connection of its own: it announces the given capabilities and keeps every notification it is sent.
// Made, it owns the name; gone, the name is released.
class FakeNotificationServer {
 public:
  struct Notification {
    std::string app_name;
    std::string summary;
    std::string body;
  };

  explicit FakeNotificationServer(std::vector<std::string> capabilities);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  bool ready() const;
  std::vector<Notification> received() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace hv::testing
