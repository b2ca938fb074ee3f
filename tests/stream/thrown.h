// The int a call throws, for checking the stream and coder exceptions.
#ifndef MORLIX_TESTS_STREAM_THROWN_H_
#define MORLIX_TESTS_STREAM_THROWN_H_

#include <limits>

namespace morlix {

// What |work| threw as an int; INT_MIN when it returned normally.
template <typename Work>
int ThrownBy(Work&& work) {
  try {
    work();
  } catch (int e) {
    return e;
  }
  return std::numeric_limits<int>::min();
}

}  // namespace morlix

#endif  // MORLIX_TESTS_STREAM_THROWN_H_
