// "Every core" is the cores this process may run on, not the machine's: a
// process confined to two cores by its affinity mask (as a container or
// taskset confines it) starts two workers, not one per core of the machine.
// The workers yield to the thread that hands them their chunks.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "points/worker_pool.h"

namespace {

TEST(WorkerPool, EveryCoreIsEveryCoreThisProcessMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  if (CPU_COUNT(&allowed) < 3) GTEST_SKIP() << "needs three cores to confine the process to two";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; cpu++) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      kept++;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
  const morlix::U32 cores = morlix::WorkerPool::all_cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(cores, 2u);
  EXPECT_EQ(morlix::WorkerPool::all_cores(), static_cast<morlix::U32>(CPU_COUNT(&allowed)));
}

// A worker runs at a priority three steps below the thread that started the
// pool, and that thread keeps its own.
TEST(WorkerPool, WorkersRunJustBelowTheCallersPriority) {
  const auto self = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int caller = getpriority(PRIO_PROCESS, self);
  ASSERT_EQ(errno, 0);
  std::atomic<int> worker{-100};
  {
    morlix::WorkerPool pool(1);
    pool.run([&worker](morlix::U32) {
      errno = 0;
      const int priority = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
      worker = errno == 0 ? priority : -101;
    });
  }  // joined: the task has run
  EXPECT_EQ(worker.load(), caller + 3 > 19 ? 19 : caller + 3);
  EXPECT_EQ(getpriority(PRIO_PROCESS, self), caller);
}

}  // namespace
