/*
 * Frees a highlight state's parse on a detached thread and lets a caller block until no release is
 * pending. The state is moved to the heap and counted under the mutex, then releaseRun frees it,
 * trims the heap and takes the count back down. An empty state, or one that cannot be moved to the
 * heap, is released on the calling thread.
 */
#include "workspace/parse_release.h"

#include <tree_sitter/api.h>

#include <condition_variable>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>

namespace tolvik::workspace {
namespace {

struct Releases {
  std::mutex mutex;
  std::condition_variable done;
  unsigned pending = 0;
};

Releases& releases() noexcept {
  static Releases r;
  return r;
}

void* releaseRun(void* arg) noexcept {
  auto* state = static_cast<HighlightState*>(arg);
  state->release();
  delete state;
  (void)::malloc_trim(0);
  Releases& r = releases();
  {
    std::lock_guard lock(r.mutex);
    --r.pending;
  }
  r.done.notify_all();
  return nullptr;
}

} // namespace

void releaseParseInBackground(HighlightState& state) noexcept {
  if (state.empty()) {
    state.release();
    return;
  }
  auto* moved = new (std::nothrow) HighlightState(std::move(state));
  if (moved == nullptr) {
    state.release();
    return;
  }
  Releases& r = releases();
  {
    std::lock_guard lock(r.mutex);
    // Counted before the thread exists, so a later wait cannot see zero while this release is
    // still to run.
    ++r.pending;
  }
  // The thread takes no signals: they stay with the threads that handle them.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attr, releaseRun, moved) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // Run here, releaseRun also lowers the count, so waiters are not left hanging.
  if (!started) (void)releaseRun(moved);
}

void waitForParseReleases() noexcept {
  Releases& r = releases();
  std::unique_lock lock(r.mutex);
  r.done.wait(lock, [&r] { return r.pending == 0; });
}

} // namespace tolvik::workspace
