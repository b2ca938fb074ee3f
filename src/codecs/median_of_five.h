// Running median of the last five values of a coordinate difference.
// The window drops its lowest or its highest value in turn, so that it
// follows the data instead of keeping stale extremes. The exact insertion
// rule is part of the compressed format: the median is the prediction.
#ifndef MORLIX_CODECS_MEDIAN_OF_FIVE_H_
#define MORLIX_CODECS_MEDIAN_OF_FIVE_H_

#include "types.h"

namespace morlix {

class MedianOfFive {
 public:
  MedianOfFive() { reset(); }

  void reset() {
    for (I32& value : values_) value = 0;
    high_ = true;
  }

  I32 get() const { return values_[2]; }

  // The sorted window and the end the next add drops from (for tests).
  I32 value(U32 index) const { return values_[index]; }
  bool high() const { return high_; }

  void add(I32 v) {
    I32* s = values_;
    if (high_) {
      if (v < s[2]) {
        s[4] = s[3];
        s[3] = s[2];
        if (v < s[0]) {
          s[2] = s[1];
          s[1] = s[0];
          s[0] = v;
        } else if (v < s[1]) {
          s[2] = s[1];
          s[1] = v;
        } else {
          s[2] = v;
        }
      } else {
        if (v < s[3]) {
          s[4] = s[3];
          s[3] = v;
        } else {
          s[4] = v;
        }
        high_ = false;
      }
    } else {
      if (s[2] < v) {
        s[0] = s[1];
        s[1] = s[2];
        if (s[4] < v) {
          s[2] = s[3];
          s[3] = s[4];
          s[4] = v;
        } else if (s[3] < v) {
          s[2] = s[3];
          s[3] = v;
        } else {
          s[2] = v;
        }
      } else {
        if (s[1] < v) {
          s[0] = s[1];
          s[1] = v;
        } else {
          s[0] = v;
        }
        high_ = true;
      }
    }
  }

 private:
  I32 values_[5];  // ascending
  bool high_;      // true: the next add drops the highest value
};

}  // namespace morlix

#endif  // MORLIX_CODECS_MEDIAN_OF_FIVE_H_
