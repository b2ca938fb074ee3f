// Per-item reader interfaces: one reader moves one item of a point from a
// byte stream (raw) or from the chunk's arithmetic decoder (compressed)
// into the item's place in the point record.
#ifndef MORLIX_CODECS_ITEM_READER_H_
#define MORLIX_CODECS_ITEM_READER_H_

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

// Reads every item of a point in one call: one coder for a whole
// combination of items, so that a point costs one call instead of one per
// item and the items' state lies together.
class LASreadPointCompressed {
 public:
  virtual ~LASreadPointCompressed() = default;
  // Starts a chunk from its first point, which was stored raw, in one place
  // per item; every model is reset here.
  virtual void init(U8* const* items, U32& context) = 0;
  // Decodes the next point of the chunk into one place per item, in item
  // order.
  virtual void read(U8* const* items, U32& context) = 0;
  // The coder of the item at |index| that it holds, for callers that need
  // the items' coders one by one.
  virtual LASreadItemCompressed* item(U32 index) = 0;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_ITEM_READER_H_
