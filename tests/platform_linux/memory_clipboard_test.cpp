/*
 * Walks one MemoryClipboard through every kind of write. Each write replaces whatever kind was
 * there before and raises change_count by one, and the privacy flag follows the last write.
 */
#include <gtest/gtest.h>

#include "platform_linux/memory_clipboard.h"

namespace hv::platform {
namespace {

TEST(MemoryClipboard, KeepsEachKindCountsEveryWriteAndClearsOnlyWhatItSaw) {
  MemoryClipboard clipboard;
  EXPECT_EQ(clipboard.change_count(), 0u);
  EXPECT_FALSE(clipboard.read_text());

  ASSERT_TRUE(clipboard.write_secret_text("123456"));
  EXPECT_EQ(clipboard.change_count(), 1u);
  // A secret write is excluded from monitoring, and the image write that follows turns the flag
  // off again.
  EXPECT_TRUE(clipboard.read_privacy().exclude_from_monitor);

  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  ASSERT_TRUE(clipboard.write_image(1, 1, pixel));
  EXPECT_FALSE(clipboard.read_text());
  EXPECT_FALSE(clipboard.read_privacy().exclude_from_monitor);
  const auto image = clipboard.read_image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, std::vector<std::uint8_t>(pixel, pixel + 4));

  ASSERT_TRUE(clipboard.write_files({"/tmp/a b", "/tmp/c"}));
  EXPECT_TRUE(clipboard.has_files());
  EXPECT_EQ(clipboard.read_files(), (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));
  EXPECT_FALSE(clipboard.read_image());

  ASSERT_TRUE(clipboard.write_text("xin chào"));
  const auto seen = clipboard.read_text();
  ASSERT_TRUE(seen);
  // This is the fourth write, so its sequence is 4.
  EXPECT_EQ(seen->sequence, 4u);
  EXPECT_FALSE(clipboard.has_files());
  ASSERT_TRUE(clipboard.write_text("newer"));
  // A fifth write has happened since sequence 4 was seen, so nothing is cleared.
  EXPECT_EQ(clipboard.clear_if_unchanged(seen->sequence), false);
  EXPECT_EQ(clipboard.read_text()->text, "newer");
  EXPECT_EQ(clipboard.clear_if_unchanged(clipboard.change_count()), true);
  EXPECT_FALSE(clipboard.read_text());
  ASSERT_TRUE(clipboard.clear());
  // The successful conditional clear counts as the sixth change and clear() as the seventh.
  EXPECT_EQ(clipboard.change_count(), 7u);
}

}  // namespace
}  // namespace hv::platform
