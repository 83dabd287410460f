#include "platform_linux/x11_input_synthesizer.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform_linux/x11_display_loss.h"
#include "platform_linux/x11_keys.h"

namespace hv::platform {

namespace {

constexpr std::int32_t kWheelClick = 120;

unsigned int button_number(SynthButton button) {
  switch (button) {
    case SynthButton::left:
      return 1;
    case SynthButton::middle:
      return 2;
    case SynthButton::right:
      return 3;
  }
  return 1;
}

// The keysym of a character: Latin-1 by value, the rest in the Unicode keysym range.
std::uint32_t character_keysym(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  return 0x01000000u + c;
}

}  // namespace

X11InputSynthesizer::X11InputSynthesizer(const char* display_name) {
  display_ = XOpenDisplay(display_name);
  if (display_ == nullptr) return;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display_);
    display_ = nullptr;
    return;
  }
  // Keycodes with no keysym at all, from the top down, for characters the keymap lacks.
  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(display_, &min_code, &max_code);
  KeySym* map =
      XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (map != nullptr) {
    for (int code = max_code; code >= min_code && spare_keycodes_.size() < 8; --code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i) empty = empty && map[(code - min_code) * per_code + i] == NoSymbol;
      if (empty) spare_keycodes_.push_back(static_cast<unsigned int>(code));
    }
    XFree(map);
  }
  lock_mods_ |= XkbKeysymToModifiers(display_, XK_Num_Lock);
  loss_ = std::make_unique<DisplayLoss>(display_);
}

X11InputSynthesizer::~X11InputSynthesizer() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned int X11InputSynthesizer::keycode_for(std::uint32_t keysym, bool& shifted) {
  shifted = false;
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (code == 0) return 0;
  if (XkbKeycodeToKeysym(display_, code, 0, 0) == keysym) return code;
  if (XkbKeycodeToKeysym(display_, code, 0, 1) == keysym) {
    shifted = true;
    return code;
  }
  return 0;
}

// A new keymap (setxkbmap, another layout) takes back the spare keys bound to characters.
bool X11InputSynthesizer::still_bound(unsigned int code, std::uint32_t keysym) {
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &per_code);
  const bool bound = syms != nullptr && per_code > 0 && syms[0] == keysym;
  if (syms != nullptr) XFree(syms);
  return bound;
}

bool X11InputSynthesizer::key(std::uint32_t keysym, bool down) {
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (code == 0) return false;
  return XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0;
}

bool X11InputSynthesizer::character(char32_t c, bool down) {
  const std::uint32_t keysym = character_keysym(c);
  bool shifted = false;
  unsigned int code = 0;
  if (auto it = bound_.find(keysym); it != bound_.end() && still_bound(it->second, keysym)) {
    code = it->second;
  } else {
    code = keycode_for(keysym, shifted);
  }
  if (code == 0) {
    if (spare_keycodes_.empty()) return false;
    // Each character the keymap lacks gets a spare key of its own, left bound until the spare is reused,
    // so a program that reads the keymap late still finds it.
    code = spare_keycodes_[next_spare_];
    next_spare_ = (next_spare_ + 1) % spare_keycodes_.size();
    std::erase_if(bound_, [code](const auto& entry) { return entry.second == code; });
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(code), 2, syms, 1);
    XSync(display_, False);
    bound_[keysym] = code;
  }
  const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  bool ok = true;
  if (shifted && down && shift != 0) ok = XTestFakeKeyEvent(display_, shift, True, CurrentTime) != 0 && ok;
  ok = XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) != 0 && ok;
  if (shifted && !down && shift != 0) ok = XTestFakeKeyEvent(display_, shift, False, CurrentTime) != 0 && ok;
  return ok;
}

// The server applies its lock and group state to the keys that type text: Caps Lock would change the case
// of letters (the client converts a keysym whose Lock it sees unconsumed), Num Lock the keypad, and another
// active group the keysyms found in the first. Text is typed with them set aside, and they are put back
// right after it.
X11InputSynthesizer::Locks X11InputSynthesizer::set_locks_aside() {
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return {};
  const Locks locks{state.locked_mods & lock_mods_, state.locked_group};
  if (locks.mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locks.mods, 0);
  if (locks.group != 0) XkbLockGroup(display_, XkbUseCoreKbd, 0);
  return locks;
}

void X11InputSynthesizer::restore_locks(const Locks& locks) {
  if (locks.mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locks.mods, locks.mods);
  if (locks.group != 0) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned int>(locks.group));
}

std::size_t X11InputSynthesizer::insert(std::span<const SynthRecord> records) {
  std::lock_guard lock(mutex_);
  if (display_ == nullptr || loss_->lost()) return 0;
  const bool text = std::any_of(records.begin(), records.end(),
                                [](const SynthRecord& r) { return std::holds_alternative<SynthUnit>(r); });
  const Locks locks = text ? set_locks_aside() : Locks{};
  std::size_t inserted = 0;
  for (const auto& record : records) {
    bool ok = false;
    if (const auto* motion = std::get_if<SynthMotion>(&record)) {
      ok = XTestFakeRelativeMotionEvent(display_, motion->dx, motion->dy, CurrentTime) != 0;
    } else if (const auto* press = std::get_if<SynthButtonPress>(&record)) {
      ok = XTestFakeButtonEvent(display_, button_number(press->button), press->down ? True : False,
                                CurrentTime) != 0;
    } else if (const auto* wheel = std::get_if<SynthWheel>(&record)) {
      // 120 units a click, the rest kept for the next turn on the same axis.
      std::int32_t& carry = wheel_carry_[wheel->horizontal ? 1 : 0];
      const std::int64_t units = static_cast<std::int64_t>(carry) + wheel->amount;
      const std::int64_t clicks = units / kWheelClick;
      carry = static_cast<std::int32_t>(units - clicks * kWheelClick);
      const unsigned int button = wheel->horizontal ? (clicks > 0 ? 7 : 6) : (clicks > 0 ? 4 : 5);
      ok = true;
      for (std::int64_t i = 0; i < (clicks < 0 ? -clicks : clicks) && i < 1000; ++i) {
        ok = XTestFakeButtonEvent(display_, button, True, CurrentTime) != 0 &&
             XTestFakeButtonEvent(display_, button, False, CurrentTime) != 0 && ok;
      }
    } else if (const auto* k = std::get_if<SynthKey>(&record)) {
      const std::uint32_t keysym = vk_to_keysym(k->vk);
      ok = keysym != 0 && key(keysym, k->down);
    } else if (const auto* unit = std::get_if<SynthUnit>(&record)) {
      const char16_t u = unit->unit;
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (unit->down) pending_high_ = u;
        ok = true;  // typed with its low half
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        const char32_t c = base::code_point_of_surrogates(pending_high_, u);
        ok = pending_high_ != 0 && character(c, unit->down);
        if (!unit->down) pending_high_ = 0;
      } else {
        ok = character(u, unit->down);
      }
    }
    if (ok) ++inserted;
  }
  restore_locks(locks);
  XSync(display_, False);
  return inserted;
}

}  // namespace hv::platform
