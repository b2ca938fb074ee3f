// Threads that run tasks in the order they were handed in. Each task learns
// the index of the worker that runs it, so that it can use coders that
// belong to that worker alone.
#ifndef MORLIX_POINTS_WORKER_POOL_H_
#define MORLIX_POINTS_WORKER_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "types.h"

namespace morlix {

class WorkerPool {
 public:
  using Task = std::function<void(U32 worker)>;

  // Starts |threads| workers (at least one); throws when the system
  // cannot start them.
  explicit WorkerPool(U32 threads);
  // Runs the tasks already handed in, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  U32 size() const { return static_cast<U32>(workers_.size()); }
  // |task| must not throw.
  void run(Task task);

  // The threads that "every core" means: the cores this process may run
  // on, at least one.
  static U32 all_cores();
  // More threads than this are not started: one caller's thread cannot
  // hand out or take in points faster than this many workers code them.
  static constexpr U32 kMostThreads = 64;

 private:
  void work(U32 worker);
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace morlix

#endif  // MORLIX_POINTS_WORKER_POOL_H_
