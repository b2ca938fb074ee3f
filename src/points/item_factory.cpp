#include "points/item_factory.h"

#include "codecs/byte_v1.h"
#include "codecs/byte14.h"
#include "codecs/byte_v2.h"
#include "codecs/gpstime11_v1.h"
#include "codecs/gpstime11_v2.h"
#include "codecs/layered_record.h"
#include "codecs/point10_record_v2.h"
#include "codecs/point10_v1.h"
#include "codecs/point10_v2.h"
#include "codecs/point14_v3.h"
#include "codecs/point14_v4.h"
#include "codecs/rgb12_v1.h"
#include "codecs/rgb12_v2.h"
#include "codecs/rgb14.h"
#include "codecs/wavepacket13_v1.h"
#include "codecs/wavepacket14.h"

namespace morlix {

namespace {

// Version 1 is the only version of the wave packet item of formats 4 and 5.
LASwriteItemCompressed* NewVersion1Writer(const LASitem& item, ArithmeticEncoder* encoder) {
  // The version is not tested here, as NewCompressedWriter() calls this for version 1 only. BYTE
  // is the one item whose length varies, so it alone passes its size on.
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

// Must offer the same types as NewVersion1Writer(), so that each version 1 item that can be
// written can be read back.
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

// The LAS 1.4 items are coded in layers, in version 3 or 4; a reader takes
// version 2 as 3.
LASwriteItemCompressed* NewLayeredWriter(const LASitem& item, ArithmeticEncoder* encoder) {
  // Stricter than the reader: version 2 can be read but is never written. An item still at version
  // 0, as setup() leaves it, gets null until request_version() makes it 3.
  if (item.version != 3 && item.version != 4) return nullptr;
  const bool version4 = item.version == 4;
  switch (item.type) {
    case LASitem::POINT14:
      if (version4) return new LASwriteItemCompressed_POINT14_v4(encoder);
      return new LASwriteItemCompressed_POINT14_v3(encoder);
    case LASitem::RGB14:
      if (version4) return new LASwriteItemCompressed_RGB14_v4(encoder);
      return new LASwriteItemCompressed_RGB14_v3(encoder);
    case LASitem::RGBNIR14:
      if (version4) return new LASwriteItemCompressed_RGBNIR14_v4(encoder);
      return new LASwriteItemCompressed_RGBNIR14_v3(encoder);
    case LASitem::WAVEPACKET14:
      if (version4) return new LASwriteItemCompressed_WAVEPACKET14_v4(encoder);
      return new LASwriteItemCompressed_WAVEPACKET14_v3(encoder);
    case LASitem::BYTE14:
      if (version4) return new LASwriteItemCompressed_BYTE14_v4(encoder, item.size);
      return new LASwriteItemCompressed_BYTE14_v3(encoder, item.size);
    default:
      return nullptr;
  }
}

LASreadItemCompressed* NewLayeredReader(const LASitem& item, ArithmeticDecoder* decoder, U32 selective) {
  // Versions 0 and 1 get null. Version 2 passes and, since only 4 sets the flag below, lands in
  // the v3 classes: a POINT14 item of version 2 is read by LASreadItemCompressed_POINT14_v3.
  if (item.version < 2 || item.version > 4) return nullptr;
  const bool version4 = item.version == 4;
  switch (item.type) {
    case LASitem::POINT14:
      if (version4) return new LASreadItemCompressed_POINT14_v4(decoder, selective);
      return new LASreadItemCompressed_POINT14_v3(decoder, selective);
    case LASitem::RGB14:
      if (version4) return new LASreadItemCompressed_RGB14_v4(decoder, selective);
      return new LASreadItemCompressed_RGB14_v3(decoder, selective);
    case LASitem::RGBNIR14:
      if (version4) return new LASreadItemCompressed_RGBNIR14_v4(decoder, selective);
      return new LASreadItemCompressed_RGBNIR14_v3(decoder, selective);
    case LASitem::WAVEPACKET14:
      // The wave packet item never had a version 2.
      if (item.version == 2) return nullptr;
      // Version 2 has been turned away above, so only 3 and 4 arrive here.
      if (version4) return new LASreadItemCompressed_WAVEPACKET14_v4(decoder, selective);
      return new LASreadItemCompressed_WAVEPACKET14_v3(decoder, selective);
    case LASitem::BYTE14:
      // The size tells the coder how many extra bytes each point has; the other layered items have
      // fixed sizes.
      if (version4) return new LASreadItemCompressed_BYTE14_v4(decoder, item.size, selective);
      return new LASreadItemCompressed_BYTE14_v3(decoder, item.size, selective);
    default:
      return nullptr;
  }
}

}  // namespace

LASwriteItemCompressed* NewCompressedWriter(const LASitem& item, ArithmeticEncoder* encoder) {
  // Layered items must branch off before the version tests, or their version 3 would be refused
  // below.
  if (item.is_layered()) return NewLayeredWriter(item, encoder);
  if (item.version == 1) return NewVersion1Writer(item, encoder);
  // Version 0 ends here as well, so items stored without compression need a coder from elsewhere.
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
    // WAVEPACKET13 at version 2 gets null here, which is why request_version() always gives it 1.
    default:
      return nullptr;
  }
}

// |selective| reaches only the layered readers; for the older items it has no effect.
LASreadItemCompressed* NewCompressedReader(const LASitem& item, ArithmeticDecoder* decoder, U32 selective) {
  if (item.is_layered()) return NewLayeredReader(item, decoder, selective);
  if (item.version == 1) return NewVersion1Reader(item, decoder);
  // Takes the same versions as the writer for the older items, so 3 and 4 are refused for them.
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

LASwritePointCompressed* NewCompressedPointWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* encoder) {
  return NewPoint10RecordWriter(num_items, items, encoder);
}

LASreadPointCompressed* NewCompressedPointReader(U32 num_items, const LASitem* items, ArithmeticDecoder* decoder) {
  return NewPoint10RecordReader(num_items, items, decoder);
}

LASwritePointCompressed* NewLayeredPointWriter(U32 num_items, const LASitem* items, ArithmeticEncoder* encoder) {
  return NewLayeredRecordWriter(num_items, items, encoder);
}

LASreadPointCompressed* NewLayeredPointReader(U32 num_items, const LASitem* items, ArithmeticDecoder* decoder,
                                              U32 selective) {
  return NewLayeredRecordReader(num_items, items, decoder, selective);
}

}  // namespace morlix
