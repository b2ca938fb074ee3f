#include "stream/bytestream_in_file.h"

#include "stream/file_position.h"

namespace morlix {

// The arithmetic decoder pulls every byte through here. The file belongs to
// one reader, used by one thread at a time, so the byte is taken without
// the stdio lock that getc() takes in a multithreaded program.
U32 ByteStreamInFile::readByte() {
  int byte = getc_unlocked(file_);
  if (byte == EOF) throw kEndOfInput;
  return static_cast<U32>(byte);
}

void ByteStreamInFile::readBytes(U8* bytes, U32 num_bytes) {
  if (num_bytes == 0) return;
  if (fread(bytes, 1, num_bytes, file_) != num_bytes) throw kEndOfInput;
}

bool ByteStreamInFile::canSeek() { return file_ != stdin; }

I64 ByteStreamInFile::position() { return FileTell(file_); }

bool ByteStreamInFile::seekTo(I64 position) {
  if (position < 0) return false;
  if (this->position() == position) return true;
  return FileSeek(file_, position, SEEK_SET);
}

bool ByteStreamInFile::seekFromEnd(I64 distance) {
  // A negative distance would reach past the end (and -INT64_MIN overflows).
  if (distance < 0) return false;
  return FileSeek(file_, -distance, SEEK_END);
}

}  // namespace morlix
