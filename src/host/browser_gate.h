#pragma once

// Who may open a window of the browser host: the checks on a request's Host and Origin fields and on the
// window address "/ipc?window=<label>&token=<hex>".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hv::host {

// Why a window connection is not opened (never quoting what was sent, which may hold a token).
struct WindowRefusal {
  std::string_view reason;
  // Host and Origin were ours and only the run's token was missing or wrong: the request came from the page
  // itself, opened at an address without its key, and may be told so.
  bool wants_key = false;
};

struct BrowserGate {
  std::string host;    // "127.0.0.1:<port>", the only Host field served
  std::string origin;  // "http://127.0.0.1:<port>", the only Origin a window may come from
  std::string token;   // the run's token in hex

  // The request's Host field is exactly ours.
  bool host_allowed(std::optional<std::string_view> host_field) const;

  // The window's label when a window connection may be opened; otherwise why not.
  std::expected<std::string, WindowRefusal> admit_window(std::string_view target,
                                                         std::optional<std::string_view> host_field,
                                                         std::optional<std::string_view> origin_field) const;
};

// The path of a request target (what comes before "?").
std::string_view target_path(std::string_view target);

// The value of `name` in the target's query; nothing when it is absent or given twice.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name);

// Equal texts, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace hv::host
