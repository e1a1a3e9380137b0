/*
 * Runs a caller's function on a pthread with a chosen stack size, passing it through a plain entry
 * point, then joins that thread.
 */
#include "common/stack_thread.h"

#include <pthread.h>

namespace wl {

namespace {

void* trampoline(void* fn) {
  (*static_cast<const std::function<void()>*>(fn))();
  return nullptr;
}

}  // namespace

bool run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started =
      pthread_attr_setstacksize(&attr, bytes) == 0 &&
      pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  // The join keeps `fn`, borrowed by reference, alive for as long as the thread uses it.
  if (started) pthread_join(thread, nullptr);
  return started;
}

}  // namespace wl
