// WAVEPACKET13 item codec, version 1: the 29-byte wave packet of point
// formats 4 and 5, coded against the previous packet of the chunk.
//
// The descriptor index has its own model. The offset of the waveform
// samples is coded by case: unchanged (returns sharing one waveform), the
// previous offset plus the previous size (packets stored back to back), a
// 32-bit difference predicted by the last such difference, or raw. The
// size, return point location and direction vector follow as integers
// against their previous values (the F32 fields as their bit patterns).
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_WAVEPACKET13_V1_H_
#define MORLIX_CODECS_WAVEPACKET13_V1_H_

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

namespace wavepacket13_v1 {

constexpr U32 kItemSize = 29;
// Everything after the descriptor index.
constexpr U32 kFieldBytes = 28;

// How an offset is coded; a case also selects the model of the next one.
enum OffsetCase : U32 { kSameOffset = 0, kAfterPrevious = 1, kDifference = 2, kRawOffset = 3 };
constexpr U32 kOffsetCases = 4;

// The case of |offset| after a packet at |previous_offset| of
// |previous_size| bytes.
OffsetCase OffsetCaseOf(U64 offset, U64 previous_offset, U32 previous_size);

}  // namespace wavepacket13_v1

class LASwriteItemCompressed_WAVEPACKET13_v1 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_WAVEPACKET13_v1(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first packet and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes the packet in |item| against the previous one.
  bool write(const U8* item, U32& context) override;

 private:
  void writeOffset(U64 offset, U64 previous_offset, U32 previous_size);

  ArithmeticEncoder* enc_;  // not owned
  U8 previous_[wavepacket13_v1::kFieldBytes];
  I32 offset_delta_;  // the last difference coded in case kDifference
  U32 offset_case_;   // the case of the previous packet's offset
  CodecModelSet<ArithmeticEncoder> descriptor_model_;
  CodecModelSet<ArithmeticEncoder> offset_case_models_;
  IntegerCompressor offset_delta_compressor_;
  IntegerCompressor packet_size_compressor_;
  IntegerCompressor return_point_compressor_;
  IntegerCompressor xyz_compressor_;
};

class LASreadItemCompressed_WAVEPACKET13_v1 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_WAVEPACKET13_v1(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first packet and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next packet of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  U64 readOffset(U64 previous_offset, U32 previous_size);

  ArithmeticDecoder* dec_;  // not owned
  U8 previous_[wavepacket13_v1::kFieldBytes];
  I32 offset_delta_;
  U32 offset_case_;
  CodecModelSet<ArithmeticDecoder> descriptor_model_;
  CodecModelSet<ArithmeticDecoder> offset_case_models_;
  IntegerCompressor offset_delta_compressor_;
  IntegerCompressor packet_size_compressor_;
  IntegerCompressor return_point_compressor_;
  IntegerCompressor xyz_compressor_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_WAVEPACKET13_V1_H_
