/*
 * Stands in for the platform clipboard, with one mutex over all of its state. Every write goes
 * through write(): it runs the hook without the lock, then bumps the change count and either
 * stores the new content with a record line or returns the set failure. Every read goes through
 * read(): it sleeps the set delay without the lock, then takes the content and the count together.
 * The test-side calls share the same mutex, so a test can act as another program while the code
 * under test writes on its own thread.
 */
#pragma once

// A clipboard double: records the program's writes and lets a test play the other programs, which copy
// texts, pictures and files, mark them private, fail writes and answer reads slowly.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.h"

namespace hv::testing {

class RecordingClipboard final : public platform::Clipboard {
 public:
  // One whole clipboard state. A write replaces all of it, so a text write leaves image and files
  // empty, and clear() stores a default Content.
  struct Content {
    std::optional<std::string> text{};
    bool secret = false;
    std::optional<platform::ClipboardPictureRead> image{};
    std::vector<std::string> files{};
    // Only copy() can set this, because the write methods always build Content with default
    // privacy.
    platform::ClipboardPrivacy privacy{};
  };

  // What another program copies: the content replaces ours and the count rises.
  void copy(Content content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
    // The count rises so the code under test can see a change it did not make, since
    // clear_if_unchanged compares against this count.
    ++sequence_;
  }
  void copy_text(std::string text) { copy(Content{.text = std::move(text)}); }

  // The next writes fail with this text (still counting a change, as a half-made write would).
  void fail_writes(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(error);
  }
  void slow_reads(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    read_delay_ = delay;
  }
  // Called inside every write, with no lock held (to observe what the writer sees meanwhile).
  void during_write(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    during_write_ = std::move(hook);
  }

  Content content() {
    std::lock_guard lock(mutex_);
    return content_;
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  std::uint64_t change_count() override {
    std::lock_guard lock(mutex_);
    return sequence_;
  }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return write("text " + std::string(text), Content{.text = std::string(text)});
  }
  std::expected<void, std::string> write_secret_text(std::string_view text) override {
    return write("secret " + std::string(text), Content{.text = std::string(text), .secret = true});
  }
  std::expected<void, std::string> write_image(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) override {
    return write(
        "image " + std::to_string(width) + "x" + std::to_string(height),
        Content{.image = platform::ClipboardPictureRead{{}, width, height, {rgba.begin(), rgba.end()}}});
  }
  std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>& paths) override {
    Content content;
    std::string record = "files";
    for (const auto& path : paths) {
      content.files.push_back(path.string());
      record += " " + path.string();
    }
    return write(record, std::move(content));
  }
  std::expected<void, std::string> clear() override { return write("clear", Content{}); }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) override {
    {
      std::lock_guard lock(mutex_);
      // The check and the write take the lock separately. On a mismatch nothing is written or
      // recorded, and false is returned.
      if (sequence != sequence_) return false;
    }
    auto done = write("clear", Content{});
    if (!done) return std::unexpected(done.error());
    return true;
  }

  std::optional<platform::ClipboardTextRead> read_text() override {
    const auto content = read();
    if (!content.first.text) return std::nullopt;
    // The paired sequence is the count at read time, e.g. 1 before any write and 2 after the
    // first.
    return platform::ClipboardTextRead{*content.first.text, content.second};
  }
  std::optional<platform::ClipboardPictureRead> read_image() override { return read().first.image; }
  bool has_files() override { return !read().first.files.empty(); }
  std::vector<std::string> read_files() override { return read().first.files; }
  platform::ClipboardPrivacy read_privacy() override {
    auto content = read().first;
    auto privacy = content.privacy;
    // A secret write carries no privacy flags of its own, so it is reported as excluded from
    // monitoring here.
    if (content.secret) privacy.exclude_from_monitor = true;
    return privacy;
  }

 private:
  std::expected<void, std::string> write(std::string record, Content content) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = during_write_;
    }
    // The hook runs before the count moves, so a reader during the hook still sees the old content
    // and count.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    ++sequence_;
    // A refused write leaves both content and writes() as they were.
    if (fail_) return std::unexpected(*fail_);
    writes_.push_back(std::move(record));
    content_ = std::move(content);
    return {};
  }
  std::pair<Content, std::uint64_t> read() {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mutex_);
      delay = read_delay_;
    }
    // The sleep happens outside the lock so writes and test calls are not held up. The snapshot is
    // taken after the delay and includes writes made meanwhile.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex_);
    return {content_, sequence_};
  }

  std::mutex mutex_;
  Content content_;
  // The count starts at 1, so a sequence of 0 never matches it in clear_if_unchanged.
  std::uint64_t sequence_ = 1;
  std::vector<std::string> writes_;
  std::optional<std::string> fail_;
  std::chrono::milliseconds read_delay_{0};
  std::function<void()> during_write_;
};

}  // namespace hv::testing
