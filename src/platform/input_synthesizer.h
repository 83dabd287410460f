#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace hv::platform {

enum class SynthButton : std::uint8_t { left, right, middle };

// Relative pointer motion in whole pixels.
struct SynthMotion {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const SynthMotion&) const = default;
};

struct SynthButtonPress {
  SynthButton button = SynthButton::left;
  bool down = false;
  bool operator==(const SynthButtonPress&) const = default;
};

// Wheel turn in wheel units, 120 per notch; positive is up (vertical) or right (horizontal).
struct SynthWheel {
  bool horizontal = false;
  std::int32_t amount = 0;
  bool operator==(const SynthWheel&) const = default;
};

// A key by virtual-key code; `extended` marks the keys the system sends with the extended flag.
struct SynthKey {
  std::uint16_t vk = 0;
  bool down = false;
  bool extended = false;
  bool operator==(const SynthKey&) const = default;
};

// One UTF-16 unit of text, typed as a key of its own.
struct SynthUnit {
  char16_t unit = 0;
  bool down = false;
  bool operator==(const SynthUnit&) const = default;
};

using SynthRecord = std::variant<SynthMotion, SynthButtonPress, SynthWheel, SynthKey, SynthUnit>;

// Inserts synthesised input into the system's input stream.
class InputSynthesizer {
 public:
  virtual ~InputSynthesizer() = default;
  // Inserts the records in order as one batch that no other synthesised input interleaves; answers how
  // many were inserted (0 when the system refused them or there is nothing to insert into).
  virtual std::size_t insert(std::span<const SynthRecord> records) = 0;
};

// Locks the user's session (the lock screen).
class SessionLocker {
 public:
  virtual ~SessionLocker() = default;
  virtual void lock_session() = 0;
};

}  // namespace hv::platform
