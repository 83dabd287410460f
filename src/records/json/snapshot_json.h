#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The payloads of the events that set one key of the page's snapshot: that key as the snapshot names it, and
// the revision of the state its value was taken from, which orders the event against the snapshots.
// "transfers-updated": {"fileTransfers":[...],"revision":N}
std::string write_transfers_event(const std::vector<FileTransfer>& rows, std::uint64_t revision);
// "input-diagnostics-updated": {"inputDiagnostics":{...},"revision":N}
std::string write_input_diagnostics_event(const InputDiagnostics& diagnostics, std::uint64_t revision);

}  // namespace hv::records
