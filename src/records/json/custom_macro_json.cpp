/*
 * Maps CustomMacro to and from JSON through one five-field table that both the writer and the
 * Source reader walk. The two from_value functions go through read_command_argument on an already
 * parsed value instead, so a failure comes back as error text rather than false.
 */
#include "records/json/custom_macro_json.h"

#include "json/record.h"
#include "records/json/value_reading.h"

namespace hv::records {
namespace {

using json::field;

// The order of these entries is the order of the written keys and of the array form's elements.
constexpr json::Field<CustomMacro> kFields[] = {
    field<&CustomMacro::id>("id"),     field<&CustomMacro::label>("label"),
    field<&CustomMacro::icon>("icon"), field<&CustomMacro::color>("color"),
    field<&CustomMacro::keys>("keys"),
};
constexpr json::Record<CustomMacro> kRecord{"struct CustomMacro", kFields};

}  // namespace

void write_custom_macro_json(json::Writer& w, const CustomMacro& macro) {
  json::write_record(w, kRecord, macro);
}

bool read_custom_macro(json::Source& s, CustomMacro& out) {
  return json::read_record(s, kRecord, out);
}

std::expected<CustomMacro, std::string> custom_macro_from_value(const json::Value& value) {
  return read_command_argument<CustomMacro>(value);
}

std::expected<std::vector<CustomMacro>, std::string> custom_macros_from_value(const json::Value& value) {
  return read_command_argument<std::vector<CustomMacro>>(value);
}

}  // namespace hv::records
