// POINT10 item codec, version 2: the 20-byte core of point formats 0-5,
// coded against the previous point of the chunk.
//
// Item bytes: X, Y, Z (I32), intensity (U16), the return byte (return
// number, number of returns, scan direction, edge of flight line), the
// classification byte, scan angle rank, user data, point source ID (U16).
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_POINT10_V2_H_
#define MORLIX_CODECS_POINT10_V2_H_

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/median_of_five.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

namespace point10_v2 {

constexpr U32 kItemSize = 20;

// Class of a return byte's (number of returns, return number) pair, 0-15,
// and its level |returns - number|, 0-7. Both select per-return state.
U32 ReturnClass(U8 return_byte);
U32 ReturnLevel(U8 return_byte);

}  // namespace point10_v2

class LASwriteItemCompressed_POINT10_v2 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_POINT10_v2(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first point and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes |item| against the previous point.
  bool write(const U8* item, U32& context) override;

 private:
  void writeCoordinates(const U8* item, U32 m, U32 l, bool single);

  ArithmeticEncoder* enc_;  // not owned
  U8 last_item_[point10_v2::kItemSize];
  U16 last_intensity_[16];
  MedianOfFive x_diff_median_[16];
  MedianOfFive y_diff_median_[16];
  I32 last_z_[8];
  CodecModelSet<ArithmeticEncoder> change_model_;
  CodecModelSet<ArithmeticEncoder> bit_byte_models_;
  CodecModelSet<ArithmeticEncoder> classification_models_;
  CodecModelSet<ArithmeticEncoder> scan_angle_models_;
  CodecModelSet<ArithmeticEncoder> user_data_models_;
  IntegerCompressor intensity_compressor_;
  IntegerCompressor point_source_compressor_;
  IntegerCompressor dx_compressor_;
  IntegerCompressor dy_compressor_;
  IntegerCompressor z_compressor_;
};

class LASreadItemCompressed_POINT10_v2 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_POINT10_v2(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first point and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next point of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  void readCoordinates(U32 m, U32 l, bool single);

  ArithmeticDecoder* dec_;  // not owned
  U8 last_item_[point10_v2::kItemSize];
  U16 last_intensity_[16];
  MedianOfFive x_diff_median_[16];
  MedianOfFive y_diff_median_[16];
  I32 last_z_[8];
  CodecModelSet<ArithmeticDecoder> change_model_;
  CodecModelSet<ArithmeticDecoder> bit_byte_models_;
  CodecModelSet<ArithmeticDecoder> classification_models_;
  CodecModelSet<ArithmeticDecoder> scan_angle_models_;
  CodecModelSet<ArithmeticDecoder> user_data_models_;
  IntegerCompressor intensity_compressor_;
  IntegerCompressor point_source_compressor_;
  IntegerCompressor dx_compressor_;
  IntegerCompressor dy_compressor_;
  IntegerCompressor z_compressor_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT10_V2_H_
