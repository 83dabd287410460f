/*
 * Does the page-side work shared by hosts. message parses a page line and sends a request either
 * to the program's hooks or, for "plugin:" commands, to shell_operation. take filters emissions by
 * label and listener before queuing them. Whenever the outbox refuses more output, not_reading is
 * called.
 */
#include "host/page_session.h"

#include <variant>

#include "json/record.h"
#include "json/value.h"

namespace hv::host {

void PageSession::send(std::string text) {
  put(std::make_shared<const std::string>(std::move(text)));
}

void PageSession::put(WindowOutbox::Text text) {
  if (!outbox_.put(std::move(text))) not_reading();
}

bool PageSession::takes(const Emission& emission) const {
  // When the host does not answer shell operations, no listeners are recorded, so every event
  // addressed here passes.
  if (!emission.to.empty() && emission.to != label_) return false;
  return !rules_.shell_operations || listens(emission.name);
}

void PageSession::take(const std::shared_ptr<const Emission>& emission) {
  if (!takes(*emission)) return;
  if (emission->delivery == Delivery::each) {
    put(emission->line);
    return;
  }
  WindowOutbox::Make make;
  if (emission->line) {
    // A ready line is shared as-is. A state with no line is built only as it leaves the outbox,
    // using this session's previews at that moment.
    make = [line = emission->line] { return line; };
  } else {
    make = [this, emission] {
      return std::make_shared<const std::string>(
          event_line(emission->name, previews_.fill(*emission->state, *emission->previews)));
    };
  }
  if (!outbox_.put_newest(emission->name, std::move(make))) not_reading();
}

void PageSession::answer(std::uint64_t id, std::string_view value_json) {
  send(answer_ok_line(id, previews_.pass(value_json)));
}

void PageSession::page_loaded() {
  // next_listener_ is not reset: after ids 1 and 2, the new page's first listen gets 3, and an old
  // unlisten of 2 removes nothing.
  listeners_.clear();
  previews_.clear();
  outbox_.page_loaded();
}

bool PageSession::listens(std::string_view event) const {
  for (const auto& [id, name] : listeners_) {
    if (name == event) return true;
  }
  return false;
}

void PageSession::message(std::string_view text) {
  ClientLine line = parse_client_line(text);
  if (auto* request_line = std::get_if<RequestLine>(&line)) {
    request(*request_line);
  } else if (auto* bad = std::get_if<BadLine>(&line)) {
    host_logger()->warn("unreadable message from window {}: {}", label_, bad->reason);
    if (bad->id) send(answer_err_line(*bad->id, bad->reason));
  } else {
    host_logger()->warn("window {} sent a message that only the local socket takes; ignored", label_);
  }
}

void PageSession::request(RequestLine& request) {
  // The refusal is checked first, so it covers plugin: operations too.
  if (rules_.refusal) {
    if (auto refused = rules_.refusal(label_, request.command)) {
      send(answer_err_line(request.id, *refused));
      return;
    }
  }
  if (rules_.shell_operations && request.command.starts_with("plugin:")) {
    shell_operation(request);
    return;
  }
  // The name is copied because the request's command is moved into the Invocation before a
  // not-found rejection needs it.
  std::string command = request.command;
  std::shared_ptr<platform::InvokeReply> answer = reply(request.id);
  if (!rules_.hooks->invoke(
          platform::Invocation{label_, std::move(request.command), std::move(request.args_json)}, answer)) {
    answer->reject(command_not_found_message(command));
  }
}

void PageSession::shell_operation(const RequestLine& request) {
  const std::string& command = request.command;
  auto args = json::parse(request.args_json);
  if (!args) {
    send(answer_err_line(request.id, args.error().text()));
    return;
  }
  if (command == "plugin:event|listen") {
    const json::Value* event = args->find("event");
    if (event == nullptr || event->kind() != json::Kind::String) {
      send(answer_err_line(request.id, "missing text `event`"));
      return;
    }
    const std::uint64_t id = next_listener_++;
    // Listeners are keyed by id, so listening to one event twice gives two ids, and listens stays
    // true until both are gone.
    listeners_.emplace(id, event->as_string());
    send(answer_ok_line(request.id, std::to_string(id)));
    return;
  }
  if (command == "plugin:event|unlisten") {
    const json::Value* id_value = args->find("eventId");
    std::optional<std::uint64_t> id;
    if (id_value != nullptr) {
      if (auto read = json::from_value<std::uint64_t>(*id_value)) id = *read;
    }
    if (!id) {
      send(answer_err_line(request.id, "missing number `eventId`"));
      return;
    }
    // Erasing an unknown id does nothing and is still answered with null; the `event` member is
    // never read.
    listeners_.erase(*id);
    send(answer_ok_line(request.id, "null"));
    return;
  }
  if (command == "plugin:window|hide" || command == "plugin:window|start_dragging" ||
      command == "plugin:window|internal_toggle_maximize") {
    window_operation(command);
    send(answer_ok_line(request.id, "null"));
    return;
  }
  send(answer_err_line(request.id, command_not_found_message(command)));
}

}  // namespace hv::host
