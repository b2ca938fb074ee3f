// Byte input from a stdio FILE. The stream does not own the file: whoever
// opened it closes it. Buffering is left to stdio.
#ifndef MORLIX_STREAM_BYTESTREAM_IN_FILE_H_
#define MORLIX_STREAM_BYTESTREAM_IN_FILE_H_

#include <cstdio>

#include "stream/bytestream_in.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamInFile : public ByteStreamIn {
 public:
  explicit ByteStreamInFile(FILE* file) : file_(file) {}

  U32 readByte() override;
  void readBytes(U8* bytes, U32 num_bytes) override;
  // False only for standard input.
  bool canSeek() override;
  I64 position() override;
  bool seekTo(I64 position) override;
  bool seekFromEnd(I64 distance = 0) override;

 protected:
  FILE* file_;  // not owned
};

class ByteStreamInFileLE final : public LittleEndianHostIn<ByteStreamInFile> {
 public:
  explicit ByteStreamInFileLE(FILE* file) : LittleEndianHostIn(file) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_FILE_H_
