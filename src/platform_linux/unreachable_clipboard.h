#pragma once

#include <string>
#include <utility>

#include "platform/clipboard.h"

namespace hv::platform {

// The clipboard of a desktop whose clipboard cannot be reached (its display does not open, is no X11
// display, or cannot report owner changes): every write and clear fails with the reason, nothing is read and
// nothing ever changes, so no caller takes a write for done.
class UnreachableClipboard final : public Clipboard {
 public:
  explicit UnreachableClipboard(std::string reason)
      : error_("The PC clipboard cannot be reached: " + std::move(reason)) {}

  std::uint64_t change_count() override { return 0; }
  std::expected<void, std::string> write_text(std::string_view) override { return refused(); }
  std::expected<void, std::string> write_secret_text(std::string_view) override { return refused(); }
  std::expected<void, std::string> write_image(std::uint32_t, std::uint32_t,
                                               std::span<const std::uint8_t>) override {
    return refused();
  }
  std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>&) override {
    return refused();
  }
  std::expected<void, std::string> clear() override { return refused(); }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t) override {
    return std::unexpected(error_);
  }
  std::optional<ClipboardTextRead> read_text() override { return std::nullopt; }
  std::optional<ClipboardPictureRead> read_image() override { return std::nullopt; }
  bool has_files() override { return false; }
  std::vector<std::string> read_files() override { return {}; }
  ClipboardPrivacy read_privacy() override { return {}; }

  // The text every write fails with.
  const std::string& error() const { return error_; }

 private:
  std::expected<void, std::string> refused() const { return std::unexpected(error_); }

  std::string error_;
};

}  // namespace hv::platform
