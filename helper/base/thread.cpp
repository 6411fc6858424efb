/*
 * Runs callables on detached threads with an explicit stack size and turns a failed start into a
 * Failure. start_thread packs both callables into one heap block, which run takes over on the new
 * thread. The default stack size for other threads is set separately.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "base/inherited.hpp"

namespace zarnik::helper {
namespace {

struct Start {
  std::function<void()> body, on_throw;
};

void* run(void* arg) {
  // From here the new thread owns the block and frees it however the body ends.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  try {
    start->body();
  } catch (...) {
    try {
      if (start->on_throw) start->on_throw();
    } catch (...) {  // nothing left to report with
    }
  }
  return nullptr;
}

Failure cannot_start(int err, std::size_t stack) {
  Failure f = resource_failure(os_failure("start a thread", err).text);
  f.limit = thread_limit(err, stack);
  return f;
}

}  // namespace

Status start_thread(std::function<void()> body, std::function<void()> on_throw, std::size_t stack) {
  Start* start = new (std::nothrow) Start{std::move(body), std::move(on_throw)};
  if (!start) return cannot_start(ENOMEM, stack);
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    err = pthread_attr_setstacksize(&attr, stack);
    if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    if (err == 0) err = pthread_create(&id, &attr, run, start);
    pthread_attr_destroy(&attr);
  }
  if (err != 0) {
    // run never started, so the block is still owned here; after a successful create it must not
    // be touched.
    delete start;
    return cannot_start(err, stack);
  }
  return std::nullopt;
}

void set_default_thread_stack(std::size_t stack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, stack) == 0) (void)pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

}  // namespace zarnik::helper
