#pragma once

#include <string>
#include <string_view>

namespace hv::state {

// The events the state announces to every window.
inline constexpr std::string_view kStateUpdatedEvent = "state-updated";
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

  // Sends an event to the window labelled `window` alone; nothing when there is no such window. The shell
  // copies the payload before it returns.
  virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) = 0;

  // Sets the tooltip of the tray icon `tray_id`; a missing icon is ignored.
  virtual void set_tray_tooltip(std::string_view tray_id, std::string_view text) = 0;
};

}  // namespace hv::state
