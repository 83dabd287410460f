// The desktop module (halvorantis-desktop.so): the desktop session's implementations behind the one function
// the program looks up.
#include <glib.h>

#include "platform_linux/desktop_session.h"
#include "platform_linux/gtk/gtk_host.h"
#include "platform_linux/gtk_clipboard.h"
#include "platform_linux/libnotify_notifier.h"
#include "platform_linux/x11_input_hooks.h"
#include "platform_linux/x11_input_synthesizer.h"
#include "platform_linux/x11_screen_info.h"
#include "platform_linux/xkb_keyboard_layout.h"

namespace hv::platform {

namespace {

// The clipboard with the GTK thread it runs on.
class ThreadedClipboard final : public Clipboard {
 public:
  // Takes ownership of a started GTK thread and a clipboard that was built on that thread's
  // context.
  ThreadedClipboard(std::unique_ptr<GtkThread> thread, std::unique_ptr<Clipboard> clipboard)
      : thread_(std::move(thread)), clipboard_(std::move(clipboard)) {}

  // Each method forwards unchanged to the wrapped clipboard; the wrapper's job is to keep the
  // thread alive for as long as the clipboard exists.
  std::uint64_t change_count() override { return clipboard_->change_count(); }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return clipboard_->write_text(text);
  }
  std::expected<void, std::string> write_secret_text(std::string_view text) override {
    return clipboard_->write_secret_text(text);
  }
  std::expected<void, std::string> write_image(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba) override {
    return clipboard_->write_image(width, height, rgba);
  }
  std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>& paths) override {
    return clipboard_->write_files(paths);
  }
  std::expected<void, std::string> clear() override { return clipboard_->clear(); }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) override {
    return clipboard_->clear_if_unchanged(sequence);
  }
  std::optional<ClipboardTextRead> read_text() override { return clipboard_->read_text(); }
  std::optional<ClipboardPictureRead> read_image() override { return clipboard_->read_image(); }
  bool has_files() override { return clipboard_->has_files(); }
  std::vector<std::string> read_files() override { return clipboard_->read_files(); }
  ClipboardPrivacy read_privacy() override { return clipboard_->read_privacy(); }
  void when_unreachable(std::function<void(std::string error)> lost) override {
    clipboard_->when_unreachable(std::move(lost));
  }

 private:
  // In this order, so the clipboard goes before its thread.
  std::unique_ptr<GtkThread> thread_;
  // C++ destroys members in reverse order of declaration, so declaring this above thread_ would
  // leave the clipboard running on a thread that is already gone.
  std::unique_ptr<Clipboard> clipboard_;
};

// Each call builds a new object and hands over its ownership; the session itself holds no state.
class GtkDesktopSession final : public DesktopSession {
 public:
  // open_gtk_display does its setup once per process behind a function-local static, so a later
  // call returns the first result and its own `gone` is never used.
  bool open_display(DisplayGone gone) override { return open_gtk_display(std::move(gone)); }

  std::expected<std::unique_ptr<DesktopShell>, std::string> make_host(GtkHostSettings settings,
                                                                      DesktopPage page) override {
    // Any failure to open the display or bind the host socket is passed up as the error text; on
    // success the host is upcast to a DesktopShell.
    auto host = GtkHost::create(std::move(settings), std::move(page));
    if (!host) return std::unexpected(std::move(host.error()));
    return std::unique_ptr<DesktopShell>(std::move(*host));
  }

  std::expected<std::unique_ptr<Clipboard>, std::string> host_loop_clipboard() override {
    // Bound to the default context, which open_gtk_display acquires for its own thread, so this
    // clipboard's work waits until that thread's loop runs.
    auto clipboard = GtkClipboardBackend::create(g_main_context_default());
    if (!clipboard) return std::unexpected(std::move(clipboard.error()));
    return std::unique_ptr<Clipboard>(std::move(*clipboard));
  }

  std::expected<std::unique_ptr<Clipboard>, std::string> own_thread_clipboard() override {
    auto thread = GtkThread::start();
    // The thread's start reports no reason, so the error is this fixed text.
    if (!thread) return std::unexpected(std::string("cannot open the display"));
    auto clipboard = GtkClipboardBackend::create(thread->context());
    if (!clipboard) return std::unexpected(std::move(clipboard.error()));
    // If creating the clipboard fails, the early return destroys the thread again.
    return std::make_unique<ThreadedClipboard>(std::move(thread), std::move(*clipboard));
  }

  std::unique_ptr<DesktopNotifier> notifier() override { return std::make_unique<LibnotifyNotifier>(); }
  std::unique_ptr<InputSynthesizer> synthesizer() override { return std::make_unique<X11InputSynthesizer>(); }
  std::shared_ptr<ScreenInfo> screen() override { return X11ScreenInfo::open(); }

  InputDevices input() override {
    // Shared by both results, so the input hooks and the caller read the same layout object.
    auto keyboard = std::make_shared<XkbKeyboardLayout>();
    return {keyboard, std::make_shared<X11InputHooks>(keyboard)};
  }
};

}  // namespace

}  // namespace hv::platform

// Exported with C linkage and default visibility so a lookup by this plain name finds it in the
// module.
extern "C" __attribute__((visibility("default"))) hv::platform::DesktopSession*
halvorantis_desktop_session() {
  // Created on the first call, never deleted; every call returns the same session.
  static auto* session = new hv::platform::GtkDesktopSession();
  return session;
}
