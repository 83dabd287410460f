#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/action_context.h"

namespace hv::testing {

// A clipboard that records every write as "{kind}: {content}"; writes fail with `failure` while it is set,
// and `during_write` runs inside each write (to change things while it is under way).
class FakeClipboardWriter final : public app::ClipboardWriter {
 public:
  std::expected<void, std::string> write_text(std::string_view text) override { return write("text", text); }
  std::expected<void, std::string> write_one_time_code(std::string_view code) override {
    return write("code", code);
  }
  std::expected<void, std::string> write_image_base64(std::string_view image) override {
    return write("image", image);
  }
  std::expected<void, std::string> set_files(const std::vector<std::string>& paths) override {
    std::string joined;
    for (const std::string& p : paths) joined += (joined.empty() ? "" : "|") + p;
    return write("files", joined);
  }
  std::vector<std::string> read_files() override {
    std::lock_guard lock(mutex_);
    return files_on_clipboard;
  }

  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  std::optional<std::string> failure;
  std::function<void()> during_write;
  std::vector<std::string> files_on_clipboard;

 private:
  std::expected<void, std::string> write(std::string_view kind, std::string_view content) {
    if (during_write) during_write();
    std::lock_guard lock(mutex_);
    writes_.push_back(std::string(kind) + ": " + std::string(content));
    if (failure) return std::unexpected(*failure);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

}  // namespace hv::testing
