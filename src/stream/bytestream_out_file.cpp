#include "stream/bytestream_out_file.h"

#include <cerrno>
#include <cstring>

#include "stream/file_position.h"

namespace morlix {

namespace {

// A plain file's points reach stdio one record at a time, and a stream is
// never used by two threads at once: where the C library has it, the write
// skips taking the FILE's lock, which costs about as much as the copy.
size_t WriteToFile(const U8* bytes, U32 num_bytes, FILE* file) {
#ifdef __GLIBC__
  return fwrite_unlocked(bytes, 1, num_bytes, file);
#else
  return fwrite(bytes, 1, num_bytes, file);
#endif
}

}  // namespace

bool ByteStreamOutFile::writeByte(U8 byte) {
  if (error_ != 0) return false;
  return fputc(byte, file_) == byte || refuse();
}

bool ByteStreamOutFile::writeBytes(const U8* bytes, U32 num_bytes) {
  if (error_ != 0) return false;
  if (num_bytes == 0) return true;
  return WriteToFile(bytes, num_bytes, file_) == num_bytes || refuse();
}

const char* ByteStreamOutFile::failure() const { return error_ != 0 ? strerror(error_) : nullptr; }

bool ByteStreamOutFile::refuse() {
  error_ = errno != 0 ? errno : EIO;  // stdio without a reason: call it an I/O error
  return false;
}

bool ByteStreamOutFile::canSeek() { return file_ != stdout; }

I64 ByteStreamOutFile::position() { return FileTell(file_); }

bool ByteStreamOutFile::seekTo(I64 position) { return position >= 0 && FileSeek(file_, position, SEEK_SET); }

bool ByteStreamOutFile::seekToEnd() { return FileSeek(file_, 0, SEEK_END); }

}  // namespace morlix
