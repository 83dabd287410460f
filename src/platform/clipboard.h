#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::platform {

// The text on the clipboard and the clipboard's change count when it was read.
struct ClipboardTextRead {
  std::string text;
  std::uint64_t sequence = 0;
};

// A picture read from the clipboard: either the encoded bytes another program offers (PNG, or another
// format the picture reader knows) or 8-bit RGBA pixels, rows top to bottom.
struct ClipboardPictureRead {
  std::vector<std::uint8_t> encoded{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba{};
};

// A mark that holds a 32-bit value: absent, present with a value other than 0 (allowed), present with 0
// (forbidden), or present but unreadable.
enum class PrivacyFlag { absent, allows, forbids, unreadable };

// The marks by which the program that owns the clipboard asks monitors, history and cloud sync to leave its
// content alone. A system without one of them reports it absent.
struct ClipboardPrivacy {
  bool exclude_from_monitor = false;  // "ExcludeClipboardContentFromMonitorProcessing" (presence alone)
  bool viewer_ignore = false;         // "Clipboard Viewer Ignore" (presence alone)
  PrivacyFlag include_in_history = PrivacyFlag::absent;  // "CanIncludeInClipboardHistory"
  PrivacyFlag upload_to_cloud = PrivacyFlag::absent;     // "CanUploadClipboardDataToCloud"
};

// The system clipboard. Every call may block briefly (another program can hold the clipboard or answer
// slowly): call from a blocking worker. The change count rises with every change, ours and other
// programs'; a write raises it before it returns.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  virtual std::uint64_t change_count() = 0;

  // Puts the text on the clipboard. The error is the system's text.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;

  // Puts the text on the clipboard marked for password managers' convention, so clipboard managers keep
  // it out of their history.
  virtual std::expected<void, std::string> write_secret_text(std::string_view text) = 0;

  // Puts an 8-bit RGBA picture (width × height × 4 bytes) on the clipboard.
  virtual std::expected<void, std::string> write_image(std::uint32_t width, std::uint32_t height,
                                                       std::span<const std::uint8_t> rgba) = 0;

  // Puts the files and folders on the clipboard as a file manager's copy.
  virtual std::expected<void, std::string> write_files(const std::vector<std::filesystem::path>& paths) = 0;

  // Empties the clipboard.
  virtual std::expected<void, std::string> clear() = 0;

  // Empties the clipboard only while its change count is still `sequence`, so something copied after the
  // read is never wiped. True when it was emptied.
  virtual std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) = 0;

  // The clipboard's text with its change count; none when it holds no text or does not answer in time.
  virtual std::optional<ClipboardTextRead> read_text() = 0;

  // The clipboard's picture; none when it holds none or does not answer in time.
  virtual std::optional<ClipboardPictureRead> read_image() = 0;

  // Whether the clipboard offers a list of files, without reading it.
  virtual bool has_files() = 0;

  // The local files the clipboard offers, in order; empty when there are none or it does not answer.
  virtual std::vector<std::string> read_files() = 0;

  virtual ClipboardPrivacy read_privacy() = 0;

  // `lost` is called once, on any thread, when this clipboard can be reached no more (the display it lives on
  // went away), with the text every write fails with from then on. Only a clipboard that can lose its reach
  // calls it; it keeps `lost` for its own life.
  virtual void when_unreachable(std::function<void(std::string error)> lost) { (void)lost; }
};

}  // namespace hv::platform
