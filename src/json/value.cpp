#include "json/value.h"

#include <fmt/format.h>

#include "json/writer.h"

namespace hv::json {

Value Value::integer(std::int64_t v) {
  return Value(Number{std::to_string(v), true});
}
Value Value::unsigned_integer(std::uint64_t v) {
  return Value(Number{std::to_string(v), true});
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  for (const Member& m : as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  return a.data_ == b.data_;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return fmt::format("{} `{}`", v.as_number().integer ? "integer" : "floating point", v.as_number().text);
    case Kind::String: {
      std::string out = "string ";
      Writer w(out);
      w.string(v.as_string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

}  // namespace hv::json
