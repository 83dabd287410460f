#pragma once

// Steps the clipboard, file and system commands share.

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/action_context.h"
#include "app/command_router.h"
#include "app/logging.h"
#include "base/blocking.h"
#include "base/peer_text.h"
#include "json/writer.h"
#include "records/clipboard_reach.h"
#include "state/clipboard_history.h"

namespace hv::app::action_steps {

// What a command body is given, and what it gives back.
using Actions = std::shared_ptr<const ActionContext>;
using Reply = boost::asio::awaitable<CommandResult>;

// Runs `work` on the blocking pool and waits for it. A job that throws fails with its text.
template <class T, class F>
boost::asio::awaitable<std::expected<T, std::string>> on_worker(const ActionContext& c, F work) {
  try {
    co_return co_await base::run_blocking(*c.blocking, std::move(work));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
}

// What a copy answers while the PC clipboard cannot be reached (its display does not open, or went away):
// the cause, in the words of the page's own notice, then what did not happen.
inline constexpr std::string_view kClipboardUnreachable =
    "Không truy cập được Clipboard PC: chưa copy được vào Clipboard";

inline bool clipboard_unreachable(const ActionContext& c) {
  return c.state.process->clipboard_reach() == records::ClipboardReach::unreachable;
}

// What the page is told when the clipboard refuses a write: the cause where the clipboard cannot be reached
// (it may have gone during the write), else the words the toasts use; the log keeps the system's text.
inline std::string not_copied(const ActionContext& c, const std::string& system_text) {
  logger()->warn("The clipboard refused a write: {}", base::log_text(system_text));
  if (clipboard_unreachable(c)) return std::string(kClipboardUnreachable);
  return "Chưa copy được vào Clipboard";
}

// Writes the clipboard with `write` (a blocking job) after marking `hash` as the program's own content, so
// the clipboard watcher does not send it back to the phones. A clipboard that cannot be reached is not
// tried. When the write fails, the mark it replaced comes back unless another write has marked its own
// content meanwhile: a later copy of this text by the user is then not taken for the program's own. The
// failure is the page's text (`not_copied`).
template <class F>
boost::asio::awaitable<std::expected<void, std::string>> write_marked(const ActionContext& c,
                                                                      const std::string& hash, F write) {
  if (clipboard_unreachable(c)) co_return std::unexpected(std::string(kClipboardUnreachable));
  std::optional<std::string> earlier = state::mark_own_clipboard_write(c.state, hash);
  auto written = co_await on_worker<void>(c, std::move(write));
  if (written) co_return written;
  state::unmark_own_clipboard_write(c.state, hash, std::move(earlier));
  co_return std::unexpected(not_copied(c, written.error()));
}

template <class T>
std::string to_json(const T& value) {
  std::string out;
  json::Writer w(out);
  json::write_value(w, value);
  return out;
}

}  // namespace hv::app::action_steps
