/*
 * Turns one socket line into a ClientLine and writes the host's answer and event lines.
 * parse_client_line picks the line's kind by which member it has, and the helpers check that
 * kind's fields. Every failure becomes a BadLine, which keeps the id whenever one was already read
 * so the caller can answer it.
 */
#include "host/host_lines.h"

#include "base/logger.h"

#include <fmt/format.h>

#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace hv::host {
namespace {

BadLine bad(std::optional<std::uint64_t> id, std::string reason) {
  return BadLine{id, std::move(reason)};
}

std::optional<std::string> string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  return std::string(v->as_string());
}

// The id is read first so that later errors can carry it: {"id":3} with no cmd gives a BadLine
// with id 3, which gets an answer. An id that does not read as an unsigned 64-bit number gives a
// BadLine with no id.
ClientLine parse_request(const json::Value& object) {
  const json::Value* id_value = object.find("id");
  if (id_value == nullptr) return bad(std::nullopt, "missing field `id`");
  auto id = json::from_value<std::uint64_t>(*id_value);
  if (!id) return bad(std::nullopt, "invalid `id`: " + id.error().text());
  const json::Value* cmd = object.find("cmd");
  if (cmd == nullptr) return bad(*id, "missing field `cmd`");
  if (cmd->kind() != json::Kind::String) return bad(*id, "invalid `cmd`: " + json::describe(*cmd));
  RequestLine request{*id, std::string(cmd->as_string()), "{}"};
  if (const json::Value* args = object.find("args"); args != nullptr) {
    if (args->kind() != json::Kind::Object) return bad(*id, "invalid `args`: expected an object");
    // Present args are written out again compactly, whatever spacing the client used.
    request.args_json = json::to_text(*args);
  }
  return request;
}

// Members that an action does not need are ignored; show-main and close read nothing more.
ClientLine parse_host(const json::Value& object, std::string_view action) {
  if (action == "show-main") return HostLine{HostLine::Action::ShowMain, {}, {}};
  if (action == "close") return HostLine{HostLine::Action::Close, {}, {}};
  if (action == "tray") {
    auto item = string_member(object, "item");
    if (!item) return bad(std::nullopt, "tray line without a text `item`");
    return HostLine{HostLine::Action::Tray, std::move(*item), {}};
  }
  if (action == "drop") {
    const json::Value* paths = object.find("paths");
    if (paths == nullptr) return bad(std::nullopt, "drop line without `paths`");
    auto list = json::from_value<std::vector<std::string>>(*paths);
    if (!list) return bad(std::nullopt, "invalid `paths`: " + list.error().text());
    return HostLine{HostLine::Action::Drop, {}, std::move(*list)};
  }
  return bad(std::nullopt, "unknown host action");
}

}  // namespace

ClientLine parse_client_line(std::string_view line) {
  // With duplicate keys the last one wins, so {"id":1,"id":2,"cmd":"x"} is request 2.
  auto parsed = json::parse(line, {.duplicates = json::Duplicates::LastWins});
  if (!parsed) return bad(std::nullopt, parsed.error().text());
  const json::Value& root = *parsed;
  if (root.kind() != json::Kind::Object) return bad(std::nullopt, "a line must be a JSON object");

  // Kinds are tried in a fixed order: a line with `window` is a WindowLine even if it also has
  // `host` or `cmd`.
  if (const json::Value* window = root.find("window"); window != nullptr) {
    if (window->kind() != json::Kind::String) return bad(std::nullopt, "invalid `window`");
    const std::string_view label = window->as_string();
    if (label != "main" && label != "dropzone") return bad(std::nullopt, "unknown window label");
    return WindowLine{std::string(label)};
  }
  if (const json::Value* host = root.find("host"); host != nullptr) {
    if (host->kind() != json::Kind::String) return bad(std::nullopt, "invalid `host`");
    return parse_host(root, host->as_string());
  }
  // Either member alone marks a request, so the missing one is reported by name instead of as an
  // unknown line.
  if (root.find("cmd") != nullptr || root.find("id") != nullptr) return parse_request(root);
  return bad(std::nullopt, "unknown line");
}

std::string answer_ok_line(std::uint64_t id, std::string_view value_json) {
  // Doubled braces are fmt's literal braces, and value_json is pasted in as-is: id 7 with "null"
  // gives {"id":7,"ok":null}.
  return fmt::format("{{\"id\":{},\"ok\":{}}}", id, value_json);
}

std::string answer_err_line(std::uint64_t id, std::string_view message) {
  std::string out;
  // Unlike the ok line, the message goes through the JSON writer as a string value.
  json::Writer w(out);
  w.begin_object();
  w.member("id", id);
  w.member("err", message);
  w.end_object();
  return out;
}

std::string event_line(std::string_view event, std::string_view payload_json) {
  std::string out;
  // The fixed parts take 9 + 11 + 1 characters, and the name's two quotes bring that to 23, so 24
  // covers a name with no escapes.
  out.reserve(payload_json.size() + event.size() + 24);
  out.append("{\"event\":");
  json::Writer(out).string(event);
  out.append(",\"payload\":");
  out.append(payload_json);
  out.push_back('}');
  return out;
}

std::string command_not_found_message(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::shared_ptr<spdlog::logger> host_logger() {
  return base::named_logger("host");
}

std::string_view content_type_of(std::string_view key) {
  // Matching is by suffix and case-sensitive, so "index.HTML" falls through to
  // application/octet-stream.
  if (key.ends_with(".html")) return "text/html; charset=utf-8";
  if (key.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (key.ends_with(".css")) return "text/css; charset=utf-8";
  if (key.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace hv::host
