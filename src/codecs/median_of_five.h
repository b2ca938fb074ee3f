// Running median of the last five values of a coordinate difference.
// The window drops its lowest or its highest value in turn, so that it
// follows the data instead of keeping stale extremes. The exact insertion
// rule is part of the compressed format: the median is the prediction.
#ifndef MORLIX_CODECS_MEDIAN_OF_FIVE_H_
#define MORLIX_CODECS_MEDIAN_OF_FIVE_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // Dropping the highest goes on while values come in below the median,
    // dropping the lowest while they come in above it.
    high_ = (v < s[2]) | ((v == s[2]) & !high_);
    const I32 top = Max(kept[3], v);
#if defined(__SSE2__)
    // The four lower slots at once, in one vector register: slot i takes
    // the larger of kept value i - 1 (the lowest I32 below slot 0) and the
    // smaller of kept value i and v. A compiler left to pack the scalar
    // form into one store spends more instructions on the packing.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept));
    const __m128i below = _mm_or_si128(_mm_slli_si128(a, 4), _mm_cvtsi32_si128(I32_MIN));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), Max4(below, Min4(a, _mm_set1_epi32(v))));
#else
    const I32 a0 = kept[0];
    const I32 a1 = kept[1];
    const I32 a2 = kept[2];
    const I32 a3 = kept[3];
    s[0] = Min(a0, v);
    s[1] = Max(a0, Min(a1, v));
    s[2] = Max(a1, Min(a2, v));
    s[3] = Max(a2, Min(a3, v));
#endif
    s[4] = top;
  }

 private:
  static I32 Min(I32 a, I32 b) { return b < a ? b : a; }
  static I32 Max(I32 a, I32 b) { return a < b ? b : a; }
#if defined(__SSE2__)
  // Lane by lane; SSE2 has no 32-bit minimum or maximum of its own.
  static __m128i Min4(__m128i a, __m128i b) {
    const __m128i a_above = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_above, b), _mm_andnot_si128(a_above, a));
  }
  static __m128i Max4(__m128i a, __m128i b) {
    const __m128i a_above = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(a_above, a), _mm_andnot_si128(a_above, b));
  }
#endif

  I32 values_[5];  // ascending
  bool high_;      // true: the next add drops the highest value
};

}  // namespace morlix

#endif  // MORLIX_CODECS_MEDIAN_OF_FIVE_H_
