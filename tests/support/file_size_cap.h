// The cap on every file a test writes. No test writes a file anywhere near
// this size; a coder that loops would otherwise write until the disk is
// full. With the cap the test process (or a program it starts, which
// inherits the cap) is stopped by SIGXFSZ as soon as a file passes it.
#ifndef MORLIX_TESTS_SUPPORT_FILE_SIZE_CAP_H_
#define MORLIX_TESTS_SUPPORT_FILE_SIZE_CAP_H_

#include <sys/resource.h>

namespace morlix_test {

constexpr rlim_t kFileSizeCap = rlim_t{256} << 20;

// Lowers the process's file size limit to the cap; a lower limit stays.
inline void CapFileSizes() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur <= kFileSizeCap) return;
  limit.rlim_cur = kFileSizeCap;
  setrlimit(RLIMIT_FSIZE, &limit);
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_FILE_SIZE_CAP_H_
