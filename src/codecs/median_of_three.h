// The middle one of three values: the version 1 point coder predicts a
// coordinate difference from the last three differences this way. The
// order of the comparisons decides nothing but the result, which is the
// prediction and so part of the compressed format.
#ifndef MORLIX_CODECS_MEDIAN_OF_THREE_H_
#define MORLIX_CODECS_MEDIAN_OF_THREE_H_

#include "types.h"

namespace morlix {

inline I32 MedianOfThree(I32 a, I32 b, I32 c) {
  if (a >= b) {
    if (a < c) return a;
    return b > c ? b : c;
  }
  if (b < c) return b;
  return a > c ? a : c;
}

}  // namespace morlix

#endif  // MORLIX_CODECS_MEDIAN_OF_THREE_H_
