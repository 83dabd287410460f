#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/snapshot_json.h"
#include "state/shell.h"

namespace hv::testing {

// A shell that keeps every event and tooltip it is given; safe to call from many threads.
class FakeShell final : public state::Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON
    std::string window;   // empty: every window
    // A state whose previews came beside its text: the text as it came, and the previews (`payload` is
    // the text with them put back).
    std::string bare;
    std::shared_ptr<const platform::StatePreviews> previews;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), {}, {}, {}});
  }

  void emit_state(std::string text, std::shared_ptr<const platform::StatePreviews> previews) override {
    std::string whole = previews ? records::with_previews(text, *previews) : text;
    std::lock_guard lock(mutex_);
    events_.push_back(
        {std::string(state::kStateUpdatedEvent), std::move(whole), {}, std::move(text), std::move(previews)});
  }

  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json), std::string(label), {}, {}});
  }

  void set_tray_tooltip(std::string_view tray_id, std::string_view text) override {
    std::lock_guard lock(mutex_);
    tooltips_.push_back(std::string(tray_id) + ": " + std::string(text));
  }

  // Window calls, as "show_main_window", "toggle_dropzone true", "show_dropzone_near_edge right",
  // "hide_auto_shown_dropzone".
  void show_main_window() override { window_call("show_main_window"); }
  void toggle_dropzone(bool hide_allowed) override {
    window_call(hide_allowed ? "toggle_dropzone true" : "toggle_dropzone false");
  }
  void show_dropzone_near_edge(const state::DropzoneAnchor& anchor) override {
    window_call("show_dropzone_near_edge " + std::string(state::edge_name(anchor.edge)));
  }
  void hide_auto_shown_dropzone() override { window_call("hide_auto_shown_dropzone"); }

  std::vector<std::string> window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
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
    window_calls_.clear();
  }

 private:
  void window_call(std::string call) {
    std::lock_guard lock(mutex_);
    window_calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> window_calls_;
  std::vector<Event> events_;
  std::vector<std::string> tooltips_;
};

}  // namespace hv::testing
