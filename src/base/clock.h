#pragma once

#include <cstdint>

namespace hv::base {

// UTC milliseconds since 1970-01-01.
std::int64_t now_millis();

}  // namespace hv::base
