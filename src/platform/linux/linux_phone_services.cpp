#include "platform/linux/linux_phone_services.h"

namespace hv::platform {

std::expected<void, std::string> LinuxClipboard::write_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_ = std::string(text);
  files_.clear();
  ++sequence_;
  return {};
}

std::optional<ClipboardTextRead> LinuxClipboard::read_text() {
  std::lock_guard lock(mutex_);
  if (!text_) return std::nullopt;
  return ClipboardTextRead{*text_, sequence_};
}

std::expected<bool, std::string> LinuxClipboard::clear_if_unchanged(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  if (sequence != sequence_) return false;
  text_.reset();
  files_.clear();
  ++sequence_;
  return true;
}

std::expected<std::string, std::string> LinuxClipboard::write_image(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("Pictures on the clipboard are not supported on this platform"));
}

std::expected<void, std::string> LinuxClipboard::write_files(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::lock_guard lock(mutex_);
  files_ = paths;
  text_.reset();  // the clipboard holds one kind of content at a time
  ++sequence_;
  return {};
}

std::vector<std::string> LinuxClipboard::files() {
  std::lock_guard lock(mutex_);
  return files_;
}

void LinuxUrlOpener::open(std::string_view url) {
  ProcessRequest request;
  request.program = "xdg-open";
  request.arguments = {std::string(url)};
  (void)runner_.run(request);
}

}  // namespace hv::platform
