#pragma once

#include <optional>
#include <string>
#include <vector>

namespace hv::testing {

// A tray host's StatusNotifierWatcher on the session bus (org.kde.StatusNotifierWatcher), on a thread and
// a bus connection of its own: tray icons register with it, and the test reads and clicks them through it.
class FakeStatusNotifierWatcher {
 public:
  FakeStatusNotifierWatcher();
  ~FakeStatusNotifierWatcher();
  FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
  FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

  bool ready() const;
  // Whether an item has registered (its bus name and object path are then known).
  bool has_item() const;

  // A text property of the item (org.kde.StatusNotifierItem), as "Id" or "Title".
  std::optional<std::string> item_text(const std::string& property) const;

  struct MenuItem {
    int id = 0;
    std::string label;
  };
  // The top level of the item's menu (com.canonical.dbusmenu), in order.
  std::vector<MenuItem> menu() const;
  // Clicks a menu item as a tray host does.
  bool click(int id) const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace hv::testing
