#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard.h"

namespace hv::clipboard {

// Everything the program does with the clipboard. Made once by the program around the system's clipboard
// and shared; tests make their own around a double.
//
// Every write follows one protocol: CLIPBOARD_LOCK is held for all of it, CLIPBOARD_WRITE_IN_PROGRESS is
// set while it runs, and afterwards, whether or not the write succeeded, OWN_WRITE_SEQUENCE takes the
// clipboard's change count, so the watcher neither reads a half-made write nor sends our own writes back to
// the phones. Reads take no lock. Every call blocks: run it on a blocking worker.
class ClipboardAccess {
 public:
  explicit ClipboardAccess(platform::Clipboard& backend) : backend_(backend) {}
  ClipboardAccess(const ClipboardAccess&) = delete;
  ClipboardAccess& operator=(const ClipboardAccess&) = delete;

  std::expected<void, std::string> write_clipboard_text(std::string_view text);
  // A text that must stay out of clipboard managers' history (a one-time code).
  std::expected<void, std::string> write_secret_clipboard_text(std::string_view text);
  std::expected<void, std::string> clear_clipboard();
  // Empties the clipboard only while its change count is still `sequence`; true when it was emptied.
  std::expected<bool, std::string> clear_clipboard_if_unchanged(std::uint64_t sequence);
  // Base64 of an encoded picture; the error is the decoder's, and then nothing is locked or written.
  std::expected<void, std::string> write_clipboard_image_base64(std::string_view base64);
  // A phone's picture: written to the clipboard, answering its preview; the given text itself when the
  // text or the picture cannot be read (nothing written then) or no preview can be made.
  std::string put_phone_image_on_clipboard(std::string_view base64);
  // An empty list succeeds at once without a write.
  std::expected<void, std::string> set_clipboard_files(const std::vector<std::string>& paths);

  std::optional<std::string> read_clipboard_text();
  std::optional<platform::ClipboardTextRead> read_clipboard_text_with_count();
  std::optional<platform::ClipboardPictureRead> read_clipboard_picture();
  std::vector<std::string> read_clipboard_files();
  bool clipboard_has_files();
  // Whether the content's owner marked it private: the four marks, in their order of precedence.
  bool clipboard_marked_sensitive();

  std::uint64_t change_count();
  bool write_in_progress() const { return CLIPBOARD_WRITE_IN_PROGRESS.load(); }
  // The change count right after the program's latest write; none before its first.
  std::optional<std::uint64_t> own_write_sequence() const;

 private:
  template <class Write>
  auto write_protocol(Write write) -> decltype(write());

  platform::Clipboard& backend_;
  std::mutex CLIPBOARD_LOCK;
  std::atomic<bool> CLIPBOARD_WRITE_IN_PROGRESS{false};
  std::atomic<std::uint64_t> OWN_WRITE_SEQUENCE{0};
  std::atomic<bool> own_write_sequence_set_{false};
};

// The answer of one privacy flag that holds a 32-bit value: private when it is present with 0 or unreadable.
bool privacy_flag_blocks(platform::PrivacyFlag flag);

// The four marks in their order of precedence.
bool marked_sensitive(const platform::ClipboardPrivacy& privacy);

}  // namespace hv::clipboard
