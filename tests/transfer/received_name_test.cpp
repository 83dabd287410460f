#include "transfer/received_name.h"

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "transfer/repeated_text.h"

namespace hv::transfer {
namespace {

using hv::testing::repeated;

constexpr std::int64_t kNow = 1'700'000'000'123;

struct NameCase {
  const char* relative_path;
  const char* file_name;
  const char* expected;
};

TEST(SanitizeRelativePath, MakesSafeRelativePaths) {
  const NameCase cases[] = {
      // climbing out, prefixes and roots
      {"../../Windows/x.txt", "", "Windows/x.txt"},
      {"C:\\Users\\a.txt", "", "Users/a.txt"},
      {"C:f.txt", "", "f.txt"},
      {"/abs/path.txt", "", "abs/path.txt"},
      {"./a/./b/../c", "", "a/b/c"},
      {"\\\\server\\share\\dir\\f.txt", "", "dir/f.txt"},
      {"//server/share/f.txt", "", "f.txt"},
      {"\\\\?\\C:\\dir\\f.txt", "", "dir/f.txt"},
      {"\\\\?\\UNC\\srv\\share\\f.txt", "", "f.txt"},
      {"\\\\.\\COM1\\f.txt", "", "f.txt"},
      {"a/C:/b", "", "a/C_/b"},
      // reserved device names
      {"con.txt", "", "_con.txt"},
      {"LPT1", "", "_LPT1"},
      {"dir/aux", "", "dir/_aux"},
      {"nul.tar.gz", "", "_nul.tar.gz"},
      {" Com3 .log", "", "_ Com3 .log"},
      {"COM0.txt", "", "COM0.txt"},
      {"CONSOLE", "", "CONSOLE"},
      {"LPT10", "", "LPT10"},
      // trailing dots and spaces
      {"report. . .", "", "report"},
      {"docs/report.. /x.txt", "", "docs/report/x.txt"},
      {". . ./x.txt", "", "x.txt"},
      {" lead.txt", "", " lead.txt"},
      // characters
      {"a<b>.txt", "", "a_b_.txt"},
      {"a\tb.txt", "", "ab.txt"},
      {"a\x7f\xc2\x85\xc2\x9f"
       "b",
       "", "ab"},
      {"q\"*:?|.txt", "", "q_____.txt"},
      {"T\xc3\xa0i li\xe1\xbb\x87u/\xe1\xba\xa3nh.jpg", "", "T\xc3\xa0i li\xe1\xbb\x87u/\xe1\xba\xa3nh.jpg"},
      {"\xff.txt", "", "\xef\xbf\xbd.txt"},
      // which text is used
      {"", "photo.jpg", "photo.jpg"},
      {"  \t", "photo.jpg", "photo.jpg"},
      {"\xe3\x80\x80", "photo.jpg", "photo.jpg"},  // ideographic space is white space too
      {"dir/photo.jpg", "other.jpg", "dir/photo.jpg"},
      // the partial-file folder can never be reached
      {".halvorantis_tmp/0123456789abcdef0123.part", "", "_.halvorantis_tmp/0123456789abcdef0123.part"},
      {".HALVORANTIS_TMP/x", "", "_.HALVORANTIS_TMP/x"},
      {"../.halvorantis_tmp. /x", "", "_.halvorantis_tmp/x"},
      {".halvorant\xc4\xb1s_tmp/x", "", "_.halvorant\xc4\xb1s_tmp/x"},
      {"", ".halvorantis_tmp", "_.halvorantis_tmp"},
      {"a/.halvorantis_tmp/x", "", "a/.halvorantis_tmp/x"},
      // nothing usable
      {"", "", "file_1700000000123"},
      {"../..", "x.txt", "file_1700000000123"},
      {"C:\\", "", "file_1700000000123"},
      {"...", "", "file_1700000000123"},
      {"\\\\?\\UNC\\srv\\share", "", "file_1700000000123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative_path);
    const std::string got = sanitize_relative_path(c.relative_path, c.file_name, kNow);
    EXPECT_EQ(got, c.expected);
    const std::filesystem::path receive = "/home/u/Downloads/Halvorantis";
    EXPECT_TRUE(base::is_inside_folder(receive, received_target_path(receive, got)));
  }
}

TEST(SanitizeRelativePath, CutsEachComponentTo255BytesBetweenCharacters) {
  const std::string u(testing::kThreeByteLetter);
  const std::string wide = "\xe3\x80\x80";  // ideographic space: white space, but not dropped at the end
  struct Case {
    std::string relative_path;
    std::string expected;
  };
  const Case cases[] = {
      {repeated("n", 251) + ".bin", repeated("n", 251) + ".bin"},  // fits as it is
      {repeated("n", 300) + ".bin", repeated("n", 251) + ".bin"},
      {repeated(u, 90) + ".txt", repeated(u, 83) + ".txt"},  // 83 × 3 + 4 = 253: one more would not fit
      {repeated("d", 300) + "/" + repeated(u, 100), repeated("d", 255) + "/" + repeated(u, 85)},
      // an extension too long to keep whole is cut with the rest
      {"a." + repeated("e", 300), "a." + repeated("e", 253)},
      {repeated("a", 240) + "." + repeated("e", 32), repeated("a", 240) + "." + repeated("e", 14)},
      {repeated("a", 240) + "." + repeated("e", 31), repeated("a", 223) + "." + repeated("e", 31)},
      // a cut that ends in spaces loses them, or the whole component when nothing else is left
      {"a" + repeated(" ", 300) + "b", "a"},
      {"x/" + repeated(" ", 300) + "b", "x"},
      // a cut that leaves a device name gets the "_", and is cut again for it
      {"CON" + repeated(wide, 100) + "x", "_CON" + repeated(wide, 83)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative_path);
    EXPECT_EQ(sanitize_relative_path(c.relative_path, "", kNow), c.expected);
  }
}

TEST(SanitizeComponentChars, DropsControlsAndReplacesForbidden) {
  const NameCase cases[] = {
      {"plain name.txt", "", "plain name.txt"},
      {"\x01\x1f"
       "a\x7f"
       "b",
       "", "ab"},
      {"\xc2\x80x\xc2\x9f\xc2\xa0", "", "x\xc2\xa0"},  // U+0080..U+009F go, U+00A0 stays
      {"<>:\"/\\|?*", "", "____/\\___"},               // separators are not this function's business
      {"\xe1\xba\xa3nh", "", "\xe1\xba\xa3nh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative_path);
    EXPECT_EQ(sanitize_component_chars(c.relative_path), c.expected);
  }
}

TEST(IsInsideFolder, RejectsWhatLeavesOrIsTheFolder) {
  const std::filesystem::path folder = "/r/recv";
  EXPECT_TRUE(base::is_inside_folder(folder, "/r/recv/a/b"));
  EXPECT_FALSE(base::is_inside_folder(folder, "/r/recv"));
  EXPECT_FALSE(base::is_inside_folder(folder, "/r/recv/a/../.."));
  EXPECT_FALSE(base::is_inside_folder(folder, "/r/recv2/a"));
  EXPECT_FALSE(base::is_inside_folder(folder, "/etc/passwd"));
}

}  // namespace
}  // namespace hv::transfer
