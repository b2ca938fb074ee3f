#include "stream/bytestream_out_file.h"

#include "stream/file_position.h"

namespace morlix {

bool ByteStreamOutFile::writeByte(U8 byte) { return fputc(byte, file_) == byte; }

bool ByteStreamOutFile::writeBytes(const U8* bytes, U32 num_bytes) {
  if (num_bytes == 0) return true;
  return fwrite(bytes, 1, num_bytes, file_) == num_bytes;
}

bool ByteStreamOutFile::canSeek() { return file_ != stdout; }

I64 ByteStreamOutFile::position() { return FileTell(file_); }

bool ByteStreamOutFile::seekTo(I64 position) {
  return position >= 0 && FileSeek(file_, position, SEEK_SET);
}

bool ByteStreamOutFile::seekToEnd() { return FileSeek(file_, 0, SEEK_END); }

}  // namespace morlix
