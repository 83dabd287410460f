#pragma once

// File names cut to the length a file system takes for one name, so that a file received whole can always
// be stored, and the length it takes for a whole path.

#include <cstddef>
#include <string>
#include <string_view>

namespace hv::transfer {

// Linux takes a name of up to 255 bytes, whatever the characters.
inline constexpr std::size_t kMaxNameBytes = 255;

// And a path of up to 4,096 bytes with its terminating NUL (PATH_MAX).
inline constexpr std::size_t kMaxPathBytes = 4'095;

// A longer extension is cut together with the stem: real extensions are short, and keeping a long one
// whole would cut away the name in front of it.
inline constexpr std::size_t kMaxKeptExtensionBytes = 32;

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// "{stem}{suffix}{extension}" (the suffix a collision's " (2)", or empty), in at most kMaxNameBytes: when
// it is longer, the stem is cut at a character boundary and the suffix and the extension are kept.
std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view extension);

// `name` in at most kMaxNameBytes, its extension (from its last ".", unless that is its first byte)
// kept as fit_name keeps it.
std::string fit_name(std::string_view name);

}  // namespace hv::transfer
