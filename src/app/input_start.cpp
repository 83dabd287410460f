/*
 * Starts input sharing once per slot. It builds an engine and offers it to the slot. Only if the
 * slot takes it does it start a detached hook thread running `hooks->run` on the engine and spawn
 * the control loop on the runtime's executor. Any missing service makes the call do nothing.
 */
#include "app/input_start.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/threads.h"
#include "input/engine.h"

namespace hv::app {

namespace {

// Short enough for the system to keep whole (kThreadNameBytes).
constexpr const char* kHookThreadName = "halvorantis-win";

}  // namespace

void start_input_sharing(const state::AppState& state, Runtime& runtime, const InputSharingServices& input) {
  if (input.slot == nullptr || !input.screen || !input.keyboard || !input.hooks) return;
  auto engine = std::make_shared<input::InputSharingEngine>(*input.screen, input::monotonic_millis);
  // The capture listener is set before the engine is offered, so it is in place before any thread
  // can use the engine.
  engine->set_capture_listener([hooks = input.hooks](bool capturing) { hooks->capture_changed(capturing); });
  // An engine the slot refuses is dropped here, before any thread or loop could use it.
  if (!input.slot->fill(engine)) return;
  try {
    // The thread holds its own shared_ptr, which keeps the engine alive for as long as the
    // detached thread runs.
    std::thread thread([engine, hooks = input.hooks] {
      name_this_thread(kHookThreadName);
      hooks->run(*engine);
    });
    thread.detach();
  } catch (const std::system_error& error) {
    // Flushing stdout first puts earlier output before the error; _Exit then ends the process
    // without running destructors or atexit handlers.
    std::fflush(stdout);
    std::fprintf(stderr, "Failed to spawn Win32 hook thread: %s\n", error.what());
    std::fflush(stderr);
    std::_Exit(1);
  }
  boost::asio::co_spawn(
      runtime.executor(),
      input::run_input_control_loop(engine, std::make_shared<input::StateLoopPorts>(state, input.dropzone),
                                    input.keyboard, input::monotonic_millis),
      boost::asio::detached);
}

}  // namespace hv::app
