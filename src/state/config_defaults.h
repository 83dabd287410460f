#pragma once

#include <vector>

#include "records/custom_macro.h"
#include "records/input_config.h"

namespace hv::state {

// Input sharing on, towards the right edge, sensitivity 1.2, Telex typing, no target phone, drag to the
// edge on, no per-phone edges.
records::InputConfig default_input_config();

// The macro deck a new installation starts with, and the one that replaces an empty deck.
std::vector<records::CustomMacro> default_custom_macros();

}  // namespace hv::state
