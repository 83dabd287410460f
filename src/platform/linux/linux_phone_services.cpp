/*
 * Keeps a clipboard inside the process: each write or clear replaces the whole content under one
 * mutex and bumps a change sequence. Links are opened by starting xdg-open through the process
 * runner.
 */
#include "platform/linux/linux_phone_services.h"

namespace hv::platform {

void LinuxClipboard::replace(Content content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  // Each replacement counts, even one with identical content, so a sequence taken from read_text
  // no longer matches after any write.
  ++sequence_;
}

std::uint64_t LinuxClipboard::change_count() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::expected<void, std::string> LinuxClipboard::write_text(std::string_view text) {
  replace(Content{.text = std::string(text)});
  return {};
}

std::expected<void, std::string> LinuxClipboard::write_secret_text(std::string_view text) {
  replace(Content{.text = std::string(text), .secret = true});
  return {};
}

std::expected<void, std::string> LinuxClipboard::write_image(std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t> rgba) {
  // Writing an image drops any text, files or secret flag held before, since every write replaces
  // the whole content.
  replace(Content{.image = ClipboardPictureRead{{}, width, height, {rgba.begin(), rgba.end()}}});
  return {};
}

std::expected<void, std::string> LinuxClipboard::write_files(
    const std::vector<std::filesystem::path>& paths) {
  Content content;
  for (const auto& path : paths) content.files.push_back(path.string());
  replace(std::move(content));
  return {};
}

std::expected<void, std::string> LinuxClipboard::clear() {
  replace(Content{});
  return {};
}

// The check and the clear share one lock, so no write slips in between: with sequence 5 from
// read_text and a write since (sequence 6), nothing is cleared and false comes back.
std::expected<bool, std::string> LinuxClipboard::clear_if_unchanged(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (sequence != sequence_) return false;
  content_ = Content{};
  ++sequence_;
  return true;
}

std::optional<ClipboardTextRead> LinuxClipboard::read_text() {
  std::lock_guard lock(mutex_);
  if (!content_.text) return std::nullopt;
  return ClipboardTextRead{*content_.text, sequence_};
}

std::optional<ClipboardPictureRead> LinuxClipboard::read_image() {
  std::lock_guard lock(mutex_);
  return content_.image;
}

bool LinuxClipboard::has_files() {
  std::lock_guard lock(mutex_);
  return !content_.files.empty();
}

std::vector<std::string> LinuxClipboard::read_files() {
  std::lock_guard lock(mutex_);
  return content_.files;
}

ClipboardPrivacy LinuxClipboard::read_privacy() {
  std::lock_guard lock(mutex_);
  ClipboardPrivacy privacy;
  // Only write_secret_text sets this flag, and any later write resets it.
  privacy.exclude_from_monitor = content_.secret;
  return privacy;
}

void LinuxUrlOpener::open(std::string_view url) {
  ProcessRequest request;
  request.program = "xdg-open";
  // The address is the only argument and no shell runs; the run's result is discarded, so a failed
  // start goes unreported.
  request.arguments = {std::string(url)};
  (void)runner_.run(request);
}

}  // namespace hv::platform
