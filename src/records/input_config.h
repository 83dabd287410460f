#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace hv::records {

// Input-sharing settings, persisted and edited from the front end.
struct InputConfig {
  bool enabled = false;
  std::string edge{};  // default edge towards the phones: "right", "left", "top", "bottom"
  float sensitivity = 0.0f;
  std::string vietnamese_mode{};                  // "telex", "vni", anything else means off
  std::optional<std::string> target_device_id{};  // none: the first connected phone
  bool edge_drag_drop = true;
  std::map<std::string, std::string> device_edges{};  // phone device id -> its own edge

  bool operator==(const InputConfig&) const = default;
};

// Input-sharing diagnostics; also what "input-diagnostics-updated" sets.
struct InputDiagnostics {
  bool hook_installed = false;
  bool raw_input_ready = false;
  std::uint64_t events_sent = 0;
  std::string last_event{};
  bool display_lost = false;  // the hooks' display went away: they are gone for the rest of the run

  bool operator==(const InputDiagnostics&) const = default;
};

}  // namespace hv::records
