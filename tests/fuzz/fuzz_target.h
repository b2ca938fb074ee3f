// What every fuzz target shares: the entry point that libFuzzer (or
// replay_main.cpp, without libFuzzer) calls with each input, and a check
// that stops the run with a message, so a wrong result is reported like a
// crash.
#ifndef MORLIX_TESTS_FUZZ_FUZZ_TARGET_H_
#define MORLIX_TESTS_FUZZ_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

#endif  // MORLIX_TESTS_FUZZ_FUZZ_TARGET_H_
