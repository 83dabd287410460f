/*
 * Registers the commands that send touchpad and keyboard input to the target phone, plus one that
 * toggles local capture. The five quick commands each read their arguments, build one wire
 * message, queue it, record a text line as an input event and answer null. toggle_remote_control
 * flips capture in the input slot, stores the result in the state and answers with a state
 * snapshot. A missing or mistyped argument ends a command with the reader's error before anything
 * is sent or recorded.
 */
#include "app/remote_input_commands.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "app/command_args.h"
#include "app/command_replies.h"
#include "protocol/wire_message.h"
#include "state/routing.h"

namespace hv::app {

namespace asio = boost::asio;

namespace {

using Context = std::shared_ptr<const CommandContext>;
using Reply = asio::awaitable<CommandResult>;

// Sent first, then counted, whether or not a phone took it.
void send_and_record(const Context& c, const protocol::WireMessage& message, std::string text) {
  (void)state::send_to_target_phone(c->state, message);
  // The send's result is discarded, so the event is recorded even when no phone took the message.
  state::record_input_event(c->state, std::move(text));
}

// The touchpad's hot path: one read lock, one queued message, one count. These never wait: they run as
// quick commands, at once on the host's reader when nothing else of the window is under way.
CommandResult direct_mouse_move(const Context& c, const json::Value& args) {
  CommandArgs reader("direct_mouse_move", args);
  auto dx = reader.get<float>("dx");
  if (!dx) return std::unexpected(std::move(dx.error()));
  auto dy = reader.get<float>("dy");
  if (!dy) return std::unexpected(std::move(dy.error()));
  // Pad deltas are scaled by the saved sensitivity: dx 2, dy -4 at sensitivity 1.5 send (3, -6)
  // and record "pad move (3, -6)".
  const float sensitivity = c->state.inner->read()->input_config.sensitivity;
  const float x = *dx * sensitivity;
  const float y = *dy * sensitivity;
  send_and_record(c, protocol::MouseMove{x, y}, fmt::format("pad move ({:.0f}, {:.0f})", x, y));
  return null_json();
}

CommandResult direct_mouse_button(const Context& c, const json::Value& args) {
  CommandArgs reader("direct_mouse_button", args);
  auto button = reader.get<std::string>("button");
  if (!button) return std::unexpected(std::move(button.error()));
  auto down = reader.get<bool>("down");
  if (!down) return std::unexpected(std::move(down.error()));
  // The text is built before the button name is moved into the message.
  std::string text = fmt::format("pad {} {}", *button, *down ? "down" : "up");
  send_and_record(c, protocol::MouseButton{std::move(*button), *down}, std::move(text));
  return null_json();
}

CommandResult direct_mouse_scroll(const Context& c, const json::Value& args) {
  CommandArgs reader("direct_mouse_scroll", args);
  auto dx = reader.get<float>("deltaX");
  if (!dx) return std::unexpected(std::move(dx.error()));
  auto dy = reader.get<float>("deltaY");
  if (!dy) return std::unexpected(std::move(dy.error()));
  auto ctrl = reader.get<bool>("ctrl");
  if (!ctrl) return std::unexpected(std::move(ctrl.error()));
  // Scroll deltas are sent unscaled, and the ctrl flag is not in the recorded text.
  send_and_record(c, protocol::MouseScroll{*dx, *dy, *ctrl},
                  fmt::format("pad scroll ({:.0f}, {:.0f})", *dx, *dy));
  return null_json();
}

CommandResult direct_text_input(const Context& c, const json::Value& args) {
  auto text = CommandArgs("direct_text_input", args).get<std::string>("text");
  if (!text) return std::unexpected(std::move(text.error()));
  // Empty text is neither sent nor recorded, but still answers null.
  if (text->empty()) return null_json();
  std::string recorded = fmt::format("pad text '{}'", *text);
  send_and_record(c, protocol::TextInput{std::move(*text), 0}, std::move(recorded));
  return null_json();
}

CommandResult direct_key_action(const Context& c, const json::Value& args) {
  auto action = CommandArgs("direct_key_action", args).get<std::string>("action");
  if (!action) return std::unexpected(std::move(action.error()));
  std::string text = fmt::format("pad key {}", *action);
  send_and_record(c, protocol::KeyAction{std::move(*action)}, std::move(text));
  return null_json();
}

// Capture starts only when input sharing can start; the answer says whether it is on now.
Reply toggle_remote_control(Context c, json::Value) {
  // toggle_capture returns whether capture is now on; that result, not the request, is what the
  // state records.
  state::set_capturing(c->state, c->input->toggle_capture());
  co_return snapshot_reply(c->state);
}

}  // namespace

void add_remote_input_commands(CommandRouter& router, std::shared_ptr<const CommandContext> context) {
  // These run as quick commands; the coroutine toggle is registered separately below.
  const QuickEntry<CommandContext> quick[] = {
      {"direct_mouse_move", direct_mouse_move},     {"direct_mouse_button", direct_mouse_button},
      {"direct_mouse_scroll", direct_mouse_scroll}, {"direct_text_input", direct_text_input},
      {"direct_key_action", direct_key_action},
  };
  add_commands(router, context, quick);
  const CommandEntry<CommandContext> commands[] = {{"toggle_remote_control", toggle_remote_control}};
  add_commands(router, context, commands);
}

}  // namespace hv::app
