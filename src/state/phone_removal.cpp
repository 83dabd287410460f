#include "state/phone_removal.h"

#include "state/phone_lists.h"
#include "state/routing.h"

namespace hv::state {
namespace {

void stop_mirror(StateInner& inner, MirrorReset reset) {
  inner.mirror_active = false;
  inner.mirror_device_id.reset();
  inner.cached_video_config.reset();
  if (reset == MirrorReset::Everything) {
    inner.mirror_content_visible = true;
    inner.cached_keyframe.reset();
  }
}

}  // namespace

bool clear_what_the_phone_held(StateInner& inner, const std::string& device_id, bool removed,
                               MirrorReset reset) {
  bool release = false;
  if (removed) {
    if (inner.input_config.target_device_id == device_id) {
      inner.input_config.target_device_id.reset();
      release = true;
    }
    if (inner.mirror_device_id == device_id) stop_mirror(inner, reset);
  }
  if (inner.devices.empty()) {
    stop_mirror(inner, reset);
    // A listing still awaited has no phone left to come from: it ends with the cause, never as an empty
    // folder.
    if (inner.remote_fs.loading) inner.remote_fs.error = std::string(kListingPhoneLeft);
    inner.remote_fs.loading = false;
    inner.remote_fs.entries.clear();
    inner.pending_fs_request_id.reset();
    inner.pending_fs_connection_id.clear();
    release = true;
  }
  return release;
}

bool remove_phone_connection(const AppState& state, const std::string& device_id,
                             const std::string& connection_id) {
  auto inner = state.inner->write();
  const bool removed = inner->devices.erase_if_connection(device_id, connection_id);
  end_listing_of(*inner, connection_id);
  return clear_what_the_phone_held(*inner, device_id, removed, MirrorReset::Everything);
}

bool disconnect_phone(const AppState& state, const std::string& device_id) {
  auto inner = state.inner->write();
  if (const DeviceEntry* entry = inner->devices.find(device_id)) end_listing_of(*inner, entry->connection_id);
  inner->devices.erase(device_id);
  // Its addresses lose their standing until its token proves one again. Under the same lock, so a proof
  // that comes once the phone is gone is one the disconnect saw, and stays.
  if (auto token = inner->trusted_tokens.find(device_id);
      token != inner->trusted_tokens.end() && state.proven)
    state.proven->forget(base::ProvenSources::token_mark(token->second));
  return clear_what_the_phone_held(*inner, device_id, true, MirrorReset::KeepPicture);
}

void finish_phone_removal(const AppState& state, InputSharing& input, bool release_capture) {
  if (release_capture) input.release_capture();
  sync_input_routing(state, input);
  refresh_tray_tooltip(state);
  emit_state_updated(state);
}

}  // namespace hv::state
