#pragma once

#include <mutex>
#include <vector>

#include "platform/clipboard.h"

namespace hv::platform {

// The clipboard kept inside this process: what the program writes, of every kind, until it writes again.
// Serves when no display can be opened; nothing else sees it.
class MemoryClipboard final : public Clipboard {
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

}  // namespace hv::platform
