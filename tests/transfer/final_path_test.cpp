/*
 * Tests how an upload's final name is picked in the receive folder and how the verified part file
 * is moved onto that name without overwriting anything. choose_final_path is checked against names
 * already present, including long names that must give up stem bytes to fit a " (n)" suffix, and
 * the switch to a random hex suffix once 999 numbered names are taken. move_verified_upload is
 * checked to land on the same name, remove the part file, leave existing files and links alone,
 * and report a missing folder. Each case that touches disk gets its own TempFolder.
 */
#include "transfer/final_path.h"

#include <regex>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform_linux/linux_files.h"
#include "support/temp_folder.h"
#include "transfer/name_length.h"
#include "transfer/repeated_text.h"

namespace hv::transfer {
namespace {

using hv::testing::read_file;
using hv::testing::repeated;
using hv::testing::TempFolder;
using hv::testing::write_file;

// One collision scenario: names written as "old" before the call, the requested name and the name
// the code must pick, all relative to the receive folder.
struct CollisionCase {
  std::vector<const char*> present;
  const char* target;
  const char* expected;
};

const CollisionCase kCollisions[] = {
    {{}, "photo.jpg", "photo.jpg"},          {{"photo.jpg", "photo (1).jpg"}, "photo.jpg", "photo (2).jpg"},
    {{".bashrc"}, ".bashrc", ".bashrc (1)"}, {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
    {{"README"}, "README", "README (1)"},    {{"sub/a.txt"}, "sub/a.txt", "sub/a (1).txt"},
};

TEST(ChooseFinalPath, TakesTheFirstFreeNumberedName) {
  for (const auto& c : kCollisions) {
    SCOPED_TRACE(c.target);
    TempFolder receive;
    for (const char* name : c.present) write_file(receive.path() / name, "old");
    EXPECT_EQ(choose_final_path(receive.path() / c.target, receive.path()), receive.path() / c.expected);
  }
}

// A name that fits 255 bytes, taken: the suffix still goes in, the stem giving way between characters.
TEST(ChooseFinalPath, ALongStemGivesWayToTheSuffix) {
  const std::string u(testing::kThreeByteLetter);
  struct Case {
    std::vector<std::string> present;
    std::string target;
    std::string expected;
  };
  // Worked numbers: 250 "n" plus ".bin" is 254 bytes, and adding " (1)" would make 258, so the
  // stem drops to 247 (247 + 4 + 4 = 255). With three-byte letters, 83 letters would give 257
  // bytes, so 82 letters are kept for 254 bytes rather than splitting a letter.
  const Case cases[] = {
      {{repeated("n", 250) + ".bin"}, repeated("n", 250) + ".bin", repeated("n", 247) + " (1).bin"},
      {{repeated("n", 250) + ".bin", repeated("n", 247) + " (1).bin"},
       repeated("n", 250) + ".bin",
       repeated("n", 247) + " (2).bin"},
      {{repeated(u, 83) + ".txt"}, repeated(u, 83) + ".txt", repeated(u, 82) + " (1).txt"},  // 254 bytes
      {{repeated("n", 255)}, repeated("n", 255), repeated("n", 251) + " (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TempFolder receive;
    for (const auto& name : c.present) write_file(receive.path() / name, "old");
    EXPECT_EQ(choose_final_path(receive.path() / c.target, receive.path()), receive.path() / c.expected);
    // The stored name must match what choose_final_path reported for the same folder state.
    const auto part = receive.path() / ".halvorantis_tmp" / "x.part";
    write_file(part, "new");
    auto stored =
        move_verified_upload(platform::LinuxFiles{}, part, receive.path() / c.target, receive.path());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(*stored, receive.path() / c.expected);
    EXPECT_EQ(read_file(*stored), "new");
  }
}

TEST(ChooseFinalPath, AfterNineHundredNinetyNineTakesARandomSuffix) {
  struct Case {
    std::string stem;
    std::string expected;  // a pattern
  };
  // The random suffix is an underscore and 8 hex digits. For the long stem, 242 + 9 + 4 = 255
  // bytes.
  const Case cases[] = {{"photo", "photo_[0-9a-f]{8}\\.jpg"},
                        {repeated("p", 250), repeated("p", 242) + "_[0-9a-f]{8}\\.jpg"}};
  for (const auto& c : cases) {
    TempFolder receive;
    write_file(receive.path() / (c.stem + ".jpg"), "old");
    for (int n = 1; n <= 999; ++n)
      write_file(receive.path() / fit_name(c.stem, " (" + std::to_string(n) + ")", ".jpg"), "old");
    const auto chosen = choose_final_path(receive.path() / (c.stem + ".jpg"), receive.path());
    // Only the folder and the pattern can be checked, since the hex digits vary.
    EXPECT_EQ(chosen.parent_path(), receive.path());
    EXPECT_TRUE(std::regex_match(chosen.filename().string(), std::regex(c.expected))) << chosen.filename();
  }
}

TEST(StemOrDefault, FallsBackToFile) {
  EXPECT_EQ(stem_or_default(std::nullopt), "file");
  EXPECT_EQ(stem_or_default("photo"), "photo");
}

TEST(MoveVerifiedUpload, StoresUnderTheChosenNameWithoutTouchingOthers) {
  for (const auto& c : kCollisions) {
    SCOPED_TRACE(c.target);
    TempFolder receive;
    for (const char* name : c.present) write_file(receive.path() / name, "old");
    const auto part = receive.path() / ".halvorantis_tmp" / "x.part";
    write_file(part, "new");
    auto stored =
        move_verified_upload(platform::LinuxFiles{}, part, receive.path() / c.target, receive.path());
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
    EXPECT_EQ(*stored, receive.path() / c.expected);
    EXPECT_EQ(read_file(*stored), "new");
    // A successful move leaves no part file behind.
    EXPECT_FALSE(std::filesystem::exists(part));
    for (const char* name : c.present) EXPECT_EQ(read_file(receive.path() / name), "old") << name;
  }
}

// A symlink whose target is missing still occupies its name, so the upload takes "a (1).txt" and
// the link itself is kept.
TEST(MoveVerifiedUpload, NeverReplacesADanglingLink) {
  TempFolder receive;
  std::filesystem::create_symlink(receive.path() / "nowhere", receive.path() / "a.txt");
  const auto part = receive.path() / ".halvorantis_tmp" / "x.part";
  write_file(part, "new");
  auto stored = move_verified_upload(platform::LinuxFiles{}, part, receive.path() / "a.txt", receive.path());
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(*stored, receive.path() / "a (1).txt");
  EXPECT_TRUE(std::filesystem::is_symlink(receive.path() / "a.txt"));
}

TEST(MoveVerifiedUpload, MissingFolderIsAnError) {
  TempFolder receive;
  // The part file sits directly in the folder here, and the target's parent folder does not exist.
  const auto part = receive.path() / "x.part";
  write_file(part, "new");
  auto stored =
      move_verified_upload(platform::LinuxFiles{}, part, receive.path() / "absent" / "a.txt", receive.path());
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), std::errc::no_such_file_or_directory);
  // On failure the part file stays where it was.
  EXPECT_TRUE(std::filesystem::exists(part));
}

// A taken target must come back as the value kTargetExists rather than an error, with both files
// unchanged. A free target gives kMoved and removes the source.
TEST(MoveNoReplace, EveryMethodRefusesAnExistingTarget) {
  for (auto method : {platform::NoReplaceMethod::kAtomicRename, platform::NoReplaceMethod::kHardLink,
                      platform::NoReplaceMethod::kCheckThenRename}) {
    // The method is traced as its integer value.
    SCOPED_TRACE(static_cast<int>(method));
    TempFolder folder;
    const auto from = folder.path() / "from";
    write_file(from, "new");
    write_file(folder.path() / "taken", "old");

    auto refused = platform::LinuxFiles{}.move_no_replace(from, folder.path() / "taken", method);
    ASSERT_TRUE(refused.has_value()) << refused.error().message();
    EXPECT_EQ(*refused, platform::MoveOutcome::kTargetExists);
    EXPECT_EQ(read_file(folder.path() / "taken"), "old");
    EXPECT_EQ(read_file(from), "new");

    auto moved = platform::LinuxFiles{}.move_no_replace(from, folder.path() / "free", method);
    ASSERT_TRUE(moved.has_value()) << moved.error().message();
    EXPECT_EQ(*moved, platform::MoveOutcome::kMoved);
    EXPECT_EQ(read_file(folder.path() / "free"), "new");
    EXPECT_FALSE(std::filesystem::exists(from));
  }
}

}  // namespace
}  // namespace hv::transfer
