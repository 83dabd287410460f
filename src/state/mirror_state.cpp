/*
 * Each function holds the state's read or write guard for its whole body, so readers see the flags
 * and the cached chunks change together.
 */
#include "state/mirror_state.h"

namespace hv::state {

void apply_mirror_control(const AppState& state, const std::string& device_id, bool visibility, bool active) {
  auto inner = state.inner->write();
  // A visibility change touches only the content flag and leaves the active flag and the mirrored
  // device as they were.
  if (visibility) {
    inner->mirror_content_visible = active;
    return;
  }
  inner->mirror_active = active;
  if (active) {
    inner->mirror_device_id = device_id;
    inner->mirror_content_visible = true;
  } else if (inner->mirror_device_id == device_id) {
    inner->mirror_device_id.reset();
    inner->mirror_content_visible = true;
    inner->cached_video_config.reset();
    inner->cached_keyframe.reset();
  }
}

void end_mirror(const AppState& state) {
  auto inner = state.inner->write();
  inner->mirror_active = false;
  inner->mirror_content_visible = true;
}

CachedMirror mirror_hydration(const AppState& state) {
  auto inner = state.inner->read();
  return {.chunks = {inner->cached_video_config, inner->cached_keyframe}, .active = inner->mirror_active};
}

std::optional<records::MirrorVideoChunk> cached_video_config(const AppState& state) {
  return state.inner->read()->cached_video_config;
}

}  // namespace hv::state
