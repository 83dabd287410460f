#include "server/phone_image.h"

#include <gtest/gtest.h>

#include "support/recording_clipboard.h"

namespace hv::server {
namespace {

using CountingClipboard = hv::testing::RecordingClipboard;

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
