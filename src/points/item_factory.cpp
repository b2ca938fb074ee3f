#include "points/item_factory.h"

#include "codecs/byte_v2.h"
#include "codecs/gpstime11_v2.h"
#include "codecs/point10_v2.h"
#include "codecs/rgb12_v2.h"

namespace morlix {

LASwriteItemCompressed* NewCompressedWriter(const LASitem& item, ArithmeticEncoder* encoder) {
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
