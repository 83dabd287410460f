#pragma once

// What every host does for the page in one of its windows, however the page's messages travel: the events
// it listens to, its requests handed to the program and answered, and the shell's own operations
// ("plugin:…") it may call.
//
//   "plugin:event|listen"    args {"event":"name"}              ok: a listener id (number)
//   "plugin:event|unlisten"  args {"event":"name","eventId":N}  ok: null
//   "plugin:window|hide", "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"
//                            args {}                            ok: null (the host acts on its window)
// Another "plugin:" operation is refused with the shell's text for a missing command.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_lines.h"
#include "host/sent_previews.h"
#include "platform/desktop_shell.h"

namespace hv::host {

// What the page sessions of one host share.
struct PageRules {
  // The program's side; set when the host runs, before any page is served.
  platform::ShellHooks* hooks = nullptr;
  // Nothing when the window may call the command; otherwise the refusal's text. Empty: nothing is refused.
  std::function<std::optional<std::string>(std::string_view window, std::string_view command)> refusal;
  // The sessions answer the shell's own operations; otherwise those go to the program like any command.
  bool shell_operations = true;
};

// The event of the state's snapshot.
inline constexpr std::string_view kStateEvent = "state-updated";

// Whether a newer payload of `event` makes a waiting older one needless: the state and its two narrower
// updates (transfers, input diagnostics), each of which the page adopts whole.
bool replaces_older(std::string_view event);

// One window's page. The host makes one per window it serves (or derives its window from it), hands it the
// page's messages on its own thread, and sends events only where `listens` says.
//
// What the page holds is not sent again: a snapshot (an event's payload or a command's answer) leaves out
// the clipboard pictures' previews this page load was sent already (host/sent_previews.h), except the
// answer to "get_app_state", the page's start, which goes whole. A state event waits while one of the
// state's events sent before is still on its way to the page; a newer one of the same name takes the
// waiting one's place (at the back: it goes after what was queued before it). What a snapshot leaves out is
// decided as it is handed to the host, in the order the page gets it, so a state that waited leaves out
// only what the page was sent before it.
class PageSession {
 public:
  PageSession(const PageRules& rules, std::string label) : rules_(rules), label_(std::move(label)) {}
  virtual ~PageSession() = default;
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const std::string& label() const { return label_; }
  void set_label(std::string label) { label_ = std::move(label); }

  // Whether the page holds a listener for `event`.
  bool listens(std::string_view event) const;

  // One message of the page: a request is answered; anything else is logged and left.
  void message(std::string_view text);
  // One request of the page.
  void request(RequestLine& request);

  // Sends one JSON text to the page, on the host's thread.
  virtual void send(std::string text) = 0;

  // One event for the page, on the host's thread; the host checked `listens` where it does. A state's
  // previews may come beside its text (platform::DesktopShell::emit_state); the page gets those it lacks.
  void event(std::string_view name, const std::shared_ptr<const std::string>& payload_json,
             std::shared_ptr<const platform::StatePreviews> previews = nullptr);
  // The answer to the page's request `id`, on the host's thread.
  void answer(std::uint64_t id, std::string_view value_json);

  // A new page was loaded in this window: it holds no preview, and nothing sent before is on its way to it.
  void page_loaded();

 protected:
  // Sends one of the state's events (see replaces_older); the host calls `state_taken` once the page has
  // taken it (or it went with the window), on the host's thread.
  virtual void send_state(std::string text) = 0;
  void state_taken();

  // The answer to the page's request `id`, which the program may give from any thread, once.
  virtual std::shared_ptr<platform::InvokeReply> reply(std::uint64_t id) = 0;
  // "plugin:window|hide", "plugin:window|start_dragging" or "plugin:window|internal_toggle_maximize" on
  // this page's window; the session answers it.
  virtual void window_operation(std::string_view command) = 0;

 private:
  void shell_operation(const RequestLine& request);
  void send_waiting();

  struct Waiting {
    std::string event;
    std::shared_ptr<const std::string> payload_json;
    std::shared_ptr<const platform::StatePreviews> previews;
  };

  const PageRules& rules_;
  std::string label_;
  std::map<std::uint64_t, std::string> listeners_;
  std::uint64_t next_listener_ = 1;
  SentPreviews previews_;
  std::set<std::uint64_t> whole_answers_;  // the ids of "get_app_state" requests not answered yet
  std::vector<Waiting> waiting_;           // at most one of each name, oldest first
  std::size_t states_on_their_way_ = 0;
};

}  // namespace hv::host
