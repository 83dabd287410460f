#pragma once

// What the program takes from a desktop session: GTK 3 with its WebKitGTK windows and tray, the X11
// clipboard, input on X11 and desktop notifications. These libraries are many and slow to load, so they live
// in a module of their own (halvorantis-desktop.so, beside the program) that the program loads only when a
// display is there; without one the stand-ins of platform_linux/no_display.h take their place.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/desktop_notifier.h"
#include "platform/desktop_shell.h"
#include "platform/input_hooks.h"
#include "platform/input_synthesizer.h"
#include "platform/keyboard_layout.h"
#include "platform/screen_info.h"
#include "platform_linux/gtk/gtk_host.h"

namespace hv::platform {

// The keyboard layout and the hooks that keep it up to date.
struct InputDevices {
  std::shared_ptr<KeyboardLayout> keyboard;
  std::shared_ptr<InputHooks> hooks;
};

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  // Opens the display for GTK on the main thread (once), which from then on is GTK's and runs the desktop
  // host's loop; false when there is none. Before any other thread starts. The display's going away is told
  // to `gone` from the moment it is open (see open_gtk_display).
  virtual bool open_display(DisplayGone gone) = 0;
  // The desktop host (see GtkHost); needs open_display() first.
  virtual std::expected<std::unique_ptr<DesktopShell>, std::string> make_host(GtkHostSettings settings,
                                                                              DesktopPage page) = 0;
  // The X11 clipboard on the desktop host's loop, made on the main thread after open_display(); other
  // threads' calls wait for the loop. Why it cannot be made.
  virtual std::expected<std::unique_ptr<Clipboard>, std::string> host_loop_clipboard() = 0;
  // The X11 clipboard with GTK on a thread of its own, for the other hosts. Why it cannot be made.
  virtual std::expected<std::unique_ptr<Clipboard>, std::string> own_thread_clipboard() = 0;
  virtual std::unique_ptr<DesktopNotifier> notifier() = 0;
  virtual std::unique_ptr<InputSynthesizer> synthesizer() = 0;
  virtual std::shared_ptr<ScreenInfo> screen() = 0;
  virtual InputDevices input() = 0;
};

// The module's file name, and the one symbol it exports: a function returning its session (made once, never
// destroyed).
inline constexpr char kDesktopModuleFile[] = "halvorantis-desktop.so";
inline constexpr char kDesktopSessionSymbol[] = "halvorantis_desktop_session";
using DesktopSessionEntry = DesktopSession* (*)();

// Loads the module from `folder` (once per process); the loader's reason when it cannot.
std::expected<DesktopSession*, std::string> load_desktop_session(const std::filesystem::path& folder);

}  // namespace hv::platform
