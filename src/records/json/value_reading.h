#pragma once

#include <expected>
#include <string>

#include "json/record.h"
#include "json/value.h"

namespace hv::records {

// Reads a record from a command argument: a parsed value whose repeated keys were already merged. An array
// form longer than its record is "invalid length {n}, expected fewer elements in array". The error is the
// reader's text without a position.
template <class T>
std::expected<T, std::string> read_command_argument(const json::Value& value) {
  auto result = json::from_value<T>(value, {.long_array = json::LongArray::FewerElements});
  if (!result) return std::unexpected(result.error().text());
  return std::move(*result);
}

}  // namespace hv::records
