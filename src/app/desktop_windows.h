#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_context.h"
#include "platform/desktop_shell.h"
#include "state/dropzone_anchor.h"
#include "state/input_sharing.h"

namespace hv::app {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kDropzoneWindow = "dropzone";

// The floating drop zone: fixed 250 × 145, undecorated, above other windows, outside the taskbar; it takes
// the focus only when `focus` is set.
platform::WindowSpec dropzone_window_spec(bool focus);

// Where the drop zone goes while a drag is held at `anchor`'s edge, in physical pixels: a 260 × 152 box
// (scaled by the monitor's scale, taken between 1 and 4) beside the edge, following the cursor along it
// and kept 16 (scaled) from the monitor's corners; an unknown edge puts it near the top-right corner.
platform::PhysicalPosition dropzone_position(const state::DropzoneAnchor& anchor);

// The main window and the drop zone, as the tray, the commands, input sharing and the file sender reach
// them. Each call returns at once and runs whole on the shell's thread, in the order of the calls, so a
// hide can never fall between a show's flag and its window. Made once by the program; it outlives the shell.
class DesktopWindows {
 public:
  DesktopWindows(platform::DesktopShell& shell, std::optional<platform::WindowSpec> main_window,
                 std::shared_ptr<state::InputSharing> input)
      : shell_(shell), main_window_(std::move(main_window)), input_(std::move(input)) {}
  DesktopWindows(const DesktopWindows&) = delete;
  DesktopWindows& operator=(const DesktopWindows&) = delete;

  void show_main_window();
  void toggle_dropzone(bool hide_allowed);
  void show_dropzone_near_edge(state::DropzoneAnchor anchor);
  void hide_auto_shown_dropzone();

  // True while the drop zone is up because of a drag at an edge (and may be hidden again by itself).
  bool dropzone_auto_shown() const { return dropzone_auto_shown_.load(); }

 private:
  void show_main_window_now();
  void toggle_dropzone_now(bool hide_allowed);
  void show_dropzone_near_edge_now(const state::DropzoneAnchor& anchor);
  void hide_auto_shown_dropzone_now();

  platform::DesktopShell& shell_;
  const std::optional<platform::WindowSpec> main_window_;
  const std::shared_ptr<state::InputSharing> input_;
  std::atomic<bool> dropzone_auto_shown_{false};
};

}  // namespace hv::app
