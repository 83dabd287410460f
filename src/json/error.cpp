#include "json/error.h"

#include <fmt/format.h>

namespace hv::json {

std::string Error::text() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

}  // namespace hv::json
