/*
 * Turns each of the shell's four emit calls into one immutable, shared Emission and passes it to
 * hand_out, which a derived host supplies. A plain event's line is written here, once, through
 * event_line. A state that comes with previews carries its text and previews instead and has no
 * line. emit_newest and every state go out as Delivery::newest. emit_to alone fills `to`, with the
 * window label.
 */
#include "host/page_shell.h"

#include <utility>

#include "host/host_lines.h"

namespace hv::host {

namespace {

// Builds the emission for a ready-made line. It never carries a state or previews.
std::shared_ptr<const Emission> event(std::string_view name, std::string_view to, Delivery delivery,
                                      std::string_view payload_json) {
  return std::make_shared<const Emission>(Emission{
      .name = std::string(name),
      .to = std::string(to),
      .delivery = delivery,
      .line = std::make_shared<const std::string>(event_line(name, payload_json)),
      .state = nullptr,
      .previews = nullptr,
  });
}

}  // namespace

void PageShell::emit(std::string_view event_name, std::string payload_json) {
  hand_out(event(event_name, {}, Delivery::each, payload_json));
}

void PageShell::emit_newest(std::string_view event_name, std::string payload_json) {
  hand_out(event(event_name, {}, Delivery::newest, payload_json));
}

void PageShell::emit_to(std::string_view label, std::string_view event_name, std::string_view payload_json) {
  hand_out(event(event_name, label, Delivery::each, payload_json));
}

// Without previews the state text is the payload of an ordinary newest-wins event line.
void PageShell::emit_state(std::string text, std::shared_ptr<const platform::StatePreviews> previews) {
  if (!previews) {
    hand_out(event(platform::kStateUpdatedEvent, {}, Delivery::newest, text));
    return;
  }
  // With previews no line is written. The text and previews are kept apart, so the side that takes
  // the emission can assemble its own line from them.
  hand_out(std::make_shared<const Emission>(Emission{
      .name = std::string(platform::kStateUpdatedEvent),
      .to = {},
      .delivery = Delivery::newest,
      .line = nullptr,
      .state = std::make_shared<const std::string>(std::move(text)),
      .previews = std::move(previews),
  }));
}

}  // namespace hv::host
