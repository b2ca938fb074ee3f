// Byte input from a caller's source: bytes fetched by offset through the
// caller's read function, a window at a time.
//
// Each fetch may cost a round trip, so the stream asks for few and large
// pieces and never for a byte it was not going to read: a reader that knows
// how many bytes it is about to read says so with willRead() (the header and
// its VLRs, a whole chunk), and those come in one request; elsewhere the
// window is 64 KiB, cut at the end of the source. Seeking inside the window
// keeps it, so going back within a chunk fetches nothing again. A source
// that fails or ends before the size it gave ends the read as the end of
// input does, and failure() tells which bytes it did not deliver.
#ifndef MORLIX_STREAM_BYTESTREAM_IN_SOURCE_H_
#define MORLIX_STREAM_BYTESTREAM_IN_SOURCE_H_

#include <memory>
#include <string>

#include "stream/byte_source.h"
#include "stream/bytestream_in.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamInSource : public ByteStreamIn {
 public:
  // |source| must give its size; size() is -1 for one that cannot.
  explicit ByteStreamInSource(const ByteSource& source);

  bool canSeek() override { return size_ >= 0; }
  I64 position() override { return window_start_ + (next_ - base_); }
  // Positions from 0 to the size are valid.
  bool seekTo(I64 position) override;
  bool seekFromEnd(I64 distance = 0) override;
  void willRead(U64 num_bytes) override;
  const char* failure() const override { return failure_.empty() ? nullptr : failure_.c_str(); }

  I64 size() const { return size_; }

 protected:
  U32 readByteBeyondWindow() override;
  void readBytesBeyondWindow(U8* bytes, U32 num_bytes) override;

 private:
  static constexpr U64 kReadAhead = U64{64} << 10;
  // A hint beyond this is fetched in windows of this size.
  static constexpr U64 kMostWindow = U64{64} << 20;

  // Where a fetch from |from| for at least |num_bytes| ends: at the end the
  // reader announced, else a read-ahead further, never past the source.
  I64 fetchEnd(I64 from, U64 num_bytes) const;
  // Makes the window run from the position to |end|, keeping the bytes it
  // holds and fetching the rest in one request.
  void extendWindow(I64 end);
  // Copies [offset, offset + num_bytes) of the source into |into|, asking
  // again after a short read; throws kEndOfInput when it cannot.
  void fetch(I64 offset, U64 num_bytes, U8* into);
  // Sets the failure text; the caller then throws kEndOfInput.
  void fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  ByteSource source_;
  I64 size_ = -1;
  // The bytes fetched last: |held_| bytes from offset |held_start_|. They
  // stay while the stream is positioned elsewhere, so that a look at the
  // size and back, or a seek back into them, fetches nothing.
  std::unique_ptr<U8[]> buffer_;
  U64 capacity_ = 0;
  I64 held_start_ = 0;
  U64 held_ = 0;
  // The window: the buffer's bytes while the position lies among them,
  // else empty at the position.
  const U8* base_ = nullptr;
  I64 window_start_ = 0;  // the offset of |base_|
  // The bytes willRead() announced, from |announced_start_| to
  // |announced_end_|: reads that begin among them fetch up to their end.
  I64 announced_start_ = 0;
  I64 announced_end_ = -1;
  std::string failure_;
};

class ByteStreamInSourceLE final : public LittleEndianHostIn<ByteStreamInSource> {
 public:
  explicit ByteStreamInSourceLE(const ByteSource& source) : LittleEndianHostIn(source) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_SOURCE_H_
