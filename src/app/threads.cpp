/*
 * The pthread calls behind a sized thread stack and thread names.
 */
#include "app/threads.h"

#include <pthread.h>

#include <string>

namespace hv::app {

namespace {

void* thread_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, thread_body, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  return true;
}

void name_this_thread(std::string_view name) {
  // substr caps the name at kThreadNameBytes; a shorter name is kept whole.
  const std::string kept(name.substr(0, kThreadNameBytes));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace hv::app
