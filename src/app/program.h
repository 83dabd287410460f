#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "platform/clipboard.h"
#include "platform/desktop_notifier.h"
#include "platform/desktop_shell.h"
#include "platform/elevated_launcher.h"
#include "platform/file_revealer.h"
#include "platform/host_info.h"
#include "platform/input_hooks.h"
#include "platform/input_synthesizer.h"
#include "platform/keyboard_layout.h"
#include "platform/known_folders.h"
#include "platform/network_adapters.h"
#include "platform/private_files.h"
#include "platform/private_temp.h"
#include "platform/process_runner.h"
#include "platform/screen_info.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"

namespace hv::app {

// What the program takes from the operating system.
struct ProgramPlatform {
  platform::SingleInstance& instance;
  const platform::KnownFolders& folders;
  const platform::HostInfo& host;
  std::shared_ptr<const platform::NetworkAdapters> adapters;
  std::shared_ptr<const platform::PrivateFiles> files;
  // What phones ask of the PC, and outside programs (adb, openers).
  platform::Clipboard& clipboard;
  platform::InputSynthesizer& synthesizer;
  platform::SessionLocker& locker;
  platform::UrlOpener& url_opener;
  platform::DesktopNotifier& notifier;
  const platform::ProcessRunner& runner;
  // Owner-only temporary folders and files (the picture text recognition reads).
  const platform::PrivateTemp& temp;
  // The file manager, and the start of an elevated copy.
  const platform::FileRevealer& revealer;
  const platform::ElevatedLauncher& launcher;
  // Input sharing: the monitors and the cursor, the keyboard layout and the hooks.
  std::shared_ptr<platform::ScreenInfo> screen;
  std::shared_ptr<platform::KeyboardLayout> keyboard;
  std::shared_ptr<platform::InputHooks> input_hooks;
  // Builds the desktop shell from the application context (its failure is fatal). The context outlives the
  // shell.
  std::function<std::expected<std::unique_ptr<platform::DesktopShell>, std::string>(const AppContext&)>
      make_shell;
  // Whether the process runs with administrator rights.
  std::function<bool()> elevation_probe;
  // The logging filter variable's value, when set.
  std::optional<std::string> log_filter;
  // Logged at INFO once logging runs: where the platform put things when it could not use their usual place,
  // and what it goes without.
  std::vector<std::string> start_notes;
  // Logged at INFO once logging runs: the clipboard is kept in memory, for want of a system clipboard.
  std::optional<std::string> clipboard_note;
};

// The program: single instance, logging, the application state, the shell with its command router, then the
// shell's loop. Returns (with 0) only when another copy runs or the guard cannot be made; otherwise the
// process ends from inside, with the shell's exit code, or with a fatal stop's text on standard error.
int run(const ProgramPlatform& platform);

}  // namespace hv::app
