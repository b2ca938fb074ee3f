#include "signal_cleanup.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace morlix_cli {
namespace {

// A conversion holds at most two temporaries at once (its output and the
// copy for standard output); a few more slots cost nothing.
constexpr int kSlots = 8;

// The handler reads these while the main program may be changing them:
// a slot's path is complete before it is marked used, and it is marked
// unused before its path changes.
struct Slot {
  char path[PATH_MAX];
  volatile sig_atomic_t used;
};
Slot slots[kSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.used) unlink(slot.path);  // async-signal-safe
  }
  // End as the signal would have, so the parent sees which one it was.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

sigset_t CleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kCleanupSignals) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void InstallSignalCleanup() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction cleanup = {};
  cleanup.sa_handler = RemoveTemporariesAndDie;
  cleanup.sa_mask = CleanupSignalSet();  // one handler run at a time
  for (int signal_number : kCleanupSignals) {
    struct sigaction previous = {};
    sigaction(signal_number, nullptr, &previous);
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (previous.sa_handler != SIG_IGN) sigaction(signal_number, &cleanup, nullptr);
  }
}

void EndForClosedStdout() {
  SignalBlock block;
  for (Slot& slot : slots) {
    if (slot.used) unlink(slot.path);
    slot.used = 0;
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached: the signal ends the process
}

SignalBlock::SignalBlock() {
  const sigset_t set = CleanupSignalSet();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int GuardTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  SignalBlock block;
  for (int i = 0; i < kSlots; i++) {
    if (slots[i].used) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used = 1;
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].used = 0;
}

}  // namespace morlix_cli
