#pragma once

#include <string>
#include <string_view>

#include "json/writer.h"
#include "platform/state_previews.h"
#include "records/snapshot.h"

namespace hv::records {

// The 27 keys in declaration order; every key is written, an absent account as null.
void write_snapshot_json(json::Writer& w, const AppStateSnapshot& snapshot);

inline void write_value(json::Writer& w, const AppStateSnapshot& s) {
  write_snapshot_json(w, s);
}

// A snapshot's compact text with the history's pictures left out of it and beside it, shared: the text
// stays small however many pictures the history holds, and a window's page is sent only those it lacks.
struct SnapshotApart {
  std::string text;
  platform::StatePreviews previews;
};
SnapshotApart write_snapshot_apart(const AppStateSnapshot& snapshot);

// The text with each picture put back in its place: the snapshot's compact text whole.
std::string with_previews(std::string_view text, const platform::StatePreviews& previews);

}  // namespace hv::records
