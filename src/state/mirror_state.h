#pragma once

// The mirror's flags and the video chunks a window that opens late starts from: the one place that
// changes them (a phone leaving clears them too, in phone_removal). Each operation takes the state lock
// itself and emits nothing; the caller announces the change once it has returned.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "records/mirror.h"
#include "state/app_state.h"

namespace hv::state {

// A phone's word on its mirror: a visibility change, or mirroring started or stopped. A stop from the
// phone being mirrored also forgets the cached chunks.
void apply_mirror_control(const AppState& state, const std::string& device_id, bool visibility, bool active);

// The user stopped the mirror: inactive, and visible again.
void end_mirror(const AppState& state);

// What a window that opens late starts from, and whether the mirror runs.
struct CachedMirror {
  records::MirrorHydration chunks;
  bool active = false;
};
CachedMirror mirror_hydration(const AppState& state);
std::optional<records::MirrorVideoChunk> cached_video_config(const AppState& state);

struct SessionMirror {
  bool newest = false;
  std::shared_ptr<Shell> shell;
};

// A video session began (`active`) or ended: when `newest()` still holds, checked under the lock, the
// mirror takes `active`, shows as visible and starts from no cached chunk. Gives the shell handle too.
template <class Newest>
SessionMirror set_session_mirror(const AppState& state, bool active, Newest&& newest) {
  SessionMirror out;
  auto inner = state.inner->write();
  out.newest = std::forward<Newest>(newest)();
  if (out.newest) {
    inner->mirror_active = active;
    inner->mirror_content_visible = true;
    inner->cached_video_config.reset();
    inner->cached_keyframe.reset();
  }
  out.shell = inner->app_handle;
  return out;
}

// Keeps a configuration or key frame chunk of the session for which `newest()` still holds under the lock.
// A configuration also flagged as a key frame is kept only as the configuration, and drops the key frame.
template <class Newest>
void cache_mirror_chunk(const AppState& state, records::MirrorVideoChunk chunk, Newest&& newest) {
  auto inner = state.inner->write();
  if (!std::forward<Newest>(newest)()) return;
  if (chunk.is_config) {
    inner->cached_video_config = std::move(chunk);
    inner->cached_keyframe.reset();
  } else {
    inner->cached_keyframe = std::move(chunk);
  }
}

}  // namespace hv::state
