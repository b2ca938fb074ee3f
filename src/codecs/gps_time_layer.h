// The GPS time layer of the LAS 1.4 core: the state that codes a point's
// GPS time, taken as the 64-bit pattern of its F64 value, within one
// scanner channel's context.
//
// Up to four reference times are kept. A new time is coded as a 32-bit
// difference from the reference in use, predicted by a multiple of the
// difference stored for that reference; a time more than 32 bits away
// switches to another reference that is close enough, or becomes a new
// reference stored in full. There is no "unchanged" code: the core codes a
// time only when it differs from the previous point's.
//
// Writer and reader are mirrors: same models, updated in the same order.
// Change one side, change the other.
#ifndef MORLIX_CODECS_GPS_TIME_LAYER_H_
#define MORLIX_CODECS_GPS_TIME_LAYER_H_

#include "codecs/codec_model_set.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

// |Coder| is ArithmeticEncoder (the writer, which calls encode) or
// ArithmeticDecoder (the reader, which calls decode).
template <typename Coder>
class GpsTimeState {
 public:
  explicit GpsTimeState(Coder* coder);  // the GPS time layer's coder, not owned
  GpsTimeState(const GpsTimeState&) = delete;
  GpsTimeState& operator=(const GpsTimeState&) = delete;

  // Starts over from the time pattern |seed|: every model reset, |seed| the
  // only reference, no stored differences.
  void reset(U64 seed);
  // Codes |time|, which then becomes the reference in use.
  void encode(U64 time);
  // Decodes a time; it is the reference in use afterwards.
  U64 decode();

  // The state, for tests.
  U32 current() const { return gps_current_; }
  U32 next() const { return gps_next_; }
  U64 reference(U32 slot) const { return gps_reference_[slot]; }
  I32 delta(U32 slot) const { return gps_delta_[slot]; }
  I32 misses(U32 slot) const { return gps_delta_miss_[slot]; }

 private:
  // The step (1-3) to the first other reference that |time| fits, or 0.
  U32 stepToFittingReference(U64 time) const;
  // Stores |difference| as the first one of the reference in use.
  void takeFirstDifference(I32 difference);
  // Applies the effect of coding |difference| with multiplier symbol
  // |symbol|, a miss when |miss|, on the miss counter of the reference in
  // use.
  void countMultiplierCode(U32 symbol, bool miss, I32 difference);
  // Puts |time| into the next reference slot and makes it the one in use.
  void takeNewReference(U64 time);

  Coder* coder_;  // not owned
  U32 gps_current_ = 0;
  U32 gps_next_ = 0;
  U64 gps_reference_[4] = {};
  I32 gps_delta_[4] = {};
  I32 gps_delta_miss_[4] = {};
  CodecModelSet<Coder> gps_multiplier_model_;
  CodecModelSet<Coder> gps_zero_delta_model_;
  IntegerCompressor gps_compressor_;
};

template <>
void GpsTimeState<ArithmeticEncoder>::encode(U64 time);
template <>
U64 GpsTimeState<ArithmeticDecoder>::decode();

extern template class GpsTimeState<ArithmeticEncoder>;
extern template class GpsTimeState<ArithmeticDecoder>;

}  // namespace morlix

#endif  // MORLIX_CODECS_GPS_TIME_LAYER_H_
