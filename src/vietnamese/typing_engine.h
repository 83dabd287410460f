#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::vietnamese {

// Values as kept in the hook state's `typing_method` byte.
enum class TypingMethod : std::uint8_t { off = 0, telex = 1, vni = 2 };

// The word being typed. Its owner (the input control loop) keeps it between keystrokes and may empty or
// shorten it; otherwise only `vietnamese_transform` changes it.
struct VietnameseWordBuffer {
  std::u32string chars;
  // The word is exactly the ư or Ư that a Telex "w" produced on an empty word.
  bool lone_w_horn = false;
};

// What to type on the phone: delete `backspaces` characters, then type `text` (UTF-8).
struct TypingOutput {
  std::string text;
  std::uint64_t backspaces = 0;

  bool operator==(const TypingOutput&) const = default;
};

// Feeds one typed character to the word and answers what the phone must type for it.
TypingOutput vietnamese_transform(VietnameseWordBuffer& buffer, char32_t c, TypingMethod method);

// The edit that turns `old_chars` on screen into `new_chars`: delete back to the common prefix, type the
// rest.
TypingOutput typing_diff(std::u32string_view old_chars, std::u32string_view new_chars);

}  // namespace hv::vietnamese
