#pragma once

#include <cstdint>

namespace hv::platform {

// The virtual-key code of an X keysym (letters, digits, named keys, modifiers, audio keys); 0 for the rest.
std::uint32_t keysym_to_vk(std::uint32_t keysym);

// The keysym that types a virtual key (the inverse of `keysym_to_vk`, left-hand modifiers); 0 when none.
std::uint32_t vk_to_keysym(std::uint32_t vk);

}  // namespace hv::platform
