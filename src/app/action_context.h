#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lifetime.h"
#include "app/state_commands.h"
#include "platform/desktop_shell.h"
#include "platform/elevated_launcher.h"
#include "platform/file_revealer.h"
#include "usb/usb_bridge.h"

namespace hv::app {

// The system clipboard as the clipboard and file commands use it. Every call blocks (another program can
// hold the clipboard open): the commands run them on a blocking worker. Errors are the system's texts, which
// the commands log and tell the page in its own words.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;

  // Puts the text on the clipboard as the program's own write.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;
  // The same for a one-time code, marked so clipboard history and sharing do not keep it.
  virtual std::expected<void, std::string> write_one_time_code(std::string_view code) = 0;
  // Puts a picture given as the standard Base64 text of its encoded file on the clipboard.
  virtual std::expected<void, std::string> write_image_base64(std::string_view image) = 0;
  // Puts the files on the clipboard as a file list, as if copied in the file manager.
  virtual std::expected<void, std::string> set_files(const std::vector<std::string>& paths) = 0;
  // The files on the clipboard; empty when it holds none.
  virtual std::vector<std::string> read_files() = 0;
};

// The text recognised in a picture (the standard Base64 text of its encoded file), or the failure's text.
// Blocking.
using RunOcr = std::function<std::expected<std::string, std::string>(const std::string& image_base64)>;

// Offers the files and folders at these paths to the input target phone: the number of files offered, or
// the failure's text.
using SendFilesToPhone = std::function<boost::asio::awaitable<std::expected<std::uint64_t, std::string>>(
    std::vector<std::string>)>;

// What the clipboard, file and system commands reach besides the common context.
struct ActionContext : CommandContext {
  ActionContext() = default;
  explicit ActionContext(CommandContext common) : CommandContext(std::move(common)) {}

  ClipboardWriter* clipboard = nullptr;
  RunOcr run_ocr;
  SendFilesToPhone send_files_to_phone;
  // The drop-zone window: hidden when visible, else shown and focused.
  std::function<void()> toggle_dropzone;
  // Its pickers, and its exit when the program hands over to an elevated copy.
  platform::DesktopShell* shell = nullptr;
  usb::UsbBridge* usb_bridge = nullptr;
  const platform::FileRevealer* revealer = nullptr;
  const platform::ElevatedLauncher* launcher = nullptr;
  Lifetime* lifetime = nullptr;
};

}  // namespace hv::app
