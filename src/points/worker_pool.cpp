#include "points/worker_pool.h"

#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace morlix {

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
