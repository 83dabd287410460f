#include "host/page_session.h"

#include <variant>

#include "json/record.h"
#include "json/value.h"

namespace hv::host {

namespace {

// The command whose answer is the page's start: the whole snapshot, every preview in it.
constexpr std::string_view kWholeStateCommand = "get_app_state";

}  // namespace

void PageSession::send(std::string text) {
  if (!outbox_.put(std::move(text))) not_reading();
}

void PageSession::event(std::string_view name, const std::shared_ptr<const std::string>& payload_json,
                        Delivery delivery) {
  if (delivery == Delivery::each) {
    send(event_line(name, *payload_json));
    return;
  }
  if (!outbox_.put_newest(
          name, [name = std::string(name), payload_json] { return event_line(name, *payload_json); })) {
    not_reading();
  }
}

void PageSession::state(const std::shared_ptr<const std::string>& text,
                        std::shared_ptr<const platform::StatePreviews> previews) {
  if (!outbox_.put_newest(kStateEvent, [this, text, previews = std::move(previews)] {
        return event_line(kStateEvent, previews ? previews_.fill(*text, *previews) : *text);
      })) {
    not_reading();
  }
}

void PageSession::answer(std::uint64_t id, std::string_view value_json) {
  if (whole_answers_.erase(id) > 0) {
    previews_.note(value_json);
    send(answer_ok_line(id, value_json));
  } else {
    send(answer_ok_line(id, previews_.pass(value_json)));
  }
}

void PageSession::page_loaded() {
  previews_.clear();
  whole_answers_.clear();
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
  std::string command = request.command;
  if (command == kWholeStateCommand) whole_answers_.insert(request.id);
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
