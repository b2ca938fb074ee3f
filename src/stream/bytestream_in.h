// Byte input stream: the one interface through which every reader of the
// library pulls bytes, whatever the resource (stdio file, memory block or
// the caller's standard library stream).
//
// The arithmetic decoder pulls its input a byte at a time, so a stream may
// keep a window of bytes it has already fetched from its resource; byte and
// block reads take them from there inline and call into the stream only
// when the window runs short.
#ifndef MORLIX_STREAM_BYTESTREAM_IN_H_
#define MORLIX_STREAM_BYTESTREAM_IN_H_

#include <cstring>

#include "types.h"

namespace morlix {

class ByteStreamIn {
 public:
  // The next byte, 0 to 255. Throws the int kEndOfInput at end of input.
  U32 readByte() {
    if (next_ != end_) return *next_++;
    return readByteBeyondWindow();
  }
  // The next byte when the window holds one, else -1 (and nothing is read):
  // for callers that must not throw on their fast path.
  I32 readByteFromWindow() {
    if (next_ == end_) return -1;
    return *next_++;
  }
  // Whether the window holds the next |num_bytes| bytes, and then those
  // bytes, where they lie: the fast path of callers that take a record at a
  // time, test once and must not throw there.
  bool windowHolds(U32 num_bytes) const { return num_bytes <= static_cast<size_t>(end_ - next_); }
  const U8* takeFromWindow(U32 num_bytes) {
    const U8* bytes = next_;
    next_ += num_bytes;
    return bytes;
  }
  // Exactly |num_bytes| bytes, where they lie in the window when it holds
  // all of them, else copied into |spare| (room for |num_bytes|): a caller
  // that only copies them on saves a copy. Throws like readBytes.
  const U8* readBytesInPlace(U8* spare, U32 num_bytes) {
    if (num_bytes != 0 && windowHolds(num_bytes)) return takeFromWindow(num_bytes);
    readBytesBeyondWindow(spare, num_bytes);
    return spare;
  }
  // Exactly |num_bytes| bytes into |bytes|; throws kEndOfInput when fewer
  // are available.
  void readBytes(U8* bytes, U32 num_bytes) {
    if (num_bytes != 0 && windowHolds(num_bytes)) {
      std::memcpy(bytes, takeFromWindow(num_bytes), num_bytes);
      return;
    }
    readBytesBeyondWindow(bytes, num_bytes);
  }
  // Values stored little-endian (LE) or big-endian (BE), placed into the
  // value's bytes in host order. They throw like readBytes.
  virtual void read16LE(U8* bytes) = 0;
  virtual void read32LE(U8* bytes) = 0;
  virtual void read64LE(U8* bytes) = 0;
  virtual void read16BE(U8* bytes) = 0;
  virtual void read32BE(U8* bytes) = 0;
  virtual void read64BE(U8* bytes) = 0;
  // Whether seekTo may be used.
  virtual bool canSeek() = 0;
  // Current byte position.
  virtual I64 position() = 0;
  // Moves to the absolute |position|; false on failure. Never throws.
  virtual bool seekTo(I64 position) = 0;
  // Moves to |distance| bytes before the end (0 = the end).
  virtual bool seekFromEnd(I64 distance = 0) = 0;
  // Moves forward by |num_bytes|.
  bool skipBytes(U32 num_bytes) { return seekTo(position() + num_bytes); }
  // Tells that the next |num_bytes| bytes from the position are about to be
  // read: a stream whose resource costs a round trip per request fetches
  // them in one. Reading fewer or more is still allowed.
  virtual void willRead(U64 num_bytes) { (void)num_bytes; }
  // Null while the resource delivered what it held; once it failed to, the
  // reason (the reads then ended as at the end of input).
  virtual const char* failure() const { return nullptr; }

  virtual ~ByteStreamIn() = default;

 protected:
  // readByte and readBytes with the window exhausted (or, for readBytes,
  // holding fewer bytes than asked for, which the call takes first).
  virtual U32 readByteBeyondWindow() = 0;
  virtual void readBytesBeyondWindow(U8* bytes, U32 num_bytes) = 0;
  // The largest announced block a stream over a local resource (a file, the
  // caller's stream) holds at once; a larger one is read as it comes.
  static constexpr U64 kMostLocalWindow = U64{16} << 20;
  // Bytes fetched from the resource and not yet read: [next_, end_).
  const U8* next_ = nullptr;
  const U8* end_ = nullptr;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_H_
