// GPSTIME11 item codec, version 1: the point's GPS time (an F64), coded on
// its 64-bit pattern against one stored difference.
//
// While no difference is stored a time is coded as unchanged, as a 32-bit
// difference (which becomes the stored one) or raw. Once one is stored, a
// time is coded as the multiple of it that its difference is closest to,
// plus a correction, or raw when the difference does not fit 32 bits.
// Differences far below or above the stored one replace it after a few
// codings, so that it follows the data.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_GPSTIME11_V1_H_
#define MORLIX_CODECS_GPSTIME11_V1_H_

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

namespace gpstime11_v1 {

constexpr U32 kItemSize = 8;

// The multiplier symbol of |diff| against the stored difference
// |time_diff| (not 0): the quotient in single precision plus one half,
// truncated, clamped to 0 .. 509.
U32 Multiplier(I32 diff, I32 time_diff);

}  // namespace gpstime11_v1

class LASwriteItemCompressed_GPSTIME11_v1 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_GPSTIME11_v1(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first time and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the time in |item| against the previous one.
  bool write(const U8* item, U32& context) override;

 private:
  void writeWithoutDifference(U64 time);
  void writeWithDifference(U64 time);

  ArithmeticEncoder* enc_;  // not owned
  U64 previous_time_;
  I32 time_diff_;      // 0: none stored
  I32 rescale_count_;  // codings far from the stored difference in a row
  CodecModelSet<ArithmeticEncoder> multiplier_model_;
  CodecModelSet<ArithmeticEncoder> zero_diff_model_;
  IntegerCompressor time_diff_compressor_;
};

class LASreadItemCompressed_GPSTIME11_v1 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_GPSTIME11_v1(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first time and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next time of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  void readWithoutDifference();
  void readWithDifference();

  ArithmeticDecoder* dec_;  // not owned
  U64 previous_time_;
  I32 time_diff_;
  I32 rescale_count_;
  CodecModelSet<ArithmeticDecoder> multiplier_model_;
  CodecModelSet<ArithmeticDecoder> zero_diff_model_;
  IntegerCompressor time_diff_compressor_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_GPSTIME11_V1_H_
