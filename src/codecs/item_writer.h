// Per-item writer interfaces, mirrors of item_reader.h.
#ifndef MORLIX_CODECS_ITEM_WRITER_H_
#define MORLIX_CODECS_ITEM_WRITER_H_

#include "stream/bytestream_out.h"
#include "types.h"

namespace morlix {

class LASwriteItem {
 public:
  // Writes one item from |item|; false when the stream refused the bytes.
  virtual bool write(const U8* item, U32& context) = 0;
  virtual ~LASwriteItem() = default;
};

class LASwriteItemRaw : public LASwriteItem {
 public:
  // Binds the stream the item is written to (not owned).
  void init(ByteStreamOut* stream) { outstream = stream; }

 protected:
  ByteStreamOut* outstream = nullptr;
};

class LASwriteItemCompressed : public LASwriteItem {
 public:
  // Starts a chunk with |item| as its first point (written raw by the point
  // writer); every model is reset here.
  virtual bool init(const U8* item, U32& context) = 0;
  // Layered coders write their layer byte counts and then their layer bytes
  // when a chunk closes; the pointwise coders have no layers.
  virtual bool writeLayerSizes() { return false; }
  virtual bool writeLayerBytes() { return false; }
};

// Writes every item of a point in one call, the mirror of
// LASreadPointCompressed.
class LASwritePointCompressed {
 public:
  virtual ~LASwritePointCompressed() = default;
  // Starts a chunk with the point in |items| (written raw by the point
  // writer) as its first; every model is reset here.
  virtual void init(const U8* const* items, U32& context) = 0;
  // Codes the point in one place per item, in item order; false when an
  // item's coder refused it.
  virtual bool write(const U8* const* items, U32& context) = 0;
  // The coder of the item at |index| that it holds.
  virtual LASwriteItemCompressed* item(U32 index) = 0;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_ITEM_WRITER_H_
