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

// The clipboard kept inside this process: what the program writes, of every kind, until it writes again.
// Serves when no display can be opened; nothing else sees it.
class LinuxClipboard final : public Clipboard {
 public:
  std::uint64_t change_count() override;
  std::expected<void, std::string> write_text(std::string_view text) override;
  std::expected<void, std::string> write_secret_text(std::string_view text) override;
  std::expected<void, std::string> write_image(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) override;
  std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>& paths) override;
  std::expected<void, std::string> clear() override;
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) override;
  std::optional<ClipboardTextRead> read_text() override;
  std::optional<ClipboardPictureRead> read_image() override;
  bool has_files() override;
  std::vector<std::string> read_files() override;
  ClipboardPrivacy read_privacy() override;

 private:
  struct Content {
    std::optional<std::string> text{};
    bool secret = false;
    std::optional<ClipboardPictureRead> image{};
    std::vector<std::string> files{};
  };
  // Replaces the content and counts the change.
  void replace(Content content);

  std::mutex mutex_;
  Content content_;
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
