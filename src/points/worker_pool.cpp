#include "points/worker_pool.h"

#include <utility>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#endif

namespace morlix {

namespace {

// Lowers the calling worker's priority a little below the caller's thread.
// That thread hands out or takes in every chunk in order, so the workers
// can go no faster than it does; on a busy machine, where every thread
// waits its turn for a core, it then gets its turn before them. On Linux a
// priority set by thread id belongs to that thread alone.
void YieldToCallersThread() {
#ifdef __linux__
  constexpr int kLower = 3;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int priority = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(priority + kLower, 19));
#endif
}

}  // namespace

WorkerPool::WorkerPool(U32 threads) {
  if (threads == 0) threads = 1;
  try {
    workers_.reserve(threads);
    for (U32 i = 0; i < threads; i++) workers_.emplace_back([this, i] { work(i); });
  } catch (...) {
    stop();  // the workers that did start must not outlive the pool
    throw;
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
}

void WorkerPool::run(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

// The cores this process may run on: a container or a CPU affinity mask may
// grant fewer than the machine has.
U32 WorkerPool::all_cores() {
#ifdef __linux__
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<U32>(CPU_COUNT(&allowed));
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1u : static_cast<U32>(cores);
}

void WorkerPool::work(U32 worker) {
  YieldToCallersThread();
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, with nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task(worker);
  }
}

}  // namespace morlix
