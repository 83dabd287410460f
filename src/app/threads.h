#pragma once

// What the program's own threads ask of the system beyond std::thread: a stack of a chosen size, and a name
// that process lists and debuggers show. The core's only calls to the system's thread library are here.

#include <cstddef>
#include <functional>
#include <string_view>

namespace hv::app {

// The stack of the thread that builds the application context.
inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. False when the thread cannot be
// created (`body` did not run).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// The system keeps this many bytes of a thread's name.
inline constexpr std::size_t kThreadNameBytes = 15;

// Names the calling thread: the first kThreadNameBytes bytes of `name`. A name the system refuses leaves
// the thread as it was.
void name_this_thread(std::string_view name);

}  // namespace hv::app
