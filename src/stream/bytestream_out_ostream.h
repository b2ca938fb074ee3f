// Byte output to the caller's standard library output stream (not owned).
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_OSTREAM_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_OSTREAM_H_

#include <ostream>

#include "stream/bytestream_out.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamOutOstream : public ByteStreamOut {
 public:
  explicit ByteStreamOutOstream(std::ostream& stream) : stream_(stream) {}

  bool writeByte(U8 byte) override;
  bool writeBytes(const U8* bytes, U32 num_bytes) override;
  // False once the stream has failed.
  bool canSeek() override;
  I64 position() override;
  bool seekTo(I64 position) override;
  bool seekToEnd() override;

 protected:
  std::ostream& stream_;  // not owned
};

class ByteStreamOutOstreamLE final : public LittleEndianHostOut<ByteStreamOutOstream> {
 public:
  explicit ByteStreamOutOstreamLE(std::ostream& stream) : LittleEndianHostOut(stream) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_OSTREAM_H_
