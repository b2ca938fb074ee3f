// Byte output into a growing block of memory that the stream owns.
//
// The capacity grows by 4096 bytes for a single byte and by the write size
// plus 4096 for a block; it stays below 4 GiB. A write that cannot grow the
// block returns false and leaves contents, capacity, size and position as
// they were. Writing after seekTo() back into the block overwrites in place.
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_ARRAY_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_ARRAY_H_

#include "stream/bytestream_out.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamOutArray : public ByteStreamOut {
 public:
  // Allocates |capacity| bytes up front (none if it is not in 1 .. 4 GiB-1
  // or the allocation fails; the first write then allocates).
  explicit ByteStreamOutArray(I64 capacity = 4096);
  ~ByteStreamOutArray() override;
  ByteStreamOutArray(const ByteStreamOutArray&) = delete;
  ByteStreamOutArray& operator=(const ByteStreamOutArray&) = delete;

  bool writeByte(U8 byte) override {
    if (position_ == capacity_ && !grow(capacity_ + 4096)) return false;
    buffer_[position_++] = byte;
    if (position_ > size_) size_ = position_;
    return true;
  }
  bool writeBytes(const U8* bytes, U32 num_bytes) override;
  bool canSeek() override { return true; }
  I64 position() override { return position_; }
  // Positions from 0 to size are valid.
  bool seekTo(I64 position) override;
  bool seekToEnd() override;

  // The block; when written front to back its first position() bytes are
  // the data. Null before anything was allocated.
  U8* buffer() { return buffer_; }
  const U8* buffer() const { return buffer_; }
  // The highest position ever written.
  I64 size() const { return size_; }
  I64 capacity() const { return capacity_; }
  // Hands the block (allocated with malloc; release it with free) to the
  // caller and leaves the stream empty, without a block.
  U8* takeBuffer();

 protected:
  bool grow(I64 new_capacity);

  U8* buffer_ = nullptr;  // owned, malloc/realloc/free
  I64 capacity_ = 0;
  I64 size_ = 0;
  I64 position_ = 0;
};

class ByteStreamOutArrayLE final : public LittleEndianHostOut<ByteStreamOutArray> {
 public:
  explicit ByteStreamOutArrayLE(I64 capacity = 4096) : LittleEndianHostOut(capacity) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_ARRAY_H_
