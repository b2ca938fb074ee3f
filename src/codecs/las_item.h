// Item descriptors: a point record is a sequence of fixed-size items.
#ifndef MORLIX_CODECS_LAS_ITEM_H_
#define MORLIX_CODECS_LAS_ITEM_H_

#include "types.h"

namespace morlix {

class LASitem {
 public:
  // These values are on disk (in the compression VLR); never change them.
  enum Type : U16 {
    BYTE = 0,
    POINT10 = 6,
    GPSTIME11 = 7,
    RGB12 = 8,
    WAVEPACKET13 = 9,
    POINT14 = 10,
    RGB14 = 11,
    RGBNIR14 = 12,
    WAVEPACKET14 = 13,
    BYTE14 = 14,
  };

  Type type = BYTE;
  U16 size = 0;
  U16 version = 0;

  // True for the items of LAS 1.4 points, which are coded in layers.
  bool is_layered() const { return type >= POINT14 && type <= BYTE14; }
};

// Compressor codes, on disk in the compression VLR.
enum CompressorCode : U16 {
  COMPRESSOR_NONE = 0,
  COMPRESSOR_POINTWISE = 1,
  COMPRESSOR_POINTWISE_CHUNKED = 2,
  COMPRESSOR_LAYERED_CHUNKED = 3,
};

constexpr U16 CODER_ARITHMETIC = 0;
constexpr U32 CHUNK_SIZE_DEFAULT = 50000;
// A chunk size of U32 maximum means chunks of variable size.
constexpr U32 CHUNK_SIZE_VARIABLE = 0xFFFFFFFFu;

}  // namespace morlix

#endif  // MORLIX_CODECS_LAS_ITEM_H_
