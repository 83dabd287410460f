/*
 * Implements CommandArgs' typed readers, each returning an empty string on success or the full
 * invalid-arguments message. find checks that the arguments are an object holding the key.
 * read_plain decodes the value with json::from_value, and read_optional treats an absent key as
 * none before falling back to read_plain. The float and input-config readers add a finiteness
 * check after decoding.
 */
#include "app/command_args.h"

#include <fmt/format.h>

#include <cmath>

#include "json/record.h"
#include "records/command_args.h"
#include "records/json/custom_macro_json.h"
#include "records/json/input_config_json.h"

namespace hv::app {

std::string CommandArgs::fail(std::string_view key, std::string_view reason) const {
  return records::invalid_args_message(key, command_, reason);
}

const json::Value* CommandArgs::find(std::string_view key, std::string& error) const {
  if (args_.kind() != json::Kind::Object) {
    error = fail(key, fmt::format("invalid type: {}, expected a map", json::describe(args_)));
    return nullptr;
  }
  // A key present with a null value is found here; whether null decodes is left to the reader.
  const json::Value* v = args_.find(key);
  if (v == nullptr) error = fail(key, fmt::format("missing field `{}`", key));
  return v;
}

template <class T>
std::string CommandArgs::read_plain(std::string_view key, T& out) const {
  std::string error;
  const json::Value* v = find(key, error);
  if (v == nullptr) return error;
  auto result = json::from_value<T>(*v);
  // The decoder's own text becomes the reason in the message.
  if (!result) return fail(key, result.error().text());
  out = std::move(*result);
  return {};
}

template <class T>
std::string CommandArgs::read_optional(std::string_view key, std::optional<T>& out) const {
  // Only an absent key short-circuits; a present key, null included, goes on to be decoded.
  if (args_.kind() == json::Kind::Object && args_.find(key) == nullptr) {
    out.reset();
    return {};
  }
  // Arguments that are not an object go on to read_plain, so the error reports "expected a map".
  return read_plain(key, out);
}

std::string CommandArgs::read(std::string_view key, bool& out) const {
  return read_plain(key, out);
}

std::string CommandArgs::read(std::string_view key, std::string& out) const {
  return read_plain(key, out);
}

std::string CommandArgs::read(std::string_view key, float& out) const {
  if (auto error = read_plain(key, out); !error.empty()) return error;
  // NaN and infinities are rejected after decoding. The key is looked up again for the message; it
  // exists, since read_plain succeeded.
  if (!std::isfinite(out)) {
    return fail(key,
                fmt::format("invalid value: {}, expected a finite number", json::describe(*args_.find(key))));
  }
  return {};
}

std::string CommandArgs::read(std::string_view key, std::optional<std::uint32_t>& out) const {
  return read_optional(key, out);
}

std::string CommandArgs::read(std::string_view key, std::optional<std::string>& out) const {
  return read_optional(key, out);
}

std::string CommandArgs::read(std::string_view key, std::vector<std::string>& out) const {
  return read_plain(key, out);
}

std::string CommandArgs::read(std::string_view key, records::InputConfig& out) const {
  std::string error;
  const json::Value* v = find(key, error);
  if (v == nullptr) return error;
  auto config = records::input_config_from_value(*v);
  if (!config) return fail(key, config.error());
  // A sensitivity beyond the float range reads as infinity; stored, it would be written as null and the
  // next start would lose the whole settings file.
  if (!std::isfinite(config->sensitivity)) {
    const json::Value* given = nullptr;
    // The sensitivity may come as an object field or as the third element of the array form; when
    // neither is found, the message says "a number".
    if (v->kind() == json::Kind::Object) given = v->find("sensitivity");
    if (v->kind() == json::Kind::Array && v->as_array().size() > 2) given = &v->as_array()[2];
    std::string shown = given != nullptr ? json::describe(*given) : std::string("a number");
    return fail(key, fmt::format("invalid value: {}, expected a finite sensitivity", shown));
  }
  out = std::move(*config);
  return {};
}

std::string CommandArgs::read(std::string_view key, std::vector<records::CustomMacro>& out) const {
  std::string error;
  const json::Value* v = find(key, error);
  if (v == nullptr) return error;
  auto macros = records::custom_macros_from_value(*v);
  // The macro decoder's error text is passed through as the reason.
  if (!macros) return fail(key, macros.error());
  out = std::move(*macros);
  return {};
}

}  // namespace hv::app
