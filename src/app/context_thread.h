#pragma once

#include <cstddef>
#include <functional>

namespace hv::app {

// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. False when the thread cannot be
// created (`body` did not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace hv::app
