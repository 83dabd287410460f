#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hv::vietnamese {

// Position of the last vowel of `base` (0 to 11), in any case and with any tone.
std::optional<std::size_t> find_last_vowel(std::u32string_view chars, int base);

// Position of the vowel that carries the word's tone, or none when the word has no vowel.
std::optional<std::size_t> tone_vowel_index(std::u32string_view chars);

// Strips every tone and puts the last one found back on the vowel `tone_vowel_index` chooses. A word
// without a tone is left alone.
void reposition_tone(std::u32string& chars);

}  // namespace hv::vietnamese
