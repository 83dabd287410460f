// Parsing arbitrary bytes, then reading a record from the value as the control link (repeated keys kept,
// sequence texts) and as a command argument (last key wins) do; a record that reads must write and read back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "json_fuzz_record.h"

using namespace hv::json;

namespace {

void check_round_trip(const fuzz::Outer& r) {
  std::string written = fuzz::write_for_round_trip(r, Style::Compact);
  auto v = parse(written);
  if (!v) std::abort();
  auto back = from_value<fuzz::Outer>(std::move(*v));
  if (!back) std::abort();
  if (fuzz::write_for_round_trip(*back, Style::Compact) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool argument : {false, true}) {
    auto v = parse(text, {.duplicates = argument ? Duplicates::LastWins : Duplicates::Keep});
    if (!v) continue;
    ValueSourceOptions options{.long_array = argument ? LongArray::FewerElements : LongArray::InSequence};
    auto copied = from_value<fuzz::Outer>(*v, options);
    if (copied) {
      check_round_trip(*copied);
    } else if (copied.error().position) {
      std::abort();  // errors from a value carry no position
    }
    // A tagged array form: the fields after the first element.
    if (v->kind() == Kind::Array && !v->as_array().empty()) {
      ValueSource s(std::span<const Value>(v->as_array()).subspan(1), options);
      fuzz::Outer r;
      if (read_into(s, r)) check_round_trip(r);
    }
    auto moved = from_value<fuzz::Outer>(std::move(*v), options);
    if (bool(moved) != bool(copied)) std::abort();
  }
  return 0;
}
