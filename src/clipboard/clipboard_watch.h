#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/clipboard_access.h"
#include "state/app_state.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::clipboard {

struct ClipboardWatchSettings {
  std::chrono::milliseconds period{300};
  // Larger texts and pictures are neither hashed, kept nor sent: a huge copy must not flood the phones.
  std::size_t max_text_bytes = 2'097'152;
  std::size_t max_png_bytes = 10'485'760;
};

struct TextCapture {
  std::string text;
  std::string hash;
};

struct ImageCapture {
  std::string base64_png;
  std::string preview;
  std::string hash;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Nothing to take (private, oversized, empty, unreadable), a text, or a picture.
using ClipboardCapture = std::variant<std::monostate, TextCapture, ImageCapture>;

// Reads what another program put on the clipboard: nothing when it is marked private; its text when it
// has one within the cap (a longer one gives nothing, and the picture is not tried); else its picture as
// PNG within the cap. Blocking.
ClipboardCapture clipboard_watch_step(ClipboardAccess& access, const ClipboardWatchSettings& settings = {});

// What the watcher remembers between ticks and what it does at each. Blocking: run on a blocking worker.
class ClipboardWatch {
 public:
  ClipboardWatch(state::AppState state, ClipboardAccess& access, ClipboardWatchSettings settings = {});

  // Notes the change count and publishes the files already on the clipboard.
  void start();

  // Looks at the clipboard once: publishes a changed file list, then takes a copied text or picture into
  // the history and sends it to every phone, unless it is ours, a repeat, or sync is off.
  void tick();

 private:
  void take(ClipboardCapture capture);

  state::AppState state_;
  ClipboardAccess& access_;
  ClipboardWatchSettings settings_;
  std::uint64_t last_sequence_ = 0;
  std::optional<std::string> last_hash_;
  std::vector<std::string> last_files_;
};

// The watcher: started once, runs until its executor stops. A tick at once and then every period (missed
// ticks skipped); each tick runs on `blocking_pool` and is awaited, so one read at a time.
boost::asio::awaitable<void> clipboard_watch_task(state::AppState state, ClipboardAccess& access,
                                                  boost::asio::thread_pool& blocking_pool,
                                                  ClipboardWatchSettings settings = {});

}  // namespace hv::clipboard
