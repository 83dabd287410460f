#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace hv::testing {

// When set, sleeps a random 0..max per call, so calls that overlap on several threads finish out of order.
class Jitter {
 public:
  void set(std::chrono::microseconds max) { max_us_ = max.count(); }
  void operator()() const {
    const std::int64_t max = max_us_;
    if (max == 0) return;
    thread_local std::minstd_rand random(std::random_device{}());
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, max)(random)));
  }

 private:
  std::atomic<std::int64_t> max_us_{0};
};

// A clipboard in memory that keeps every write; safe to call from many threads.
class RecordingClipboard final : public platform::Clipboard {
 public:
  std::expected<void, std::string> write_text(std::string_view text) override {
    jitter();
    std::lock_guard lock(mutex);
    written.push_back("text " + std::string(text));
    this->text = std::string(text);
    ++sequence;
    writes.emplace_back(text);
    return {};
  }
  std::optional<platform::ClipboardTextRead> read_text() override {
    std::lock_guard lock(mutex);
    if (!text) return std::nullopt;
    platform::ClipboardTextRead read{*text, sequence};
    if (copy_after_read) ++sequence;
    return read;
  }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t seen) override {
    std::lock_guard lock(mutex);
    if (seen != sequence) return false;
    text.reset();
    ++clears;
    return true;
  }
  std::expected<std::string, std::string> write_image(std::span<const std::uint8_t> encoded) override {
    jitter();
    std::lock_guard lock(mutex);
    ++images;
    written.push_back("image " + std::to_string(encoded.size()));
    return "preview:" + std::to_string(encoded.size());
  }
  std::expected<void, std::string> write_files(const std::vector<std::string>& paths) override {
    std::lock_guard lock(mutex);
    file_lists.push_back(paths);
    return {};
  }
  std::mutex mutex;
  std::optional<std::string> text;
  std::uint64_t sequence = 0;
  std::vector<std::string> writes;
  std::vector<std::string> written;  // texts and pictures, in the order they were written
  int clears = 0;
  int images = 0;
  std::vector<std::vector<std::string>> file_lists;  // every file list written, in order
  bool copy_after_read = false;
  Jitter jitter;
};

}  // namespace hv::testing
