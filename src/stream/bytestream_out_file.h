// Byte output to a stdio FILE. The stream does not own the file: whoever
// opened it closes it, after the stream is gone or flushed. Bytes gather in
// the stream's own window and reach stdio a window at a time, so a full disk
// shows at the write that hands over the window (at the latest at flush()),
// not at the bytes that did not fit. Only this stream may write or move the
// file while it is in use.
#ifndef MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_
#define MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_

#include <cstdio>
#include <memory>

#include "stream/bytestream_out.h"
#include "stream/little_endian_host.h"

namespace morlix {

class ByteStreamOutFile : public ByteStreamOut {
 public:
  explicit ByteStreamOutFile(FILE* file) : file_(file) {}
  // Hands the bytes still held to the file.
  ~ByteStreamOutFile() override;
  ByteStreamOutFile(const ByteStreamOutFile&) = delete;
  ByteStreamOutFile& operator=(const ByteStreamOutFile&) = delete;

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
  // Hands the bytes held to stdio; false once a write was refused.
  bool flush() override;

 protected:
  FILE* file_;  // not owned

 private:
  static constexpr U32 kWindowSize = U32{1} << 16;

  bool refuse();
  // Hands the window's bytes to the file and frees its room; false when
  // the file refused them.
  bool emptyWindow();
  // The window's bytes are [window_, next_).
  U32 held() const { return window_ ? static_cast<U32>(next_ - window_.get()) : 0; }

  std::unique_ptr<U8[]> window_;  // made on the first write
  int error_ = 0;                 // errno of the first refused write
};

class ByteStreamOutFileLE final : public LittleEndianHostOut<ByteStreamOutFile> {
 public:
  explicit ByteStreamOutFileLE(FILE* file) : LittleEndianHostOut(file) {}
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTESTREAM_OUT_FILE_H_
