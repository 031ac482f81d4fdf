#include "workspace/syntax/parse_release.h"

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
  unsigned trees = 0; // of `pending`, replaced trees
};

// Replaced trees being deleted at once: typing faster than they are freed
// then frees on the main thread instead of growing without end.
constexpr unsigned kMaxTreeThreads = 4;

Releases& releases() noexcept {
  static Releases r;
  return r;
}

void finished(bool tree) noexcept {
  Releases& r = releases();
  {
    std::lock_guard lock(r.mutex);
    --r.pending;
    if (tree) --r.trees;
  }
  r.done.notify_all();
}

void* releaseRun(void* arg) noexcept {
  auto* state = static_cast<HighlightState*>(arg);
  state->release();
  delete state;
  {
    // Trees replaced by the pane's last keys may still be being freed: the
    // memory goes back to the system once they are.
    Releases& r = releases();
    std::unique_lock lock(r.mutex);
    r.done.wait(lock, [&r] { return r.trees == 0; });
  }
  (void)::malloc_trim(0);
  finished(false);
  return nullptr;
}

void* treeRun(void* arg) noexcept {
  ts_tree_delete(static_cast<TSTree*>(arg));
  finished(true);
  return nullptr;
}

// Runs `run(arg)` on a detached thread that takes no signals (they stay
// with the threads that handle them); false when none could be started.
bool startThread(void* (*run)(void*), void* arg) noexcept {
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&thread, &attr, run, arg) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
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
    ++r.pending;
  }
  if (!startThread(releaseRun, moved)) (void)releaseRun(moved);
}

void deleteTreeInBackground(TSTree* tree) noexcept {
  if (tree == nullptr) return;
  Releases& r = releases();
  bool here = false;
  {
    std::lock_guard lock(r.mutex);
    here = r.trees >= kMaxTreeThreads;
    if (!here) {
      ++r.pending;
      ++r.trees;
    }
  }
  if (here) ts_tree_delete(tree);
  else if (!startThread(treeRun, tree)) (void)treeRun(tree);
}

void waitForParseReleases() noexcept {
  Releases& r = releases();
  std::unique_lock lock(r.mutex);
  r.done.wait(lock, [&r] { return r.pending == 0; });
}

} // namespace tolvik::workspace
