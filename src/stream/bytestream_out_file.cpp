#include "stream/bytestream_out_file.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "stream/file_position.h"

namespace morlix {

namespace {

// A stream is never used by two threads at once: where the C library has
// it, the write skips taking the FILE's lock.
size_t WriteToFile(const U8* bytes, U32 num_bytes, FILE* file) {
#ifdef __GLIBC__
  return fwrite_unlocked(bytes, 1, num_bytes, file);
#else
  return fwrite(bytes, 1, num_bytes, file);
#endif
}

}  // namespace

ByteStreamOutFile::~ByteStreamOutFile() { emptyWindow(); }

bool ByteStreamOutFile::emptyWindow() {
  const U32 held = this->held();
  if (held == 0) return error_ == 0;
  next_ = window_.get();
  if (error_ != 0) return false;
  return WriteToFile(window_.get(), held, file_) == held || refuse();
}

bool ByteStreamOutFile::writeByte(U8 byte) { return writeBytes(&byte, 1); }

bool ByteStreamOutFile::writeBytes(const U8* bytes, U32 num_bytes) {
  if (error_ != 0) return false;
  if (num_bytes <= static_cast<size_t>(end_ - next_)) {
    if (num_bytes != 0) std::memcpy(next_, bytes, num_bytes);
    next_ += num_bytes;
    return true;
  }
  if (!emptyWindow()) return false;
  if (!window_ && num_bytes < kWindowSize) {
    window_.reset(new (std::nothrow) U8[kWindowSize]);
    if (window_) {
      next_ = window_.get();
      end_ = next_ + kWindowSize;
    }
  }
  // A block the window cannot hold goes to the file as it is.
  if (num_bytes > static_cast<size_t>(end_ - next_)) {
    return WriteToFile(bytes, num_bytes, file_) == num_bytes || refuse();
  }
  std::memcpy(next_, bytes, num_bytes);
  next_ += num_bytes;
  return true;
}

const char* ByteStreamOutFile::failure() const { return error_ != 0 ? strerror(error_) : nullptr; }

bool ByteStreamOutFile::flush() { return emptyWindow(); }

bool ByteStreamOutFile::refuse() {
  error_ = errno != 0 ? errno : EIO;  // stdio without a reason: call it an I/O error
  // No more room: every later write comes here and is refused.
  next_ = end_ = window_.get();
  return false;
}

bool ByteStreamOutFile::canSeek() { return file_ != stdout; }

I64 ByteStreamOutFile::position() {
  const I64 position = FileTell(file_);
  return position < 0 ? position : position + held();
}

// Bytes the file refuses on the way are the stream's failure; the seek
// itself is the file's, as when stdio hands over its own buffer.
bool ByteStreamOutFile::seekTo(I64 position) {
  if (position < 0) return false;
  emptyWindow();
  return FileSeek(file_, position, SEEK_SET);
}

bool ByteStreamOutFile::seekToEnd() {
  emptyWindow();
  return FileSeek(file_, 0, SEEK_END);
}

}  // namespace morlix
