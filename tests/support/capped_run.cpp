// Runs a command under the tests' file size cap (file_size_cap.h), for the
// tests that are not GoogleTest programs, which cap themselves: the Python
// package's tests, the examples, the install check and the fuzz replays.
// CTest starts each of them through this, so the cap holds however the
// suite is run.
//   morlix_capped_run COMMAND [ARGUMENTS...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/file_size_cap.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMMAND [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  morlix_test::CapFileSizes();
  execvp(argv[1], argv + 1);
  std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
  return 127;
}
