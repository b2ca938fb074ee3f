#include "stream/bytestream_in_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "stream/file_position.h"

namespace morlix {

void ByteStreamInFile::fetchWindow() {
  if (!window_) {
    window_.reset(new U8[kWindowSize]);
    capacity_ = kWindowSize;
  }
  const size_t fetched = fread(window_.get(), 1, kWindowSize, file_);
  if (file_position_ >= 0) file_position_ += static_cast<I64>(fetched);
  next_ = window_.get();
  end_ = next_ + fetched;
  if (fetched == 0) throw kEndOfInput;
}

U32 ByteStreamInFile::readByteBeyondWindow() {
  fetchWindow();
  return *next_++;
}

// Called for an empty block or one larger than the window's rest.
void ByteStreamInFile::readBytesBeyondWindow(U8* bytes, U32 num_bytes) {
  if (num_bytes == 0) return;
  const size_t held = static_cast<size_t>(end_ - next_);
  if (held != 0) {
    std::memcpy(bytes, next_, held);
    next_ = end_;
    bytes += held;
    num_bytes -= static_cast<U32>(held);
  }
  if (num_bytes == 0) return;
  // A large block goes straight to its place; a small one through the window.
  if (num_bytes >= kWindowSize) {
    dropWindow();
    const size_t fetched = fread(bytes, 1, num_bytes, file_);
    if (file_position_ >= 0) file_position_ += static_cast<I64>(fetched);
    if (fetched != num_bytes) throw kEndOfInput;
    return;
  }
  fetchWindow();
  if (num_bytes > static_cast<size_t>(end_ - next_)) {
    dropWindow();  // the file ends inside the block: it is consumed, as by fread
    throw kEndOfInput;
  }
  std::memcpy(bytes, next_, num_bytes);
  next_ += num_bytes;
}

bool ByteStreamInFile::canSeek() { return file_ != stdin; }

// The file has delivered the window's bytes already. A file without a
// position (a pipe) keeps the failure value.
I64 ByteStreamInFile::position() {
  if (file_position_ < 0) file_position_ = FileTell(file_);
  return file_position_ < 0 ? file_position_ : file_position_ - static_cast<I64>(end_ - next_);
}

// The window grows to hold the block, keeping the bytes it holds ahead.
void ByteStreamInFile::willRead(U64 num_bytes) {
  const U64 held = static_cast<U64>(end_ - next_);
  if (num_bytes <= held || num_bytes > kMostLocalWindow || position() < 0) return;
  if (capacity_ < num_bytes) {
    // Never smaller than a window: fetchWindow() fills that much.
    const U64 capacity = std::max<U64>(num_bytes, kWindowSize);
    std::unique_ptr<U8[]> grown(new (std::nothrow) U8[capacity]);
    if (!grown) return;
    if (held != 0) std::memcpy(grown.get(), next_, held);
    window_ = std::move(grown);
    capacity_ = capacity;
  } else if (held != 0) {
    std::memmove(window_.get(), next_, held);
  }
  const size_t fetched = fread(window_.get() + held, 1, num_bytes - held, file_);
  file_position_ += static_cast<I64>(fetched);
  next_ = window_.get();
  end_ = next_ + held + fetched;
}

// A failed seek leaves the file and the window where they were.
bool ByteStreamInFile::seekTo(I64 position) {
  if (position < 0) return false;
  if (this->position() == position) return true;
  if (window_ && file_position_ >= 0) {
    const I64 window_start = file_position_ - (end_ - window_.get());
    if (position >= window_start && position <= file_position_) {
      next_ = window_.get() + (position - window_start);  // back or ahead inside the window
      return true;
    }
  }
  if (!FileSeek(file_, position, SEEK_SET)) {
    file_position_ = -1;
    return false;
  }
  file_position_ = position;
  dropWindow();
  return true;
}

bool ByteStreamInFile::seekFromEnd(I64 distance) {
  // A negative distance would reach past the end (and -INT64_MIN overflows).
  if (distance < 0) return false;
  file_position_ = -1;
  if (!FileSeek(file_, -distance, SEEK_END)) return false;
  dropWindow();
  return true;
}

}  // namespace morlix
