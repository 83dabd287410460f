#pragma once

// A record using every field kind the JSON layer reads, shared by the record fuzz targets.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/writer.h"

namespace hv::json::fuzz {

struct Inner {
  std::string name;
  std::optional<std::uint32_t> width;
};

constexpr Field<Inner> kInnerFields[] = {
    field<&Inner::name>("name"),
    optional_field<&Inner::width>("width"),
};
constexpr Record<Inner> kInner{"struct Inner", kInnerFields};
inline bool read_into(Source& s, Inner& r) {
  return read_record(s, kInner, r);
}
inline void write_value(Writer& w, const Inner& r) {
  write_record(w, kInner, r);
}

struct Outer {
  bool flag = false;
  std::string text;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  std::uint8_t u8 = 0;
  float f32 = 0;
  std::optional<std::string> note;
  std::vector<Inner> items;
  std::map<std::string, std::string> tags;
  Value any;
};

constexpr Field<Outer> kOuterFields[] = {
    field<&Outer::flag>("flag"),           field<&Outer::text>("text"),
    default_field<&Outer::i64>("i64"),     default_field<&Outer::u64>("u64"),
    default_field<&Outer::u8>("u8"),       default_field<&Outer::f32>("f32"),
    omittable_field<&Outer::note>("note"), default_field<&Outer::items>("items"),
    default_field<&Outer::tags>("tags"),   default_field<&Outer::any>("any"),
};
constexpr Record<Outer> kOuter{"struct Outer", kOuterFields};
inline bool read_into(Source& s, Outer& r) {
  return read_record(s, kOuter, r);
}
inline void write_value(Writer& w, const Outer& r) {
  write_record(w, kOuter, r);
}

// Infinities read from out-of-range numbers are written as null, which would not read back as a float.
inline std::string write_for_round_trip(Outer r, Style style) {
  if (!std::isfinite(r.f32)) r.f32 = 0;
  std::string out;
  Writer w(out, style);
  write_value(w, r);
  return out;
}

}  // namespace hv::json::fuzz
