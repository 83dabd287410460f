#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/shell.h"

namespace hv::testing {

// A shell that keeps every event and tooltip it is given; safe to call from many threads.
class FakeShell final : public state::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
    std::string window;   // empty: sent to every window
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::string()});
  }

  void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json), std::string(window)});
  }

  void set_tray_tooltip(std::string_view tray_id, std::string_view text) override {
    std::lock_guard lock(mutex_);
    tooltips_.push_back(std::string(tray_id) + ": " + std::string(text));
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The names of the events so far, in order.
  std::vector<std::string> event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Event& e : events_) names.push_back(e.name);
    return names;
  }

  // Every tooltip set, as "{tray id}: {text}".
  std::vector<std::string> tooltips() const {
    std::lock_guard lock(mutex_);
    return tooltips_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    tooltips_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> tooltips_;
};

}  // namespace hv::testing
