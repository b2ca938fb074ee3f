// POINT10 item codec, version 1: the 20-byte core of point formats 0-5,
// the first-generation coder that files with version 1 items carry.
//
// X and Y are coded as differences against the median of the last three
// differences, Z against the previous Z; a change mask tells which of the
// other six fields differ, and only those follow. Bytes 14 to 17 (return
// byte, classification byte, scan angle rank, user data) are handled as
// whole bytes.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_POINT10_V1_H_
#define MORLIX_CODECS_POINT10_V1_H_

#include "codecs/codec_model_set.h"
#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "types.h"

namespace morlix {

namespace point10_v1 {

constexpr U32 kItemSize = 20;

// The last three X and Y differences, the basis of the coordinate
// predictions.
class DiffHistory {
 public:
  void reset();
  I32 medianX() const;
  I32 medianY() const;
  void add(I32 dx, I32 dy);

 private:
  I32 x_[3] = {};
  I32 y_[3] = {};
  U32 position_ = 0;  // slot of the next entry
};

}  // namespace point10_v1

class LASwriteItemCompressed_POINT10_v1 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_POINT10_v1(ArithmeticEncoder* enc);  // not owned
  // Takes |item| as the chunk's first point and resets every model.
  bool init(const U8* item, U32& context) override;
  // Codes |item| against the previous point.
  bool write(const U8* item, U32& context) override;

 private:
  // Codes X, Y, Z; returns the mean bit class of the X and Y correctors.
  U32 writeCoordinates(const U8* item);
  void writeChangedFields(const U8* item, U32 changed, U32 k_xy);

  ArithmeticEncoder* enc_;  // not owned
  U8 previous_[point10_v1::kItemSize];
  point10_v1::DiffHistory history_;
  IntegerCompressor dx_compressor_;
  IntegerCompressor dy_compressor_;
  IntegerCompressor z_compressor_;
  IntegerCompressor intensity_compressor_;
  IntegerCompressor scan_angle_compressor_;
  IntegerCompressor point_source_compressor_;
  CodecModelSet<ArithmeticEncoder> change_model_;
  CodecModelSet<ArithmeticEncoder> bit_byte_models_;
  CodecModelSet<ArithmeticEncoder> classification_models_;
  CodecModelSet<ArithmeticEncoder> user_data_models_;
};

class LASreadItemCompressed_POINT10_v1 : public LASreadItemCompressed {
 public:
  explicit LASreadItemCompressed_POINT10_v1(ArithmeticDecoder* dec);  // not owned
  // Takes |item| as the chunk's first point and resets every model.
  bool init(const U8* item, U32& context) override;
  // Decodes the next point of the chunk into |item|.
  void read(U8* item, U32& context) override;

 private:
  U32 readCoordinates();
  void readChangedFields(U32 changed, U32 k_xy);

  ArithmeticDecoder* dec_;  // not owned
  U8 previous_[point10_v1::kItemSize];
  point10_v1::DiffHistory history_;
  IntegerCompressor dx_compressor_;
  IntegerCompressor dy_compressor_;
  IntegerCompressor z_compressor_;
  IntegerCompressor intensity_compressor_;
  IntegerCompressor scan_angle_compressor_;
  IntegerCompressor point_source_compressor_;
  CodecModelSet<ArithmeticDecoder> change_model_;
  CodecModelSet<ArithmeticDecoder> bit_byte_models_;
  CodecModelSet<ArithmeticDecoder> classification_models_;
  CodecModelSet<ArithmeticDecoder> user_data_models_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT10_V1_H_
