#pragma once

#include <atomic>

#include "platform/clipboard.h"

namespace hv::platform {

// A clipboard that starts as one backend and can be switched once to another, from any thread: the desktop
// host's X11 clipboard can only be set up once its GTK loop runs, after the program has started.
class SwitchableClipboard final : public Clipboard {
 public:
  explicit SwitchableClipboard(Clipboard& first) : current_(&first) {}
  void use(Clipboard& backend) { current_.store(&backend, std::memory_order_release); }

  std::uint64_t change_count() override { return get().change_count(); }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return get().write_text(text);
  }
  std::expected<void, std::string> write_secret_text(std::string_view text) override {
    return get().write_secret_text(text);
  }
  std::expected<void, std::string> write_image(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) override {
    return get().write_image(width, height, rgba);
  }
  std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>& paths) override {
    return get().write_files(paths);
  }
  std::expected<void, std::string> clear() override { return get().clear(); }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) override {
    return get().clear_if_unchanged(sequence);
  }
  std::optional<ClipboardTextRead> read_text() override { return get().read_text(); }
  std::optional<ClipboardPictureRead> read_image() override { return get().read_image(); }
  bool has_files() override { return get().has_files(); }
  std::vector<std::string> read_files() override { return get().read_files(); }
  ClipboardPrivacy read_privacy() override { return get().read_privacy(); }

 private:
  Clipboard& get() { return *current_.load(std::memory_order_acquire); }
  std::atomic<Clipboard*> current_;
};

}  // namespace hv::platform
