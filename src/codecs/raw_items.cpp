/*
 * Moves items between a stream and memory in their on-disk form, and picks the class that does so
 * for an item type. The byte-block classes pass a fixed or given number of bytes straight through,
 * while POINT14 is converted between its 30 bytes on disk and the point record by way of a member
 * buffer. The context argument is ignored throughout.
 */
#include "codecs/raw_items.h"

#include "codecs/item_copy.h"
#include "codecs/las_item.h"

namespace morlix {

void LASreadItemRawBytes::read(U8* item, U32& /*context*/) {
  const U8* bytes = instream->readBytesInPlace(item, size_);
  // The pointer equals |item| when the bytes were put there directly; otherwise they lie elsewhere
  // and still have to be copied.
  if (bytes != item) CopyItemBytes(item, bytes, size_);
}

bool LASwriteItemRawBytes::write(const U8* item, U32& /*context*/) { return outstream->writeBytes(item, size_); }

// The record is read where it lies when the stream's window holds it.
void LASreadItemRaw_POINT14_LE::read(U8* item, U32& /*context*/) {
  LoadPoint14Record(instream->readBytesInPlace(buffer_, 30), item);
}

bool LASwriteItemRaw_POINT14_LE::write(const U8* item, U32& /*context*/) {
  StorePoint14Record(item, buffer_);
  return outstream->writeBytes(buffer_, 30);
}

// The caller owns the new object. Only BYTE and BYTE14 take their length from item.size; the other
// types use the size fixed in their class.
LASreadItemRaw* NewRawReader(const LASitem& item) {
  switch (item.type) {
    case LASitem::BYTE:
    case LASitem::BYTE14:
      return new LASreadItemRaw_BYTE(item.size);
    case LASitem::POINT10:
      return new LASreadItemRaw_POINT10_LE();
    case LASitem::GPSTIME11:
      return new LASreadItemRaw_GPSTIME11_LE();
    case LASitem::RGB12:
    case LASitem::RGB14:
      return new LASreadItemRaw_RGB12_LE();
    case LASitem::WAVEPACKET13:
    case LASitem::WAVEPACKET14:
      return new LASreadItemRaw_WAVEPACKET13_LE();
    case LASitem::POINT14:
      return new LASreadItemRaw_POINT14_LE();
    case LASitem::RGBNIR14:
      return new LASreadItemRaw_RGBNIR14_LE();
  }
  return nullptr;
}

// Has to pair types with formats as NewRawReader does, or items could not be read back.
LASwriteItemRaw* NewRawWriter(const LASitem& item) {
  switch (item.type) {
    case LASitem::BYTE:
    case LASitem::BYTE14:
      return new LASwriteItemRaw_BYTE(item.size);
    case LASitem::POINT10:
      return new LASwriteItemRaw_POINT10_LE();
    case LASitem::GPSTIME11:
      return new LASwriteItemRaw_GPSTIME11_LE();
    case LASitem::RGB12:
    case LASitem::RGB14:
      return new LASwriteItemRaw_RGB12_LE();
    case LASitem::WAVEPACKET13:
    case LASitem::WAVEPACKET14:
      return new LASwriteItemRaw_WAVEPACKET13_LE();
    case LASitem::POINT14:
      return new LASwriteItemRaw_POINT14_LE();
    case LASitem::RGBNIR14:
      return new LASwriteItemRaw_RGBNIR14_LE();
  }
  return nullptr;
}

}  // namespace morlix
