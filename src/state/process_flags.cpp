/*
 * Holds the per-process flags: a clipboard reach that only moves from system to unreachable, and
 * an elevation answer that is probed once.
 */
#include "state/process_flags.h"

#include <utility>

namespace hv::state {

ProcessFlags::ProcessFlags(std::function<bool()> elevation_probe, records::ClipboardReach clipboard_reach)
    : clipboard_reach_(clipboard_reach), elevation_probe_(std::move(elevation_probe)) {}

bool ProcessFlags::lose_clipboard() {
  auto reachable = records::ClipboardReach::system;
  // This answers false when the reach is already unreachable, so among racing callers only one
  // gets true.
  return clipboard_reach_.compare_exchange_strong(reachable, records::ClipboardReach::unreachable);
}

bool ProcessFlags::is_elevated() {
  std::call_once(elevated_once_, [this] { elevated_ = elevation_probe_ ? elevation_probe_() : false; });
  return elevated_;
}

}  // namespace hv::state
