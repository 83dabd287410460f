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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_lines.h"
#include "host/sent_previews.h"
#include "host/window_outbox.h"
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
  // A window whose page lets more than this pile up unread is closed (host/window_outbox.h).
  std::size_t max_unread_bytes = SIZE_MAX;
  // How many batches may be on their way to a page at once (host/window_outbox.h).
  std::size_t batches_on_way = 1;
};

// How an event goes to a window: each payload, or only the newest of those waiting (the emitter's mark).
enum class Delivery { each, newest };

// One event for the windows' pages, made once by the shell (host/page_shell.h) and handed by the host to
// each of its windows in one walk (PageSession::take).
struct Emission {
  std::string name;
  std::string to;  // the only window it is for; empty: every window
  Delivery delivery = Delivery::each;
  // The event's line, shared by every window it goes to; none for a state whose pictures come beside it.
  WindowOutbox::Text line;
  // A state's text and its pictures (platform::DesktopShell::emit_state): each window's line is made from
  // them as it leaves the wait, with the pictures its page lacks.
  std::shared_ptr<const std::string> state;
  std::shared_ptr<const platform::StatePreviews> previews;
};

// One window's page. The host makes one per window it serves (or derives its window from it), hands it the
// page's messages and the events (`take`) on its own thread.
//
// A page load starts with no listener and holds nothing: the events it gets are those it listens to since
// (on a host that answers the shell's operations; on another every window takes every event), and a
// snapshot (an event's payload or a command's answer, "get_app_state" too) leaves out the clipboard
// pictures' previews this page load was sent already (host/sent_previews.h). Everything goes through the
// window's outbox (host/window_outbox.h): an event marked newest-wins waits there while one sent before is on
// its way, and is made into its text only as it leaves the wait, in the order the page gets it, so a state
// that waited leaves out only what the page was sent before it.
class PageSession {
 public:
  PageSession(const PageRules& rules, std::string label)
      : rules_(rules),
        label_(std::move(label)),
        outbox_(rules.max_unread_bytes, rules.batches_on_way,
                [this](std::vector<WindowOutbox::Text> batch) { write(std::move(batch)); }) {}
  virtual ~PageSession() = default;
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  const std::string& label() const { return label_; }
  void set_label(std::string label) { label_ = std::move(label); }

  // Whether the page holds a listener for `event`.
  bool listens(std::string_view event) const;
  // Whether the event goes to this window: its label, and a listener where the host keeps them.
  bool takes(const Emission& emission) const;

  // One message of the page: a request is answered; anything else is logged and left.
  void message(std::string_view text);
  // One request of the page.
  void request(RequestLine& request);

  // Sends one JSON text to the page, on the host's thread.
  void send(std::string text);

  // An event, on the host's thread: put into the outbox when the window `takes` it; a state's line is made
  // as it leaves the wait, with the pictures the page lacks.
  void take(const std::shared_ptr<const Emission>& emission);
  // The answer to the page's request `id`, on the host's thread.
  void answer(std::uint64_t id, std::string_view value_json);

  // A new page was loaded in this window: it holds no listener and no preview, and nothing sent before is on
  // its way to it.
  void page_loaded();

 protected:
  // Writes a batch of texts to the page, in order, keeping what it needs of them; the host calls `taken`
  // once the page has taken all of it, on the host's thread.
  virtual void write(std::vector<WindowOutbox::Text> batch) = 0;
  void taken() { outbox_.taken(); }
  // The page lets too much pile up unread (host/window_outbox.h): the host closes the window, or loads its
  // page again; until a new page load it is sent nothing.
  virtual void not_reading() {}
  // Answers and events produced meanwhile go in one batch at the release.
  void hold_output() { outbox_.hold(); }
  void release_output() { outbox_.release(); }

  // The answer to the page's request `id`, which the program may give from any thread, once.
  virtual std::shared_ptr<platform::InvokeReply> reply(std::uint64_t id) = 0;
  // "plugin:window|hide", "plugin:window|start_dragging" or "plugin:window|internal_toggle_maximize" on
  // this page's window; the session answers it.
  virtual void window_operation(std::string_view command) = 0;

 private:
  void shell_operation(const RequestLine& request);
  void put(WindowOutbox::Text text);

  const PageRules& rules_;
  std::string label_;
  std::map<std::uint64_t, std::string> listeners_;  // this page load's
  std::uint64_t next_listener_ = 1;                 // never given twice, so an old page's id matches nothing
  SentPreviews previews_;
  WindowOutbox outbox_;
};

}  // namespace hv::host
