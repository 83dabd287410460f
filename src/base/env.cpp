/*
 * Wraps std::getenv and copies the value into an owned string.
 */
#include "base/env.h"

#include <cstdlib>

namespace hv::base {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace hv::base
