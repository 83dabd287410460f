/*
 * Holds one clipboard content for the process behind a mutex. Every write, and clear, replaces the
 * whole content through replace, so text, image, files and the secret flag never mix, and each
 * change raises a sequence number. Readers take the lock too and get copies; read_text returns the
 * sequence with the text, so a caller can later clear only if nothing changed since.
 */
#include "platform_linux/memory_clipboard.h"

namespace hv::platform {

void MemoryClipboard::replace(Content content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  ++sequence_;
}

std::uint64_t MemoryClipboard::change_count() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::expected<void, std::string> MemoryClipboard::write_text(std::string_view text) {
  replace(Content{.text = std::string(text)});
  return {};
}

std::expected<void, std::string> MemoryClipboard::write_secret_text(std::string_view text) {
  replace(Content{.text = std::string(text), .secret = true});
  return {};
}

std::expected<void, std::string> MemoryClipboard::write_image(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba) {
  replace(Content{.image = ClipboardPictureRead{{}, width, height, {rgba.begin(), rgba.end()}}});
  return {};
}

std::expected<void, std::string> MemoryClipboard::write_files(
    const std::vector<std::filesystem::path>& paths) {
  Content content;
  for (const auto& path : paths) content.files.push_back(path.string());
  replace(std::move(content));
  return {};
}

std::expected<void, std::string> MemoryClipboard::clear() {
  replace(Content{});
  return {};
}

// The check and the clear run under one lock, so a write from another thread cannot slip between
// them and be lost; a mismatch leaves the content and the count as they are. Example: read_text
// gives sequence 3, a later write makes it 4, so clear_if_unchanged(3) returns false.
std::expected<bool, std::string> MemoryClipboard::clear_if_unchanged(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (sequence != sequence_) return false;
  content_ = Content{};
  ++sequence_;
  return true;
}

std::optional<ClipboardTextRead> MemoryClipboard::read_text() {
  std::lock_guard lock(mutex_);
  if (!content_.text) return std::nullopt;
  return ClipboardTextRead{*content_.text, sequence_};
}

std::optional<ClipboardPictureRead> MemoryClipboard::read_image() {
  std::lock_guard lock(mutex_);
  return content_.image;
}

bool MemoryClipboard::has_files() {
  std::lock_guard lock(mutex_);
  return !content_.files.empty();
}

std::vector<std::string> MemoryClipboard::read_files() {
  std::lock_guard lock(mutex_);
  return content_.files;
}

ClipboardPrivacy MemoryClipboard::read_privacy() {
  std::lock_guard lock(mutex_);
  ClipboardPrivacy privacy;
  privacy.exclude_from_monitor = content_.secret;
  return privacy;
}

}  // namespace hv::platform
