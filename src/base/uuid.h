#pragma once

#include <string>

#include "base/random.h"

namespace hv::base {

// A new random (version 4) UUID as 36 lower-case characters, e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string new_uuid_v4(const RandomFill& fill = csprng_fill);

}  // namespace hv::base
