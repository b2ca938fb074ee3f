#include "points/item_factory.h"

#include "codecs/byte_v1.h"
#include "codecs/byte_v2.h"
#include "codecs/gpstime11_v1.h"
#include "codecs/gpstime11_v2.h"
#include "codecs/point10_v1.h"
#include "codecs/point10_v2.h"
#include "codecs/rgb12_v1.h"
#include "codecs/rgb12_v2.h"
#include "codecs/wavepacket13_v1.h"

namespace morlix {

namespace {

// Version 1 is the only version of the wave packet item of formats 4 and 5.
LASwriteItemCompressed* NewVersion1Writer(const LASitem& item, ArithmeticEncoder* encoder) {
  switch (item.type) {
    case LASitem::BYTE:
      return new LASwriteItemCompressed_BYTE_v1(encoder, item.size);
    case LASitem::POINT10:
      return new LASwriteItemCompressed_POINT10_v1(encoder);
    case LASitem::GPSTIME11:
      return new LASwriteItemCompressed_GPSTIME11_v1(encoder);
    case LASitem::RGB12:
      return new LASwriteItemCompressed_RGB12_v1(encoder);
    case LASitem::WAVEPACKET13:
      return new LASwriteItemCompressed_WAVEPACKET13_v1(encoder);
    default:
      return nullptr;
  }
}

LASreadItemCompressed* NewVersion1Reader(const LASitem& item, ArithmeticDecoder* decoder) {
  switch (item.type) {
    case LASitem::BYTE:
      return new LASreadItemCompressed_BYTE_v1(decoder, item.size);
    case LASitem::POINT10:
      return new LASreadItemCompressed_POINT10_v1(decoder);
    case LASitem::GPSTIME11:
      return new LASreadItemCompressed_GPSTIME11_v1(decoder);
    case LASitem::RGB12:
      return new LASreadItemCompressed_RGB12_v1(decoder);
    case LASitem::WAVEPACKET13:
      return new LASreadItemCompressed_WAVEPACKET13_v1(decoder);
    default:
      return nullptr;
  }
}

}  // namespace

LASwriteItemCompressed* NewCompressedWriter(const LASitem& item, ArithmeticEncoder* encoder) {
  if (item.version == 1) return NewVersion1Writer(item, encoder);
  if (item.version != 2) return nullptr;
  switch (item.type) {
    case LASitem::BYTE:
      return new LASwriteItemCompressed_BYTE_v2(encoder, item.size);
    case LASitem::POINT10:
      return new LASwriteItemCompressed_POINT10_v2(encoder);
    case LASitem::GPSTIME11:
      return new LASwriteItemCompressed_GPSTIME11_v2(encoder);
    case LASitem::RGB12:
      return new LASwriteItemCompressed_RGB12_v2(encoder);
    default:
      return nullptr;
  }
}

LASreadItemCompressed* NewCompressedReader(const LASitem& item, ArithmeticDecoder* decoder, U32 /*selective*/) {
  if (item.version == 1) return NewVersion1Reader(item, decoder);
  if (item.version != 2) return nullptr;
  switch (item.type) {
    case LASitem::BYTE:
      return new LASreadItemCompressed_BYTE_v2(decoder, item.size);
    case LASitem::POINT10:
      return new LASreadItemCompressed_POINT10_v2(decoder);
    case LASitem::GPSTIME11:
      return new LASreadItemCompressed_GPSTIME11_v2(decoder);
    case LASitem::RGB12:
      return new LASreadItemCompressed_RGB12_v2(decoder);
    default:
      return nullptr;
  }
}

}  // namespace morlix
