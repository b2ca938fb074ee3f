// Byte output to the caller's standard library output stream (not owned).
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_OSTREAM_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_OSTREAM_H_

#include <ostream>

#include "stream/bytestream_out.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamOutOstream : public ByteStreamOut {
 public:
  // A stream that cannot tell its position (a pipe) cannot seek either; its
  // positions are then counted from the bytes written through this object.
  explicit ByteStreamOutOstream(std::ostream& stream);

  bool writeByte(U8 byte) override;
  bool writeBytes(const U8* bytes, U32 num_bytes) override;
  // False once the stream has failed, and for streams that cannot tell
  // their position.
  bool canSeek() override;
  I64 position() override;
  bool seekTo(I64 position) override;
  bool seekToEnd() override;
  // Empty (the stream names no reason) once a write left the stream failed.
  const char* failure() const override;

 protected:
  std::ostream& stream_;  // not owned
  bool tells_position_;
  bool refused_ = false;
  I64 written_ = 0;  // bytes written, the position of a stream that cannot tell
};

class ByteStreamOutOstreamLE final : public LittleEndianHostOut<ByteStreamOutOstream> {
 public:
  explicit ByteStreamOutOstreamLE(std::ostream& stream) : LittleEndianHostOut(stream) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_OSTREAM_H_
