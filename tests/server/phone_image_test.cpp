#include "server/phone_image.h"

#include <gtest/gtest.h>

namespace hv::server {
namespace {

// Counts the pictures put on it and answers a preview naming the encoded size.
class CountingClipboard final : public platform::Clipboard {
 public:
  std::expected<void, std::string> write_text(std::string_view) override { return {}; }
  std::optional<platform::ClipboardTextRead> read_text() override { return std::nullopt; }
  std::expected<bool, std::string> clear_if_unchanged(std::uint64_t) override { return false; }
  std::expected<std::string, std::string> write_image(std::span<const std::uint8_t> encoded) override {
    ++images;
    return "preview:" + std::to_string(encoded.size());
  }
  int images = 0;
};

TEST(PutPhoneImageOnClipboard, UnreadablePicturesComeBackUnchanged) {
  struct Case {
    const char* name;
    const char* base64;
  };
  const Case cases[] = {
      // ff d8 ff c4 01 01 00 02 ff: a Huffman table whose counts pass 256
      {"a crafted JPEG table", "/9j/xAEBAAL/"},
      {"a PNG declaring 20000 x 20000", "iVBORw0KGgoAAAANSUhEUgAATiAAAE4gCAYAAAAAAAAA"},
      {"not Base64", "%%%"},
      {"not a picture", "aGVsbG8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingClipboard clipboard;
    EXPECT_EQ(put_phone_image_on_clipboard(clipboard, c.base64), c.base64);
    EXPECT_EQ(clipboard.images, 0);
  }
}

TEST(PutPhoneImageOnClipboard, AReadablePictureReachesTheClipboard) {
  CountingClipboard clipboard;
  // a 1 x 1 red PNG of 70 bytes
  EXPECT_EQ(
      put_phone_image_on_clipboard(
          clipboard,
          "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg=="),
      "preview:70");
  EXPECT_EQ(clipboard.images, 1);
}

}  // namespace
}  // namespace hv::server
