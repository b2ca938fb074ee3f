// Byte output to a stdio FILE. The stream does not own the file: whoever
// opened it closes it. Buffering is left to stdio.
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

 protected:
  FILE* file_;  // not owned
};

class ByteStreamOutFileLE final : public LittleEndianHostOut<ByteStreamOutFile> {
 public:
  explicit ByteStreamOutFileLE(FILE* file) : LittleEndianHostOut(file) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_
