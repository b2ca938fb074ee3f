// Byte output to a stdio FILE. The stream does not own the file: whoever
// opened it closes it. Buffering is left to stdio, so a full disk shows at
// the write that fills the buffer, not at the bytes that did not fit.
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_

#include <cstdio>

#include "stream/bytestream_out.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamOutFile : public ByteStreamOut {
 public:
  explicit ByteStreamOutFile(FILE* file) : file_(file) {}

  bool writeByte(U8 byte) override;
  bool writeBytes(const U8* bytes, U32 num_bytes) override;
  // False only for standard output.
  bool canSeek() override;
  I64 position() override;
  bool seekTo(I64 position) override;
  bool seekToEnd() override;
  // The system's reason for the first refused write. From then on every
  // write is refused: bytes after a gap would only hide it.
  const char* failure() const override;

 protected:
  FILE* file_;  // not owned

 private:
  bool refuse();

  int error_ = 0;  // errno of the first refused write
};

class ByteStreamOutFileLE final : public LittleEndianHostOut<ByteStreamOutFile> {
 public:
  explicit ByteStreamOutFileLE(FILE* file) : LittleEndianHostOut(file) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_
