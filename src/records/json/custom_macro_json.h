#pragma once

#include <expected>
#include <string>
#include <vector>

#include "json/source.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/custom_macro.h"

namespace hv::records {

// Object of "id", "label", "icon", "color", "keys" in this order; compact or pretty as the writer is.
void write_custom_macro_json(json::Writer& w, const CustomMacro& macro);

// All five keys are required; in the array form exactly five elements.
bool read_custom_macro(json::Source& s, CustomMacro& out);

// Command argument path: one macro, or the reader's error text (no position).
std::expected<CustomMacro, std::string> custom_macro_from_value(const json::Value& value);
// The `macros` argument of save_custom_macros: the first element that fails gives the error.
std::expected<std::vector<CustomMacro>, std::string> custom_macros_from_value(const json::Value& value);

// Hooks for the JSON layer (found by argument-dependent lookup), so the record nests in other records.
inline bool read_into(json::Source& s, CustomMacro& out) {
  return read_custom_macro(s, out);
}
inline void write_value(json::Writer& w, const CustomMacro& macro) {
  write_custom_macro_json(w, macro);
}

}  // namespace hv::records
