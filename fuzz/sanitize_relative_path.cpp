// Input: the relative path, a NUL byte, then the file name (all of it the relative path when there is
// no NUL). Every result must be usable as is below a receive folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/path_text.h"
#include "transfer/received_name.h"

namespace {

// Aborts the run, so libFuzzer reports the input that broke the rule.
void check(bool condition) {
  if (!condition) std::abort();
}

// Shifts only ASCII a to z down by 32 (for example 'c' 99 becomes 'C' 67); UTF-8 lead and trail
// bytes are 0x80 or above and stay as they are.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Strips Unicode white space from both ends, one UTF-8 code point at a time; an ill-formed
// sequence decodes to a negative value and stops the trimming.
std::string_view trim(std::string_view text) {
  auto is_space = [](std::string_view t, std::int32_t& i, bool forward) {
    UChar32 c;
    const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
    if (forward) {
      U8_NEXT(s, i, static_cast<std::int32_t>(t.size()), c);
    } else {
      // Steps i back to the start of the last code point, so remove_suffix drops exactly that many
      // bytes.
      U8_PREV(s, 0, i, c);
    }
    return c >= 0 && u_isUWhiteSpace(c);
  };
  while (!text.empty()) {
    std::int32_t i = 0;
    if (!is_space(text, i, true)) break;
    text.remove_prefix(static_cast<std::size_t>(i));
  }
  while (!text.empty()) {
    auto i = static_cast<std::int32_t>(text.size());
    if (!is_space(text, i, false)) break;
    text.remove_suffix(text.size() - static_cast<std::size_t>(i));
  }
  return text;
}

// Tests the stem before the first dot, trimmed and upper-cased: " com3 .txt" gives "COM3" and
// matches, while "COM0" does not.
bool is_device_name(std::string_view component) {
  const std::string stem = ascii_upper(trim(component.substr(0, component.find('.'))));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

void check_component(std::string_view component, bool first) {
  check(!component.empty() && component.size() <= 255);
  check(component != "." && component != "..");
  check(component.back() != '.' && component.back() != ' ');
  check(!is_device_name(component));
  // Only the first component is compared with this folder name, ignoring ASCII case.
  if (first) check(ascii_upper(component) != ".HALVORANTIS_TMP");
  const auto* s = reinterpret_cast<const std::uint8_t*>(component.data());
  const auto length = static_cast<std::int32_t>(component.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // Refuses C0 controls, DEL and C1 controls (127 to 159); ill-formed UTF-8 yields a negative
    // value and fails as well.
    check(c >= 32 && !(c >= 127 && c <= 159));
    check(std::u32string_view(U"\"*:<>?|\\/").find(static_cast<char32_t>(c)) == std::u32string_view::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // With no NUL, find gives npos, so substr takes the whole input and the file name stays empty.
  const auto nul = input.find('\0');
  const std::string_view relative = input.substr(0, nul);
  const std::string_view file_name =
      nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

  const std::string result = hv::transfer::sanitize_relative_path(relative, file_name, 1'700'000'000'123);
  check(!result.empty());
  std::size_t start = 0;
  // Splits on '/': "a/b" gives "a" and then "b". Once no slash is left, slash - start wraps around
  // and substr takes the rest. "a//b" gives an empty component, which fails.
  for (bool first = true;; first = false) {
    const auto slash = result.find('/', start);
    check_component(std::string_view(result).substr(start, slash - start), first);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }

  const std::filesystem::path root = "/srv/receive";
  const std::filesystem::path joined = (root / hv::base::path_from_utf8(result)).lexically_normal();
  const std::filesystem::path inside = joined.lexically_relative(root);
  // After normalising, the path relative to the root must not begin with ".." or ".", so the
  // result lies strictly below the root.
  check(!inside.empty() && *inside.begin() != ".." && *inside.begin() != ".");
  check(joined.parent_path().string().starts_with(root.string()));
  return 0;
}
