// Byte output stream: the one interface through which every writer of the
// library pushes bytes. Output streams never throw; a refused write
// returns false.
//
// A stream may keep a window of room for bytes it hands to its resource
// later: a writer that fills a record at a time puts it there inline and
// calls into the stream only when the window runs short.
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_H_

#include <cstddef>

#include "types.h"

namespace morlix {

class ByteStreamOut {
 public:
  virtual bool writeByte(U8 byte) = 0;
  virtual bool writeBytes(const U8* bytes, U32 num_bytes) = 0;
  // A host-order value of the given width, stored little-endian (LE) or
  // big-endian (BE).
  virtual bool write16LE(const U8* bytes) = 0;
  virtual bool write32LE(const U8* bytes) = 0;
  virtual bool write64LE(const U8* bytes) = 0;
  virtual bool write16BE(const U8* bytes) = 0;
  virtual bool write32BE(const U8* bytes) = 0;
  virtual bool write64BE(const U8* bytes) = 0;
  // Whether seekTo may be used.
  virtual bool canSeek() = 0;
  // Current byte position.
  virtual I64 position() = 0;
  // Moves to the absolute |position|; false on failure.
  virtual bool seekTo(I64 position) = 0;
  // Moves to the end.
  virtual bool seekToEnd() = 0;
  // Null while the resource took every byte; once it refused some, the
  // reason, which is empty when the resource gave none. The arithmetic
  // coder hands over whole blocks without looking at the answer, so the
  // point writer's callers ask here.
  virtual const char* failure() const { return nullptr; }
  // Hands bytes the stream holds back to the resource; false when it
  // refused them. Writers call it before they end.
  virtual bool flush() { return failure() == nullptr; }
  // Room for the next |num_bytes| bytes in the window, for the caller to
  // fill at once; null (and nothing is written) when the window lacks the
  // room or the stream has none: writeBytes() takes them then.
  U8* writeWindow(U32 num_bytes) {
    if (num_bytes > static_cast<size_t>(end_ - next_)) return nullptr;
    U8* bytes = next_;
    next_ += num_bytes;
    return bytes;
  }

  virtual ~ByteStreamOut() = default;

 protected:
  // The window's free room: [next_, end_); both null without a window.
  U8* next_ = nullptr;
  U8* end_ = nullptr;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_H_
