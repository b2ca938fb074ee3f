// Temporary files that must not outlive the tool, even when a signal ends
// it: SIGINT, SIGTERM and SIGHUP remove every registered file and then end
// the process as the signal would have. SIGPIPE and SIGXFSZ are ignored, so
// that a closed pipe or a file size limit becomes a failed write (EPIPE,
// EFBIG) that the tool cleans up after; a file size limit is reported like
// any other failure, a closed pipe ends the tool quietly.
#ifndef MORLIX_TOOLS_SIGNAL_CLEANUP_H_
#define MORLIX_TOOLS_SIGNAL_CLEANUP_H_

#include <signal.h>

#include <string>

namespace morlix_cli {

// Installs the handlers; called once at the start of main.
void InstallSignalCleanup();

// Keeps the signals that remove temporaries away while a temporary is
// created and registered, so none is created without being known.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;  // restored on the way out, so blocks may nest
};

// Ends the tool as gzip does when the reader of standard output went away:
// quietly, by SIGPIPE, once every registered temporary is removed.
[[noreturn]] void EndForClosedStdout();

// Registers |path| for removal by the handlers; returns a slot for
// Forget, or -1 when every slot is taken (the file then stays unguarded).
int GuardTemporary(const std::string& path);
// Stops guarding the file of |slot| (it was renamed or removed).
void ForgetTemporary(int slot);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_SIGNAL_CLEANUP_H_
