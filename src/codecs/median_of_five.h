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

  // Inserts |v| into the four values that stay: the lowest four while the
  // highest is dropped, else the highest four. Written as selects, minima
  // and maxima instead of branches: where a new value falls is data, and a
  // mispredicted branch costs more than the few extra operations. Equal
  // values may trade places, which leaves the same values in every slot.
  void add(I32 v) {
    I32* s = values_;
    const I32* kept = s + (high_ ? 0 : 1);
    const I32 a0 = kept[0];
    const I32 a1 = kept[1];
    const I32 a2 = kept[2];
    const I32 a3 = kept[3];
    // Dropping the highest goes on while values come in below the median,
    // dropping the lowest while they come in above it.
    high_ = (v < s[2]) | ((v == s[2]) & !high_);
    s[0] = Min(a0, v);
    s[1] = Max(a0, Min(a1, v));
    s[2] = Max(a1, Min(a2, v));
    s[3] = Max(a2, Min(a3, v));
    s[4] = Max(a3, v);
  }

 private:
  static I32 Min(I32 a, I32 b) { return b < a ? b : a; }
  static I32 Max(I32 a, I32 b) { return a < b ? b : a; }

  I32 values_[5];  // ascending
  bool high_;      // true: the next add drops the highest value
};

}  // namespace morlix

#endif  // MORLIX_CODECS_MEDIAN_OF_FIVE_H_
