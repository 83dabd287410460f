#pragma once

// The answers the commands share: the snapshot and null, as compact JSON.

#include <string>

#include "json/writer.h"
#include "records/json/snapshot_json.h"
#include "state/app_state.h"

namespace hv::app {

inline std::string snapshot_reply(const state::AppState& state) {
  std::string out;
  json::Writer w(out);
  records::write_snapshot_json(w, state::snapshot(state));
  return out;
}

inline std::string null_json() {
  return "null";
}

}  // namespace hv::app
