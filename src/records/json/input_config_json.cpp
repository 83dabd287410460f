/*
 * Maps InputConfig to and from JSON through a field table and reads it from command arguments
 * through read_command_argument. It also writes InputDiagnostics by hand. Each default_field takes
 * a filler function, so input that lacks one of those keys still loads.
 */
#include "records/json/input_config_json.h"

#include "json/record.h"
#include "records/json/value_reading.h"

namespace hv::records {
namespace {

using json::default_field;
using json::field;
using json::optional_field;

// These are the fillers for missing keys: edge drag-and-drop defaults to on, and device edges
// default to an empty list. The list is cleared explicitly, so the result does not depend on what
// out already held.
void drag_drop_on(InputConfig& config) {
  config.edge_drag_drop = true;
}
void no_device_edges(InputConfig& config) {
  config.device_edges.clear();
}

constexpr json::Field<InputConfig> kFields[] = {
    field<&InputConfig::enabled>("enabled"),
    field<&InputConfig::edge>("edge"),
    field<&InputConfig::sensitivity>("sensitivity"),
    field<&InputConfig::vietnamese_mode>("vietnameseMode"),
    optional_field<&InputConfig::target_device_id>("targetDeviceId"),
    default_field<&InputConfig::edge_drag_drop>("edgeDragDrop", drag_drop_on),
    default_field<&InputConfig::device_edges>("deviceEdges", no_device_edges),
};
constexpr json::Record<InputConfig> kRecord{"struct InputConfig", kFields};

}  // namespace

void write_input_config_json(json::Writer& w, const InputConfig& config) {
  json::write_record(w, kRecord, config);
}

bool read_input_config(json::Source& s, InputConfig& out) {
  return json::read_record(s, kRecord, out);
}

std::expected<InputConfig, std::string> input_config_from_value(const json::Value& value) {
  return read_command_argument<InputConfig>(value);
}

// InputDiagnostics is write-only; there is no reader for it.
void write_input_diagnostics_json(json::Writer& w, const InputDiagnostics& d) {
  w.begin_object();
  w.member("hookInstalled", d.hook_installed);
  w.member("rawInputReady", d.raw_input_ready);
  w.member("eventsSent", d.events_sent);
  w.member("lastEvent", d.last_event);
  w.member("displayLost", d.display_lost);
  w.end_object();
}

}  // namespace hv::records
