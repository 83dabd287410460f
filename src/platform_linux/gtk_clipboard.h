#pragma once

// The X11 clipboard through GTK 3. GTK is single-threaded: every call here is handed to the GTK thread
// (the thread that runs the given main context's loop) and waited for; none may be made from that thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard.h"

typedef struct _GMainContext GMainContext;

namespace hv::platform {

struct GtkClipboardSettings {
  // A read that gets no answer within this is a busy clipboard (its owner may hang).
  std::chrono::milliseconds read_limit{1000};
};

class GtkClipboardBackend final : public Clipboard {
 public:
  // The clipboard of GTK's default display, used on the thread that runs `context`'s loop (GTK set up
  // there). Made on that thread itself (which holds the context, its loop not yet running) or from another
  // while the loop runs. Why it cannot be made when there is no X11 display, or the display cannot report
  // owner changes (a count would then be a guess).
  static std::expected<std::unique_ptr<GtkClipboardBackend>, std::string> create(
      GMainContext* context, GtkClipboardSettings settings = {});
  ~GtkClipboardBackend() override;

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
  // When GDK's display goes away: every write fails from then on, nothing is read, and nothing waits for
  // GTK's thread, which never runs GTK's work again.
  void when_unreachable(std::function<void(std::string error)> lost) override;

  struct State;

 private:
  GtkClipboardBackend(GMainContext* context, GtkClipboardSettings settings, std::shared_ptr<State> state);

  GMainContext* context_;
  GtkClipboardSettings settings_;
  std::shared_ptr<State> state_;
};

// GTK on a thread of its own with its main loop, for a host that does not run GTK itself. None when GTK
// cannot open a display. Once that display went away the thread never comes back to its loop; it is left to
// the process's end.
class GtkThread {
 public:
  static std::unique_ptr<GtkThread> start();
  ~GtkThread();
  GMainContext* context() const;

  struct Loop;

 private:
  explicit GtkThread(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

}  // namespace hv::platform
