#pragma once

// The shell as a page in a browser on this machine: a loopback HTTP server (127.0.0.1, a port of the
// system's choosing) that serves the program's embedded page, and a WebSocket per window.
//
// The page's address is "http://127.0.0.1:<port>/index.html#token=<hex>", written with nothing else to an
// owner-only file; the token is 32 random bytes per run and never logged. A browser never sends the fragment,
// so the page's bridge presents the token itself when it opens its window connection:
//
//   ws://127.0.0.1:<port>/ipc?window=<label>&token=<hex>     label "main", or "dropzone" for mode=dropzone
//
// That upgrade also needs the Host field "127.0.0.1:<port>" and the Origin field "http://127.0.0.1:<port>",
// exactly; every refusal is a bare 403, except an upgrade with our Host and Origin that lacks the run's token
// (a page opened at an address without its key): it is accepted and closed at once with code 4401, which
// the page reads and explains. Each text message is one JSON object, as on the headless host's socket:
//
//   page → host   {"id":N,"cmd":"name","args":{...}}
//   host → page   {"id":N,"ok":VALUE} or {"id":N,"err":"text"}   (in the order the commands finish)
//                 {"event":"name","payload":VALUE}               (only events the window listens to)
//
// The shell's own operations ("plugin:…", see page_session.h) the page calls the same way; of the window
// operations a hide changes the window's record, and the others have no window to act on. An operation the
// capability does not list is refused with its text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/windowless_shell.h"
#include "platform/desktop_shell.h"
#include "platform/private_files.h"

namespace hv::host {

// What the host serves and lets the pages do; the program fills it from its application context.
struct BrowserPage {
  // The path keys served ("/index.html", "/assets/…").
  std::vector<std::string> keys;
  // The decoded bytes of a file by its key; nothing for an unknown key.
  std::function<std::optional<std::string>(std::string_view key)> file;
  // The content security policy sent with a file, given the host's own sources for the IPC.
  std::function<std::string(std::string_view key, std::string_view ipc_sources)> policy;
  // Nothing when the window may call the command; otherwise the refusal's text.
  std::function<std::optional<std::string>(std::string_view window, std::string_view command)> refusal;
};

struct BrowserHostSettings {
  // The owner-only file that receives the page's address (with its token).
  std::filesystem::path address_file;
  std::shared_ptr<const platform::PrivateFiles> files;
  // 0: a port of the system's choosing.
  std::uint16_t port = 0;
  // A longer message closes its window.
  std::size_t max_message_bytes = 16 * 1024 * 1024;
  // A window that lets this much output pile up unread is closed.
  std::size_t max_pending_bytes = 64 * 1024 * 1024;
  LoopSettings loop{};
};

// A window is a record per label, made by the core or by a page connecting, gone with its last page.
class BrowserHost final : public WindowlessShell {
 public:
  // Binds 127.0.0.1, draws the run's token and writes the page's address before anything is served.
  static std::expected<std::unique_ptr<BrowserHost>, std::string> create(BrowserHostSettings settings,
                                                                         BrowserPage page);
  ~BrowserHost() override;

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit BrowserHost(std::unique_ptr<Impl> impl);
  void serve() override;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hv::host
