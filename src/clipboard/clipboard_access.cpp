/*
 * Wraps a clipboard backend so that every write follows one protocol. A write holds
 * CLIPBOARD_LOCK, raises CLIPBOARD_WRITE_IN_PROGRESS while it runs, and afterwards records the
 * backend's change count in OWN_WRITE_SEQUENCE, which own_write_sequence reports once any write
 * has happened. Reads go straight to the backend without the lock. Picture writes decode their
 * Base64 with decode_picture_base64 before taking the lock, so a picture that does not decode
 * never reaches the clipboard. Two free functions fold the backend's privacy marks into a single
 * sensitive flag.
 */
#include "clipboard/clipboard_access.h"

#include <filesystem>

#include "clipboard/picture_codec.h"

namespace hv::clipboard {

// Returns whatever the write returns. The stamp's destructor runs after write() has produced that
// value, so the recorded count includes this write's own change.
template <class Write>
auto ClipboardAccess::write_protocol(Write write) -> decltype(write()) {
  std::lock_guard lock(CLIPBOARD_LOCK);
  CLIPBOARD_WRITE_IN_PROGRESS.store(true);
  // The stamp is declared after the lock and so is destroyed first: the count and the flag are
  // updated while the lock is still held.
  struct Stamp {
    ClipboardAccess& self;
    // Runs even when the write throws, so a partly made write is still recognised as ours.
    ~Stamp() {
      std::uint64_t count = 0;
      try {
        count = self.backend_.change_count();
      } catch (...) {
        // When the count cannot be read, the previous sequence is kept, but it is still marked as
        // set.
        count = self.OWN_WRITE_SEQUENCE.load();
      }
      self.OWN_WRITE_SEQUENCE.store(count);
      self.own_write_sequence_set_.store(true);
      self.CLIPBOARD_WRITE_IN_PROGRESS.store(false);
    }
  } stamp{*this};
  return write();
}

std::expected<void, std::string> ClipboardAccess::write_clipboard_text(std::string_view text) {
  return write_protocol([&] { return backend_.write_text(text); });
}

std::expected<void, std::string> ClipboardAccess::write_secret_clipboard_text(std::string_view text) {
  return write_protocol([&] { return backend_.write_secret_text(text); });
}

std::expected<void, std::string> ClipboardAccess::clear_clipboard() {
  return write_protocol([&] { return backend_.clear(); });
}

std::expected<bool, std::string> ClipboardAccess::clear_clipboard_if_unchanged(std::uint64_t sequence) {
  // Stamped like any other write, whatever the backend answers.
  return write_protocol([&] { return backend_.clear_if_unchanged(sequence); });
}

std::expected<void, std::string> ClipboardAccess::write_clipboard_image_base64(std::string_view base64) {
  auto picture = decode_picture_base64(base64);
  if (!picture) return std::unexpected(std::move(picture.error().message));
  return write_protocol(
      [&] { return backend_.write_image(picture->width, picture->height, picture->pixels); });
}

// Returns what the history should keep: the preview from make_image_preview, or the Base64 text as
// given when it does not decode or no preview can be made.
std::string ClipboardAccess::put_phone_image_on_clipboard(std::string_view base64) {
  auto picture = decode_picture_base64(base64);
  if (!picture) return std::string(base64);
  auto preview = make_image_preview(*picture);
  // A failed write still leaves the preview for the history.
  (void)write_protocol(
      [&] { return backend_.write_image(picture->width, picture->height, picture->pixels); });
  if (!preview) return std::string(base64);
  return std::move(*preview);
}

std::expected<void, std::string> ClipboardAccess::set_clipboard_files(const std::vector<std::string>& paths) {
  // An empty list succeeds without touching the clipboard, so no stamp is taken.
  if (paths.empty()) return {};
  std::vector<std::filesystem::path> files(paths.begin(), paths.end());
  return write_protocol([&] { return backend_.write_files(files); });
}

// Drops the count that read_text returns with the text; a failed read becomes an empty optional.
std::optional<std::string> ClipboardAccess::read_clipboard_text() {
  auto read = backend_.read_text();
  if (!read) return std::nullopt;
  return std::move(read->text);
}

std::optional<platform::ClipboardTextRead> ClipboardAccess::read_clipboard_text_with_count() {
  return backend_.read_text();
}

std::optional<platform::ClipboardPictureRead> ClipboardAccess::read_clipboard_picture() {
  return backend_.read_image();
}

std::vector<std::string> ClipboardAccess::read_clipboard_files() {
  return backend_.read_files();
}

bool ClipboardAccess::clipboard_has_files() {
  return backend_.has_files();
}

bool ClipboardAccess::clipboard_marked_sensitive() {
  return marked_sensitive(backend_.read_privacy());
}

std::uint64_t ClipboardAccess::change_count() {
  return backend_.change_count();
}

// The flag is checked first, so a real write whose count is zero is still told apart from no write
// at all.
std::optional<std::uint64_t> ClipboardAccess::own_write_sequence() const {
  if (!own_write_sequence_set_.load()) return std::nullopt;
  return OWN_WRITE_SEQUENCE.load();
}

bool privacy_flag_blocks(platform::PrivacyFlag flag) {
  // Only forbids and unreadable block; every other flag value lets the text through.
  return flag == platform::PrivacyFlag::forbids || flag == platform::PrivacyFlag::unreadable;
}

bool marked_sensitive(const platform::ClipboardPrivacy& privacy) {
  // Any one of the four marks is enough to count as sensitive.
  return privacy.exclude_from_monitor || privacy.viewer_ignore ||
         privacy_flag_blocks(privacy.include_in_history) || privacy_flag_blocks(privacy.upload_to_cloud);
}

}  // namespace hv::clipboard
