/*
 * Tests ClipboardAccess over a RecordingClipboard backend. Each write attempt, successful or not,
 * leaves own_write_sequence equal to the backend's change count, and write_in_progress is true
 * only while the backend write runs. Writes from several threads never overlap inside the backend.
 * An empty file list writes nothing and stamps nothing. Phone pictures that cannot be read come
 * back unchanged and touch nothing; readable ones are written at full size and answered with a
 * smaller preview. clipboard_marked_sensitive is checked against each combination of privacy
 * marks.
 */
#include "clipboard/clipboard_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "clipboard/picture_codec.h"
#include "support/recording_clipboard.h"

namespace hv::clipboard {
namespace {

using testing::RecordingClipboard;

// Encodes a solid picture, every byte 7, as PNG and then Base64.
std::string png_base64(std::uint32_t width, std::uint32_t height) {
  return base::encode_base64(
      *encode_png(RgbaPicture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 7)}));
}

TEST(WriteProtocol, EveryWriteIsStampedEvenWhenItFails) {
  RecordingClipboard backend;
  ClipboardAccess access(backend);
  // Before any write there is no stamp.
  EXPECT_FALSE(access.own_write_sequence());

  bool flagged_inside = false;
  // The hook runs inside the backend's write, so it sees the flag as it is during the write.
  backend.during_write([&] { flagged_inside = access.write_in_progress(); });
  ASSERT_TRUE(access.write_clipboard_text("xin chào"));
  EXPECT_TRUE(flagged_inside);
  EXPECT_FALSE(access.write_in_progress());
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());

  backend.fail_writes("clipboard refused");
  EXPECT_EQ(access.write_clipboard_text("x").error(), "clipboard refused");
  // A refused write still stamps, so the watcher treats whatever change it caused as its own.
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());
  EXPECT_EQ(access.clear_clipboard().error(), "clipboard refused");
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());
}

TEST(WriteProtocol, AnEmptyFileListWritesNothingAndStampsNothing) {
  RecordingClipboard backend;
  ClipboardAccess access(backend);
  const auto before = backend.change_count();
  // An empty list counts as success, yet neither the clipboard nor the stamp moves.
  EXPECT_TRUE(access.set_clipboard_files({}));
  EXPECT_EQ(backend.change_count(), before);
  EXPECT_FALSE(access.own_write_sequence());
  EXPECT_TRUE(access.set_clipboard_files({"/tmp/a b.txt"}));
  EXPECT_EQ(backend.writes(), std::vector<std::string>{"files /tmp/a b.txt"});
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());
}

TEST(WriteProtocol, EightWritersWriteOneAtATime) {
  RecordingClipboard backend;
  ClipboardAccess access(backend);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // Counts how many writes are inside the backend at once and keeps the peak; the 1 ms sleep
  // widens the window in which an overlap could happen.
  backend.during_write([&] {
    const int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inside;
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&access, w] {
      for (int i = 0; i < 20; ++i) {
        // Even threads write text and odd threads clear, so two different entry points compete for
        // the same exclusion.
        if (w % 2 == 0) {
          (void)access.write_clipboard_text(std::to_string(i));
        } else {
          (void)access.clear_clipboard_if_unchanged(access.change_count());
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  // A peak of one means no two backend writes ever overlapped.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());
}

TEST(PutPhoneImageOnClipboard, UnreadablePicturesComeBackUnchangedAndTouchNothing) {
  struct Case {
    const char* name;
    const char* base64;
  };
  const Case cases[] = {
      // ff d8 ff c4 01 01 00 02 ff: a Huffman table whose counts pass 256
      {"a crafted JPEG table", "/9j/xAEBAAL/"},
      {"a PNG declaring 30000 x 30000", "iVBORw0KGgoAAAANSUhEUgAAdTAAAHUwCAYAAAAAAAAA"},
      {"not Base64", "%%%"},
      {"Base64 without its padding", "aGVsbG8"},
      {"not a picture", "aGVsbG8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClipboard backend;
    ClipboardAccess access(backend);
    const auto before = backend.change_count();
    // Each unreadable input is returned exactly as given.
    EXPECT_EQ(access.put_phone_image_on_clipboard(c.base64), c.base64);
    EXPECT_EQ(backend.change_count(), before);
    EXPECT_FALSE(access.own_write_sequence());
    // The plain image write refuses the same inputs.
    EXPECT_FALSE(access.write_clipboard_image_base64(c.base64));
  }
}

TEST(PutPhoneImageOnClipboard, APictureIsWrittenAsRgbaAndAnswersItsPreview) {
  RecordingClipboard backend;
  ClipboardAccess access(backend);
  const auto preview = access.put_phone_image_on_clipboard(png_base64(720, 200));
  const auto fitted = decode_picture_base64(preview);
  ASSERT_TRUE(fitted);
  // 720×200 halves to 360×100, so the preview is fitted to a width of 360.
  EXPECT_EQ(fitted->width, 360u);
  EXPECT_EQ(fitted->height, 100u);
  // The clipboard gets the full-size picture, not the preview.
  EXPECT_EQ(backend.writes(), std::vector<std::string>{"image 720x200"});
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());

  // A failed write still answers the preview.
  backend.fail_writes("busy");
  const auto small = decode_picture_base64(access.put_phone_image_on_clipboard(png_base64(20, 10)));
  ASSERT_TRUE(small);
  // A picture 20 wide is already small enough, so its preview keeps its size.
  EXPECT_EQ(small->width, 20u);
  // Still a single entry, because the refused write was not recorded.
  EXPECT_EQ(backend.writes().size(), 1u);
  EXPECT_EQ(access.own_write_sequence(), backend.change_count());
}

TEST(ClipboardMarkedSensitive, TheFourMarksInTheirOrder) {
  using platform::PrivacyFlag;
  struct Case {
    const char* name;
    platform::ClipboardPrivacy privacy;
    bool sensitive;
  };
  // Exclusion from monitors and viewer-ignore each mark the content alone. The history flag marks
  // it when forbidden or unreadable. A forbidden cloud flag marks it even when history is allowed.
  const Case cases[] = {
      {"no marks", {}, false},
      {"excluded from monitors", {.exclude_from_monitor = true}, true},
      {"excluded whatever the history flag says",
       {.exclude_from_monitor = true, .include_in_history = PrivacyFlag::allows},
       true},
      {"viewer ignore", {.viewer_ignore = true}, true},
      {"history forbidden", {.include_in_history = PrivacyFlag::forbids}, true},
      {"history allowed", {.include_in_history = PrivacyFlag::allows}, false},
      {"history flag unreadable", {.include_in_history = PrivacyFlag::unreadable}, true},
      {"cloud forbidden",
       {.include_in_history = PrivacyFlag::allows, .upload_to_cloud = PrivacyFlag::forbids},
       true},
      {"both allowed",
       {.include_in_history = PrivacyFlag::allows, .upload_to_cloud = PrivacyFlag::allows},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClipboard backend;
    // The content and its marks are already on the clipboard before ClipboardAccess is built.
    backend.copy({.text = "pw", .privacy = c.privacy});
    ClipboardAccess access(backend);
    EXPECT_EQ(access.clipboard_marked_sensitive(), c.sensitive);
  }
}

}  // namespace
}  // namespace hv::clipboard
