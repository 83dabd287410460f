#pragma once

#include "json/writer.h"
#include "records/snapshot.h"

namespace hv::records {

// The 26 keys in declaration order; every key is written, an absent account as null.
void write_snapshot_json(json::Writer& w, const AppStateSnapshot& snapshot);

inline void write_value(json::Writer& w, const AppStateSnapshot& s) {
  write_snapshot_json(w, s);
}

}  // namespace hv::records
