// Byte input from a stdio FILE. The stream does not own the file: whoever
// opened it closes it. Bytes are fetched from stdio a window at a time, so
// the file's own position runs ahead of the stream's; only this stream may
// read or move the file while it is in use. A reader that announces a block
// (willRead: a whole chunk) gets it in the window in one read, and a seek
// back into the window reads nothing again.
#ifndef MORLIX_STREAM_BYTESTREAM_IN_FILE_H_
#define MORLIX_STREAM_BYTESTREAM_IN_FILE_H_

#include <cstdio>
#include <memory>

#include "stream/bytestream_in.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamInFile : public ByteStreamIn {
 public:
  explicit ByteStreamInFile(FILE* file) : file_(file) {}

  // False only for standard input.
  bool canSeek() override;
  I64 position() override;
  bool seekTo(I64 position) override;
  bool seekFromEnd(I64 distance = 0) override;
  void willRead(U64 num_bytes) override;

 protected:
  U32 readByteBeyondWindow() override;
  void readBytesBeyondWindow(U8* bytes, U32 num_bytes) override;

  FILE* file_;  // not owned

 private:
  static constexpr U32 kWindowSize = 16384;
  // Fetches the next window; throws kEndOfInput when the file has no byte.
  void fetchWindow();
  // Empties the window: its bytes no longer stand for the file's before its
  // position.
  void dropWindow() { next_ = end_ = window_.get(); }

  std::unique_ptr<U8[]> window_;  // made on the first fetch
  U64 capacity_ = 0;
  // The file's own position (the end of the window), counted from the bytes
  // fetched once it is known, so that telling the stream's position costs
  // no system call; -1 until asked for, and after a seek from the end.
  I64 file_position_ = -1;
};

class ByteStreamInFileLE final : public LittleEndianHostIn<ByteStreamInFile> {
 public:
  explicit ByteStreamInFileLE(FILE* file) : LittleEndianHostIn(file) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_IN_FILE_H_
