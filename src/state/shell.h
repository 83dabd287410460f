#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/desktop_shell.h"
#include "state/dropzone_anchor.h"

namespace hv::state {

// The events the state announces to every window.
using platform::kStateUpdatedEvent;
inline constexpr std::string_view kTransfersUpdatedEvent = "transfers-updated";
inline constexpr std::string_view kInputDiagnosticsUpdatedEvent = "input-diagnostics-updated";

// The label of the main window, the only one that shows the phone's screen.
inline constexpr std::string_view kMainWindow = "main";

// The id of the tray icon whose tooltip follows the connected phone.
inline constexpr std::string_view kMainTrayId = "main-tray";

// The running desktop shell as the state reaches it: events to the windows and the tray tooltip. The shell
// stores its handle in the state once it runs; until then nothing is emitted and no tray is touched.
// Both calls are made without the state lock held, from any thread; failures stay inside the shell.
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every window, in the order of the calls. The payload is compact JSON text.
  // "state-updated" events are handed over one at a time, so an emit must not call back into the state.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Like `emit`, for an event the page adopts whole ("transfers-updated", "input-diagnostics-updated"): a
  // window is sent only the newest of those that wait for it. Unless the shell keeps outboxes, each goes.
  virtual void emit_newest(std::string_view event, std::string payload_json) {
    emit(event, std::move(payload_json));
  }

  // Sends a "state-updated" event to every window like `emit`: the snapshot's text with its previews left
  // out, and the previews beside it (platform::StatePreviews). Unless the shell takes them apart, the
  // previews are put back into the text and it goes through `emit`.
  virtual void emit_state(std::string text, std::shared_ptr<const platform::StatePreviews> previews);

  // Sends an event to the window `label` alone; nothing when there is none.
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;

  // Sets the tooltip of the tray icon `tray_id`; a missing icon is ignored.
  virtual void set_tray_tooltip(std::string_view tray_id, std::string_view text) = 0;

  // The windows. Each call returns at once; the shell carries it out whole on its own thread, calls in
  // the order they were made. Window failures are ignored.

  // Shows, unminimizes and focuses the main window, rebuilding it when it no longer exists.
  virtual void show_main_window() = 0;
  // Shows the drop zone (built when missing), or hides it when it is visible and hiding is allowed; the
  // drop zone is the user's from then on (not hidden when a drag leaves an edge).
  virtual void toggle_dropzone(bool hide_allowed) = 0;
  // Shows the drop zone beside the edge a drag is held at, without the focus.
  virtual void show_dropzone_near_edge(const DropzoneAnchor& anchor) = 0;
  // Hides the drop zone if a drag at an edge showed it.
  virtual void hide_auto_shown_dropzone() = 0;
};

}  // namespace hv::state
