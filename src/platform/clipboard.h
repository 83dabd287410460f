#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::platform {

// The text on the clipboard and the clipboard's change count when it was read.
struct ClipboardTextRead {
  std::string text;
  std::uint64_t sequence = 0;
};

// The system clipboard. Every call may block briefly (another program can hold the clipboard open): call
// from a blocking worker. Writes made here count as the program's own.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Puts the text on the clipboard. The error is the system's text.
  virtual std::expected<void, std::string> write_text(std::string_view text) = 0;

  // The clipboard's text with its change count; none when it holds no text.
  virtual std::optional<ClipboardTextRead> read_text() = 0;

  // Empties the clipboard only while its change count is still `sequence`, so something copied after the
  // read is never wiped. True when it was emptied.
  virtual std::expected<bool, std::string> clear_if_unchanged(std::uint64_t sequence) = 0;

  // Puts an encoded picture (PNG, JPEG, BMP or WebP bytes) on the clipboard and answers a PNG preview
  // no larger than 360 by 360 as standard Base64; an error when the picture cannot be used.
  virtual std::expected<std::string, std::string> write_image(std::span<const std::uint8_t> encoded) = 0;
};

}  // namespace hv::platform
