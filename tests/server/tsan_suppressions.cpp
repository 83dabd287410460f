// Asio frees a strand's type-erased executor after a release decrement and an acquire fence. That is
// correct, but ThreadSanitizer does not model standalone fences (g++ warns about it under -fsanitize=thread),
// so it reports the delete as racing with the other thread's decrement. Only that one frame is hidden.
// Debian's spdlog library is not built for ThreadSanitizer either: when a shared logger's last reference is
// let go inside it (a test's log capture put back), the decrement there is unseen and the delete is reported
// as racing with a decrement made earlier on another thread.
extern "C" const char* __tsan_default_suppressions() {
  return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n"
         "race:libspdlog.so\n";
}
