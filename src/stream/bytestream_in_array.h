// Byte input from a block of memory owned by the caller. The whole rest of
// the block is the stream's window.
#ifndef MORLIX_STREAM_BYTESTREAM_IN_ARRAY_H_
#define MORLIX_STREAM_BYTESTREAM_IN_ARRAY_H_

#include "stream/bytestream_in.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamInArray : public ByteStreamIn {
 public:
  // A stream without a block: size 0.
  ByteStreamInArray() = default;
  ByteStreamInArray(const U8* data, I64 size) { setData(data, size); }

  // Attaches |data| (not owned; must outlive the stream's use) of |size|
  // bytes and moves to position 0. A null block or a negative size gives
  // an empty stream.
  void setData(const U8* data, I64 size);

  bool canSeek() override { return true; }
  I64 position() override { return next_ - data_; }
  // Positions from 0 to size are valid; anything else fails and leaves the
  // position unchanged.
  bool seekTo(I64 position) override;
  bool seekFromEnd(I64 distance = 0) override;

  I64 size() const { return size_; }

 protected:
  U32 readByteBeyondWindow() override { throw kEndOfInput; }
  void readBytesBeyondWindow(U8* bytes, U32 num_bytes) override;

  const U8* data_ = nullptr;  // not owned
  I64 size_ = 0;
};

class ByteStreamInArrayLE final : public LittleEndianHostIn<ByteStreamInArray> {
 public:
  ByteStreamInArrayLE() = default;
  ByteStreamInArrayLE(const U8* data, I64 size) : LittleEndianHostIn(data, size) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_ARRAY_H_
