#pragma once

#include <memory>

#include "app/input_slot.h"
#include "app/runtime.h"
#include "input/control_loop.h"
#include "platform/input_hooks.h"
#include "platform/keyboard_layout.h"
#include "platform/screen_info.h"
#include "state/app_state.h"

namespace hv::app {

// What input sharing is set up with.
struct InputSharingServices {
  InputSharingSlot* slot = nullptr;
  std::shared_ptr<platform::ScreenInfo> screen;
  std::shared_ptr<platform::KeyboardLayout> keyboard;
  std::shared_ptr<platform::InputHooks> hooks;
  // The drop zone at an edge during a drag; does nothing while empty.
  input::DropzoneHooks dropzone;
};

// Offers a new engine to the slot; only when it fills, starts the hook thread and the control loop. A hook
// thread that cannot be started ends the process.
void start_input_sharing(const state::AppState& state, Runtime& runtime, const InputSharingServices& input);

}  // namespace hv::app
