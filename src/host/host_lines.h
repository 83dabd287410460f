#pragma once

#include <spdlog/spdlog.h>

#include <memory>

// The line protocol of the headless host: newline-delimited compact JSON, one object per line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hv::host {

// {"window":"main"} or {"window":"dropzone"}: the connection becomes that window.
struct WindowLine {
  std::string label;
};

// {"id":N,"cmd":"name","args":{...}}: a command call; `args_json` is the arguments re-written compactly
// ("{}" when absent).
struct RequestLine {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json;
};

// {"host":"show-main"}, {"host":"tray","item":"quit"}, {"host":"close"}, {"host":"drop","paths":[...]}:
// what the user does to the shell.
struct HostLine {
  enum class Action { ShowMain, Tray, Close, Drop };
  Action action = Action::ShowMain;
  std::string item;                // Tray
  std::vector<std::string> paths;  // Drop
};

// A line that is none of the above. A request whose id could be read is answered with the reason.
struct BadLine {
  std::optional<std::uint64_t> id;
  std::string reason;
};

using ClientLine = std::variant<WindowLine, RequestLine, HostLine, BadLine>;

// Reads one line (without its newline). Never fails: what cannot be read is a BadLine.
ClientLine parse_client_line(std::string_view line);

// {"id":N,"ok":VALUE} where `value_json` is already compact JSON.
std::string answer_ok_line(std::uint64_t id, std::string_view value_json);
// {"id":N,"err":"text"}
std::string answer_err_line(std::uint64_t id, std::string_view message);
// {"event":"name","payload":VALUE}
std::string event_line(std::string_view event, std::string_view payload_json);

// The shell's own error for a name that is no command.
std::string command_not_found_message(std::string_view command);

// The hosts' logger, "host".
std::shared_ptr<spdlog::logger> host_logger();

// The content type a host serves an embedded page file with, by its name's ending.
std::string_view content_type_of(std::string_view key);

}  // namespace hv::host
