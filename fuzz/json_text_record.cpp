// Reading a record straight from arbitrary text; a record that reads must write, read back and write again
// to the same text, in both layouts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_fuzz_record.h"

using namespace hv::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = from_text<fuzz::Outer>(text);
  if (!r) {
    if (!r.error().position) std::abort();  // every error from text carries its position
    return 0;
  }
  for (Style style : {Style::Compact, Style::Pretty}) {
    std::string written = fuzz::write_for_round_trip(*r, style);
    auto back = from_text<fuzz::Outer>(written);
    if (!back) std::abort();
    if (fuzz::write_for_round_trip(*back, style) != written) std::abort();
  }
  return 0;
}
