#pragma once

// Minimal Linux stand-ins for what a phone asks of the PC. A headless Debian machine has no clipboard
// owner and may have no desktop: the clipboard is kept in this process, and links and notifications go to
// the desktop's own tools when they are installed.

#include <mutex>
#include <vector>

#include "platform/clipboard.h"
#include "platform/desktop_notifier.h"
#include "platform/process_runner.h"
#include "platform/url_opener.h"

namespace hv::platform {

class LinuxClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::optional<ClipboardTextRead> read_text() override;
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) override;
  std::expected<std::string, std::string> write_image(std::span<const std::uint8_t> encoded) override;
  std::expected<void, std::string> write_files(const std::vector<std::string>& paths) override;

  // The file list last put on the clipboard, while the clipboard still holds it.
  std::vector<std::string> files();

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
  std::vector<std::string> files_;
  std::uint64_t sequence_ = 0;
};

// Starts "xdg-open" with the address as its one argument: no shell ever sees it.
class LinuxUrlOpener final : public UrlOpener {
 public:
  explicit LinuxUrlOpener(const ProcessRunner& runner) : runner_(runner) {}
  void open(std::string_view url) override;

 private:
  const ProcessRunner& runner_;
};

}  // namespace hv::platform
