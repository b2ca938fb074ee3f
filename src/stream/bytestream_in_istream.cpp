#include "stream/bytestream_in_istream.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "stream/quiet_stream_call.h"

namespace morlix {

// The arithmetic decoder pulls every byte through here, and a get() per
// byte (a sentry each time) costs more than the decoding it feeds, so the
// byte comes straight from the stream buffer. The stream's state ends as
// get() would leave it: end of input sets eofbit and failbit, a throwing
// buffer sets badbit, and a stream that is no longer good gives no byte.
U32 ByteStreamInIstream::readByteBeyondWindow() {
  dropWindow();  // its bytes are all read: the stream goes on from its end
  std::ios_base::iostate ending = std::ios_base::failbit;
  if (stream_.good()) {
    std::istream::int_type byte = std::char_traits<char>::eof();
    if (!CallQuietly([&] { byte = stream_.rdbuf()->sbumpc(); })) {
      ending = std::ios_base::badbit;
    } else if (byte != std::char_traits<char>::eof()) {
      return static_cast<U32>(byte);
    } else {
      ending = std::ios_base::eofbit | std::ios_base::failbit;
    }
  }
  CallQuietly([&] { stream_.setstate(ending); });
  throw kEndOfInput;
}

// The window's bytes first, then the stream's.
void ByteStreamInIstream::readBytesBeyondWindow(U8* bytes, U32 num_bytes) {
  const size_t held = static_cast<size_t>(end_ - next_);
  if (held != 0) std::memcpy(bytes, next_, held);
  dropWindow();
  const bool read = CallQuietly(
      [&] { stream_.read(reinterpret_cast<char*>(bytes + held), static_cast<std::streamsize>(num_bytes - held)); });
  if (!read || !stream_.good()) throw kEndOfInput;
}

void ByteStreamInIstream::dropWindow() {
  next_ = end_ = nullptr;
  window_end_ = -1;
}

I64 ByteStreamInIstream::position() {
  if (window_end_ >= 0) return window_end_ - (end_ - next_);
  I64 at = -1;
  CallQuietly([&] { at = static_cast<I64>(stream_.tellg()); });
  return at;
}

void ByteStreamInIstream::willRead(U64 num_bytes) {
  const U64 held = static_cast<U64>(end_ - next_);
  if (!seekable_ || num_bytes <= held || num_bytes > kMostLocalWindow || !stream_.good()) return;
  const I64 start = position();
  if (start < 0) return;
  if (window_end_ >= 0) {
    dropWindow();
    seekQuietly(start);  // back to the reader's position
  }
  if (capacity_ < num_bytes) {
    std::unique_ptr<U8[]> grown(new (std::nothrow) U8[num_bytes]);
    if (!grown) return;
    window_ = std::move(grown);
    capacity_ = num_bytes;
  }
  const bool read = CallQuietly(
      [&] { stream_.read(reinterpret_cast<char*>(window_.get()), static_cast<std::streamsize>(num_bytes)); });
  // A buffer that threw leaves the stream bad, and it gives no more bytes.
  // A stream asked to throw at its end throws here when the block runs past
  // the end, which is no failure: the bytes before the end are still read.
  if (!read && stream_.bad()) return;
  const U64 got = read ? static_cast<U64>(stream_.gcount()) : 0;
  if (got != num_bytes) {
    // The stream ends inside the block: read it as it comes, so that the
    // end shows where the reader reaches it.
    if (!stream_.bad()) stream_.clear();
    seekQuietly(start);
    return;
  }
  next_ = window_.get();
  end_ = next_ + got;
  window_end_ = start + static_cast<I64>(got);
}

bool ByteStreamInIstream::seekTo(I64 position) {
  if (position < 0) return false;
  if (window_end_ >= 0) {
    // Back or ahead inside the window reads nothing again.
    const I64 window_start = window_end_ - (end_ - window_.get());
    if (position >= window_start && position <= window_end_) {
      next_ = window_.get() + (position - window_start);
      return true;
    }
    dropWindow();
  }
  if (!stream_.bad()) stream_.clear();
  if (this->position() == position) return true;
  return seekQuietly(position) && stream_.good();
}

bool ByteStreamInIstream::seekFromEnd(I64 distance) {
  if (distance < 0) return false;
  dropWindow();
  if (!stream_.bad()) stream_.clear();
  return CallQuietly([&] { stream_.seekg(static_cast<std::streamoff>(-distance), std::ios_base::end); }) &&
         stream_.good();
}

bool ByteStreamInIstream::seekQuietly(I64 position) {
  return CallQuietly([&] { stream_.seekg(static_cast<std::streamoff>(position)); });
}

}  // namespace morlix
