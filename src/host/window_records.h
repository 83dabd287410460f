/*
 * Keeps one Record per label for a host whose windows are not on a screen. Each call only reads or
 * changes that record and logs it through a logger fetched at the time of the call. Every call
 * that names a missing label returns an error built by `missing`, and nothing is logged for it.
 * The exceptions are adopt and remove, which quietly do nothing when they cannot apply. find hands
 * out a pointer into the map, and it stays valid until that label is removed.
 */
#pragma once

#include <spdlog/spdlog.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop_shell.h"

namespace hv::host {

// The windows of a host that has none on a screen: a record per label standing for the window, each call
// logged at debug level. Used on the host's thread only.
class WindowRecords {
 public:
  // The state the windows' calls report and change. position stays empty until the first move.
  struct Record {
    platform::WindowSpec spec;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::optional<platform::PhysicalPosition> position;
  };

  // `log` gives the host's logger at each call (it may be replaced while the host runs).
  explicit WindowRecords(std::shared_ptr<spdlog::logger> (*log)()) : log_(log) {}

  // A label that already exists is refused, and its record is left untouched.
  std::expected<void, std::string> create(const platform::WindowSpec& spec) {
    if (records_.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists");
    // A new record starts unminimized and with no position. It is focused only when the spec asks
    // for focus and the window is visible.
    records_.emplace(spec.label, Record{spec, spec.visible, false, spec.visible && spec.focus, std::nullopt});
    log_()->debug("window {} created: \"{}\" {}, {}x{}{}{}{}{}", spec.label, spec.title, spec.url, spec.width,
                  spec.height, spec.decorations ? "" : ", undecorated",
                  spec.always_on_top ? ", always on top" : "",
                  spec.skip_taskbar ? ", not in the taskbar" : "", spec.focus ? ", focused" : ", unfocused");
    return {};
  }

  // A window that came without being built here (a page that opened itself).
  void adopt(std::string_view label) {
    // A label that is already known keeps its record. A new one gets a default spec carrying only
    // the label, and starts visible and focused. Nothing is logged for it.
    if (records_.contains(label)) return;
    platform::WindowSpec spec;
    spec.label = std::string(label);
    records_.emplace(std::string(label), Record{std::move(spec), true, false, true, std::nullopt});
  }

  // An unknown label is a no-op, unlike the other calls, which report it.
  void remove(std::string_view label) {
    if (auto it = records_.find(label); it != records_.end()) records_.erase(it);
  }

  bool exists(std::string_view label) const { return records_.contains(label); }

  // Answers the recorded flag, or the missing-window error.
  std::expected<bool, std::string> visible(std::string_view label) const {
    auto it = records_.find(label);
    if (it == records_.end()) return missing(label);
    return it->second.visible;
  }

  // Showing does not restore focus that an earlier hide cleared.
  std::expected<void, std::string> show(std::string_view label) {
    return change(label, "show", [](Record& r) { r.visible = true; });
  }
  // A hidden window cannot stay focused, so hiding clears focused too.
  std::expected<void, std::string> hide(std::string_view label) {
    return change(label, "hide", [](Record& r) {
      r.visible = false;
      r.focused = false;
    });
  }
  // Focus changes only that flag. A hidden or minimized record stays hidden or minimized.
  std::expected<void, std::string> focus(std::string_view label) {
    return change(label, "focus", [](Record& r) { r.focused = true; });
  }
  // Nothing here ever sets minimized, so this only keeps it false.
  std::expected<void, std::string> unminimize(std::string_view label) {
    return change(label, "unminimize", [](Record& r) { r.minimized = false; });
  }
  // Written apart from change so that the log line can carry the coordinates.
  std::expected<void, std::string> move(std::string_view label, platform::PhysicalPosition position) {
    auto it = records_.find(label);
    if (it == records_.end()) return missing(label);
    it->second.position = position;
    log_()->debug("window {}: move to ({}, {})", label, position.x, position.y);
    return {};
  }

  // Null for an unknown label.
  const Record* find(std::string_view label) const {
    auto it = records_.find(label);
    return it == records_.end() ? nullptr : &it->second;
  }

 private:
  // f runs, and the action is logged, only when the label exists.
  template <class F>
  std::expected<void, std::string> change(std::string_view label, std::string_view what, F&& f) {
    auto it = records_.find(label);
    if (it == records_.end()) return missing(label);
    f(it->second);
    log_()->debug("window {}: {}", label, what);
    return {};
  }

  static std::unexpected<std::string> missing(std::string_view label) {
    return std::unexpected("no window labelled " + std::string(label));
  }

  std::shared_ptr<spdlog::logger> (*log_)();
  // std::less<> lets string_view labels be looked up without first building a std::string.
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace hv::host
