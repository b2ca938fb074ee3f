// Byte input stream: the one interface through which every reader of the
// library pulls bytes, whatever the resource (stdio file, memory block or
// the caller's standard library stream).
#ifndef MORLIX_STREAM_BYTESTREAM_IN_H_
#define MORLIX_STREAM_BYTESTREAM_IN_H_

#include "types.h"

namespace morlix {

class ByteStreamIn {
 public:
  // The next byte, 0 to 255. Throws the int kEndOfInput at end of input.
  virtual U32 readByte() = 0;
  // Exactly |num_bytes| bytes into |bytes|; throws kEndOfInput when fewer
  // are available.
  virtual void readBytes(U8* bytes, U32 num_bytes) = 0;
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

  virtual ~ByteStreamIn() = default;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_H_
