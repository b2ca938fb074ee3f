#include "stream/bytestream_in_source.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

#include "formatted_text.h"

namespace morlix {

ByteStreamInSource::ByteStreamInSource(const ByteSource& source) : source_(source) {
  size_ = source_.size ? source_.size(source_.user) : -1;
  if (size_ < 0) size_ = -1;
}

void ByteStreamInSource::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  failure_ = FormattedText(192, format, args);
  va_end(args);
}

bool ByteStreamInSource::seekTo(I64 position) {
  if (position < 0 || (size_ >= 0 && position > size_)) return false;
  if (position >= held_start_ && static_cast<U64>(position - held_start_) <= held_) {
    base_ = buffer_.get();
    end_ = base_ + held_;
    window_start_ = held_start_;
    next_ = base_ + (position - held_start_);
  } else {
    base_ = next_ = end_ = buffer_.get();
    window_start_ = position;
  }
  return true;
}

bool ByteStreamInSource::seekFromEnd(I64 distance) {
  if (size_ < 0 || distance < 0 || distance > size_) return false;
  return seekTo(size_ - distance);
}

void ByteStreamInSource::willRead(U64 num_bytes) {
  const I64 from = position();
  announced_start_ = from;
  announced_end_ = from + static_cast<I64>(std::min<U64>(num_bytes, static_cast<U64>(INT64_MAX - from)));
}

I64 ByteStreamInSource::fetchEnd(I64 from, U64 num_bytes) const {
  I64 end;
  // An announcement made further on says nothing of the reads from here: a
  // read of a few bytes must not fetch up to where it ends.
  if (announced_end_ > from && from >= announced_start_) {
    end = std::max(from + static_cast<I64>(num_bytes), std::min(announced_end_, from + static_cast<I64>(kMostWindow)));
  } else {
    end = from + static_cast<I64>(std::max(num_bytes, kReadAhead));
  }
  return size_ >= 0 ? std::min(end, size_) : end;
}

void ByteStreamInSource::extendWindow(I64 end) {
  const I64 from = position();
  const U64 kept = static_cast<U64>(end_ - next_);
  const U64 wanted = static_cast<U64>(end - from);
  if (capacity_ < wanted) {
    const U64 capacity = std::max(wanted, std::min<U64>(2 * capacity_, kMostWindow));
    std::unique_ptr<U8[]> bigger(new U8[capacity]);
    if (kept != 0) std::memcpy(bigger.get(), next_, kept);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  } else if (kept != 0) {
    std::memmove(buffer_.get(), next_, kept);
  }
  // Until the fetch succeeds the window holds the kept bytes alone.
  held_start_ = window_start_ = from;
  held_ = kept;
  base_ = next_ = buffer_.get();
  end_ = base_ + kept;
  fetch(from + static_cast<I64>(kept), wanted - kept, buffer_.get() + kept);
  held_ = wanted;
  end_ = base_ + wanted;
}

void ByteStreamInSource::fetch(I64 offset, U64 num_bytes, U8* into) {
  U64 done = 0;
  while (done < num_bytes) {
    const U64 asked = num_bytes - done;
    const I64 got = source_.read(source_.user, static_cast<U64>(offset) + done, asked, into + done);
    if (got > 0 && static_cast<U64>(got) <= asked) {
      done += static_cast<U64>(got);
      continue;
    }
    const long long first = offset + static_cast<I64>(done);
    if (got == 0 && size_ < 0) throw kEndOfInput;  // a source of unknown size ends here
    if (got == 0) {
      fail("the source ended at byte %lld, before the %lld bytes it gave as its size", first,
           static_cast<long long>(size_));
    } else if (got < 0) {
      fail("the source failed to deliver bytes %lld to %lld", first, first + static_cast<long long>(asked) - 1);
    } else {
      fail("the source delivered %lld bytes at byte %lld where %llu were asked for", static_cast<long long>(got),
           first, static_cast<unsigned long long>(asked));
    }
    throw kEndOfInput;
  }
  failure_.clear();
}

U32 ByteStreamInSource::readByteBeyondWindow() {
  const I64 from = position();
  const I64 end = fetchEnd(from, 1);
  if (end <= from) throw kEndOfInput;
  extendWindow(end);
  return *next_++;
}

// Called for an empty block or one larger than the window's rest.
void ByteStreamInSource::readBytesBeyondWindow(U8* bytes, U32 num_bytes) {
  if (num_bytes == 0) return;
  const I64 from = position();
  if (size_ >= 0 && from + static_cast<I64>(num_bytes) > size_) throw kEndOfInput;
  const U64 kept = static_cast<U64>(end_ - next_);
  // A large block that no announced read goes beyond comes straight to its
  // place, in one request for what the window lacks. An announced block
  // stays in the window: a checksum reads a chunk before it is decoded.
  if (num_bytes - kept >= kReadAhead && announced_end_ < from + static_cast<I64>(num_bytes)) {
    if (kept != 0) std::memcpy(bytes, next_, kept);
    fetch(from + static_cast<I64>(kept), num_bytes - kept, bytes + kept);
    seekTo(from + static_cast<I64>(num_bytes));
    return;
  }
  extendWindow(fetchEnd(from, num_bytes));
  std::memcpy(bytes, next_, num_bytes);
  next_ += num_bytes;
}

}  // namespace morlix
