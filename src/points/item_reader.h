// Per-item reader interfaces: one reader moves one item of a point from a
// byte stream (raw) or from the chunk's arithmetic decoder (compressed)
// into the item's place in the point record.
#ifndef MORLIX_POINTS_ITEM_READER_H_
#define MORLIX_POINTS_ITEM_READER_H_

#include "stream/bytestream_in.h"
#include "types.h"

namespace morlix {

class LASreadItem {
 public:
  // Reads one item into |item|. |context| is shared by all items of a point
  // (the LAS 1.4 core stores the scanner channel in it). End of input and
  // corrupt data surface as the int exceptions kEndOfInput / kCorruptData.
  virtual void read(U8* item, U32& context) = 0;
  virtual ~LASreadItem() = default;
};

class LASreadItemRaw : public LASreadItem {
 public:
  // Binds the stream the item is read from (not owned).
  void init(ByteStreamIn* stream) { instream = stream; }

 protected:
  ByteStreamIn* instream = nullptr;
};

class LASreadItemCompressed : public LASreadItem {
 public:
  // Layered coders read the byte counts of their layers here; the pointwise
  // coders have no layers and return false, which callers ignore.
  virtual bool readLayerSizes() { return false; }
  // Starts a chunk from its first point |item|, which was stored raw; every
  // model is reset here.
  virtual bool init(const U8* item, U32& context) = 0;
};

}  // namespace morlix

#endif  // MORLIX_POINTS_ITEM_READER_H_
