// GPSTIME11 item codec, version 2: the point's GPS time (an F64), coded on
// its 64-bit pattern against up to four interleaved time sequences.
//
// Each sequence keeps its last time and its last difference; a new time is
// coded as unchanged, as a multiple of the stored difference plus a
// correction, as a fresh 32-bit difference, as a switch to another
// sequence, or as a new sequence holding the full 64-bit value.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_GPSTIME11_V2_H_
#define MORLIX_CODECS_GPSTIME11_V2_H_

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

namespace gpstime11_v2 {

constexpr U32 kItemSize = 8;

// The multiple of |delta| (not 0) that |diff| is closest to, as the codec
// rounds it: the quotient in single precision, rounded half away from
// zero in double precision; a quotient beyond the I32 range gives I32_MIN.
I32 Multiple(I32 diff, I32 delta);

}  // namespace gpstime11_v2

class LASwriteItemCompressed_GPSTIME11_v2 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_GPSTIME11_v2(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first time and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the time in |item| against the sequences.
  bool write(const U8* item, U32& context) override;

 private:
  // Codes a time that differs from the current sequence's.
  void writeChangedTime(U64 time);
  // Each codes |time| against the current sequence and returns true, or
  // switches to another sequence that |time| fits and returns false.
  bool writeWithoutDelta(U64 time);
  bool writeWithDelta(U64 time);
  // Codes a switch (symbols |first_symbol| + 0..2 of |model|) to the first
  // other sequence within 32 bits of |time|; false when there is none.
  bool switchToOtherSequence(U64 time, U32 first_symbol, ArithmeticModel* model);
  // Starts the next sequence slot with the full |time|.
  void writeNewSequence(U64 time);
  // Replaces the current stored difference by |diff| after enough misses.
  void countMiss(I32 diff);

  ArithmeticEncoder* enc_;  // not owned
  U32 gps_current_;
  U32 gps_next_;
  U64 gps_reference_[4];
  I32 gps_delta_[4];
  I32 gps_delta_miss_[4];
  CodecModelSet<ArithmeticEncoder> gps_multiplier_model_;
  CodecModelSet<ArithmeticEncoder> gps_zero_delta_model_;
  IntegerCompressor gps_compressor_;
};

class LASreadItemCompressed_GPSTIME11_v2 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_GPSTIME11_v2(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first time and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next time of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  // Each decodes the time into the current sequence and returns true, or
  // decodes a switch and returns false; |switched| tells a second switch.
  bool readWithoutDelta(bool& switched);
  bool readWithDelta(bool& switched);
  // Decodes a difference that |symbol| (below kMultiUnchanged) predicts
  // from the stored one into the current sequence.
  void readDifference(U32 symbol);
  void switchSequence(U32 step, bool& switched);
  void readNewSequence();
  void countMiss(I32 diff);

  ArithmeticDecoder* dec_;  // not owned
  U32 gps_current_;
  U32 gps_next_;
  U64 gps_reference_[4];
  I32 gps_delta_[4];
  I32 gps_delta_miss_[4];
  CodecModelSet<ArithmeticDecoder> gps_multiplier_model_;
  CodecModelSet<ArithmeticDecoder> gps_zero_delta_model_;
  IntegerCompressor gps_compressor_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_GPSTIME11_V2_H_
