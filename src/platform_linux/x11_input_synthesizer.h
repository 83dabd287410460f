#pragma once

// Synthesised input through the X server's XTEST extension, on a connection of its own. A batch is sent
// under one lock and ends with a round trip, so no other batch of this process interleaves with it.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/input_synthesizer.h"

namespace hv::platform {

class DisplayLoss;

class X11InputSynthesizer final : public InputSynthesizer {
 public:
  // Without a display or XTEST every batch inserts nothing.
  explicit X11InputSynthesizer(const char* display_name = nullptr);
  ~X11InputSynthesizer() override;
  X11InputSynthesizer(const X11InputSynthesizer&) = delete;
  X11InputSynthesizer& operator=(const X11InputSynthesizer&) = delete;

  std::size_t insert(std::span<const SynthRecord> records) override;

 private:
  bool key(std::uint32_t keysym, bool down);
  bool character(char32_t c, bool down);
  unsigned int keycode_for(std::uint32_t keysym, bool& shifted);
  bool still_bound(unsigned int code, std::uint32_t keysym);
  struct Locks {
    unsigned int mods = 0;
    int group = 0;
  };
  Locks set_locks_aside();
  void restore_locks(const Locks& locks);

  std::mutex mutex_;
  Display* display_ = nullptr;
  // Once the display went away every batch inserts nothing.
  std::unique_ptr<DisplayLoss> loss_;
  // Wheel units not yet turned into clicks, vertical and horizontal.
  std::int32_t wheel_carry_[2] = {0, 0};
  // Keycodes without keysyms, bound on demand to characters the keymap lacks; the next one to reuse.
  std::vector<unsigned int> spare_keycodes_;
  std::size_t next_spare_ = 0;
  std::map<std::uint32_t, unsigned int> bound_;  // keysym -> spare keycode it is bound to
  char16_t pending_high_ = 0;
  // Caps Lock and the modifier Num Lock locks.
  unsigned int lock_mods_ = LockMask;
};

}  // namespace hv::platform
