#pragma once

#include <expected>
#include <string>

#include "json/source.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/input_config.h"

namespace hv::records {

// Object of "enabled", "edge", "sensitivity", "vietnameseMode", "targetDeviceId", "edgeDragDrop",
// "deviceEdges"; a sensitivity that is not finite is written as null.
void write_input_config_json(json::Writer& w, const InputConfig& config);

// "enabled", "edge", "sensitivity" and "vietnameseMode" are required; "targetDeviceId" absent or null is
// none; "edgeDragDrop" absent is true; "deviceEdges" absent is empty. In the array form only the last two may
// be left off.
bool read_input_config(json::Source& s, InputConfig& out);

// The `config` argument of update_input_config, or the reader's error text (no position).
std::expected<InputConfig, std::string> input_config_from_value(const json::Value& value);

// Object of "hookInstalled", "rawInputReady", "eventsSent", "lastEvent", "displayLost".
void write_input_diagnostics_json(json::Writer& w, const InputDiagnostics& diagnostics);

inline bool read_into(json::Source& s, InputConfig& out) {
  return read_input_config(s, out);
}
inline void write_value(json::Writer& w, const InputConfig& config) {
  write_input_config_json(w, config);
}
inline void write_value(json::Writer& w, const InputDiagnostics& d) {
  write_input_diagnostics_json(w, d);
}

}  // namespace hv::records
