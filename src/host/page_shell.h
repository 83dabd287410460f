#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/page_session.h"
#include "platform/desktop_shell.h"

namespace hv::host {

// A shell whose windows' pages are page sessions. The four ways an event goes out become one emission,
// made once on the caller's thread (an event's line is written here, once for every window); the host hands
// it to its windows in one walk, on its own thread, and each window takes it or not (PageSession::take).
class PageShell : public platform::DesktopShell {
 public:
  void emit(std::string_view event, std::string payload_json) final;
  void emit_newest(std::string_view event, std::string payload_json) final;
  void emit_state(std::string text, std::shared_ptr<const platform::StatePreviews> previews) final;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) final;

 protected:
  // From any thread, in the order of the calls; never waits for the host's thread.
  virtual void hand_out(std::shared_ptr<const Emission> emission) = 0;
};

}  // namespace hv::host
