// Parsing arbitrary bytes into a Value, both duplicate-key modes; whatever parses must survive a
// compact and a pretty write and read back equal. The quick check that sizes the tree must accept exactly
// what the careful one does: the building pass trusts it. The bytes written as a string, whatever they
// are, give JSON that parses and reads back as they were, or with replacement characters where they
// were not UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "json/lexer.h"
#include "json/value.h"
#include "json/writer.h"

using namespace hv::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (detail::quick_check_accepts(text) != detail::careful_check_accepts(text)) std::abort();
  std::string written;
  Writer(written).string(text);
  auto read_back = parse(written);
  if (!read_back || read_back->kind() != Kind::String) std::abort();
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string_view back = read_back->as_string();
  if (back != text && (ascii || back.find("\xEF\xBF\xBD") == std::string_view::npos)) std::abort();
  // The whole-text check agrees with the rule one sequence at a time, and the writer mends exactly what
  // it refuses.
  const bool valid = hv::base::is_valid_utf8(text);
  if (valid != (hv::base::to_utf8_lossy(text) == text) || valid != (back == text)) std::abort();
  for (Duplicates d : {Duplicates::Keep, Duplicates::LastWins}) {
    auto v = parse(text, {.duplicates = d});
    if (!v) {
      if (!v.error().position) std::abort();
      continue;
    }
    std::string compact = to_text(*v);
    auto again = parse(compact);
    if (!again || !(*again == *v)) std::abort();
    if (to_text(*again) != compact) std::abort();
    auto pretty = parse(to_text(*v, Style::Pretty));
    if (!pretty || !(*pretty == *v)) std::abort();
  }
  return 0;
}
