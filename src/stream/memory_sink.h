// A growing block of memory as a byte sink: for writing a file into memory
// through the same stream as any caller's sink. The block is allocated with
// malloc, so that its owner can be handed it whole.
#ifndef MORLIX_STREAM_MEMORY_SINK_H_
#define MORLIX_STREAM_MEMORY_SINK_H_

#include "stream/byte_source.h"

namespace morlix {

class MemorySink {
 public:
  MemorySink() = default;
  ~MemorySink();
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;

  ByteSink sink() { return ByteSink{&Write, &Seek, &Discard, this}; }

  // The bytes written so far.
  const U8* data() const { return data_; }
  U64 size() const { return size_; }
  // Hands the block (release it with free; null when nothing was written)
  // to the caller and leaves the sink empty.
  U8* take();

 private:
  static I32 Write(void* user, const U8* bytes, U64 size);
  static I32 Seek(void* user, U64 offset);
  static void Discard(void* user);
  bool reserve(U64 end);

  U8* data_ = nullptr;  // malloc/realloc/free
  U64 capacity_ = 0;
  U64 size_ = 0;
  U64 position_ = 0;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_MEMORY_SINK_H_
