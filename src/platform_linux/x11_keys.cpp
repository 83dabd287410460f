#include "platform_linux/x11_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>
#include <utility>

namespace hv::platform {

namespace {

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 47> kNamedKeys{{
    {XKB_KEY_BackSpace, 8},
    {XKB_KEY_Tab, 9},
    {XKB_KEY_ISO_Left_Tab, 9},
    {XKB_KEY_Return, 13},
    {XKB_KEY_KP_Enter, 13},
    {XKB_KEY_Pause, 19},
    {XKB_KEY_Caps_Lock, 20},
    {XKB_KEY_Escape, 27},
    {XKB_KEY_space, 32},
    {XKB_KEY_Page_Up, 33},
    {XKB_KEY_Page_Down, 34},
    {XKB_KEY_End, 35},
    {XKB_KEY_Home, 36},
    {XKB_KEY_Left, 37},
    {XKB_KEY_Up, 38},
    {XKB_KEY_Right, 39},
    {XKB_KEY_Down, 40},
    {XKB_KEY_Print, 44},
    {XKB_KEY_Insert, 45},
    {XKB_KEY_Delete, 46},
    {XKB_KEY_Super_L, 91},
    {XKB_KEY_Super_R, 92},
    {XKB_KEY_Menu, 93},
    {XKB_KEY_Num_Lock, 144},
    {XKB_KEY_Scroll_Lock, 145},
    {XKB_KEY_Shift_L, 160},
    {XKB_KEY_Shift_R, 161},
    {XKB_KEY_Control_L, 162},
    {XKB_KEY_Control_R, 163},
    {XKB_KEY_Alt_L, 164},
    {XKB_KEY_Alt_R, 165},
    {XKB_KEY_ISO_Level3_Shift, 165},
    {XKB_KEY_XF86AudioMute, 173},
    {XKB_KEY_XF86AudioLowerVolume, 174},
    {XKB_KEY_XF86AudioRaiseVolume, 175},
    {XKB_KEY_XF86AudioNext, 176},
    {XKB_KEY_XF86AudioPrev, 177},
    {XKB_KEY_XF86AudioStop, 178},
    {XKB_KEY_XF86AudioPlay, 179},
    {XKB_KEY_XF86AudioPause, 179},
    {XKB_KEY_semicolon, 186},
    {XKB_KEY_equal, 187},
    {XKB_KEY_comma, 188},
    {XKB_KEY_minus, 189},
    {XKB_KEY_period, 190},
    {XKB_KEY_slash, 191},
    {XKB_KEY_grave, 192},
}};

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kMoreNamedKeys{{
    {XKB_KEY_bracketleft, 219},
    {XKB_KEY_backslash, 220},
    {XKB_KEY_bracketright, 221},
    {XKB_KEY_apostrophe, 222},
}};

// The modifiers the macros name by their generic codes.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> kGenericModifiers{{
    {16, XKB_KEY_Shift_L},
    {17, XKB_KEY_Control_L},
    {18, XKB_KEY_Alt_L},
}};

}  // namespace

std::uint32_t keysym_to_vk(std::uint32_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return keysym - XKB_KEY_a + 65;
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return keysym - XKB_KEY_A + 65;
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return keysym - XKB_KEY_0 + 48;
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return keysym - XKB_KEY_F1 + 112;
  for (const auto& [sym, vk] : kNamedKeys) {
    if (sym == keysym) return vk;
  }
  for (const auto& [sym, vk] : kMoreNamedKeys) {
    if (sym == keysym) return vk;
  }
  return 0;
}

std::uint32_t vk_to_keysym(std::uint32_t vk) {
  if (vk >= 65 && vk <= 90) return vk - 65 + XKB_KEY_a;
  if (vk >= 48 && vk <= 57) return vk - 48 + XKB_KEY_0;
  if (vk >= 112 && vk <= 135) return vk - 112 + XKB_KEY_F1;
  for (const auto& [generic, sym] : kGenericModifiers) {
    if (generic == vk) return sym;
  }
  for (const auto& [sym, code] : kNamedKeys) {
    if (code == vk) return sym;
  }
  for (const auto& [sym, code] : kMoreNamedKeys) {
    if (code == vk) return sym;
  }
  return 0;
}

}  // namespace hv::platform
