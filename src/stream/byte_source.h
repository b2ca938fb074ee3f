// The functions through which a caller supplies the bytes a reader reads
// and takes the bytes a writer writes, when they live neither in a file nor
// in a standard library stream: in memory, behind a network, in an object
// store. The streams over them (ByteStreamInSource, ByteStreamOutSink) ask
// for few, large pieces, since every call may cost a round trip.
#ifndef MORLIX_STREAM_BYTE_SOURCE_H_
#define MORLIX_STREAM_BYTE_SOURCE_H_

#include "types.h"

namespace morlix {

struct ByteSource {
  // Copies up to |size| bytes from byte |offset| on into |buffer| and
  // returns how many it copied: fewer only where the source ends (or, for
  // a source that delivers in pieces, whatever arrived; the stream asks
  // again for the rest). -1 on failure.
  I64 (*read)(void* user, U64 offset, U64 size, U8* buffer) = nullptr;
  // The number of bytes the source holds, or -1 when it cannot tell.
  I64 (*size)(void* user) = nullptr;
  void* user = nullptr;
};

struct ByteSink {
  // Takes |size| bytes at the sink's position; 0 when it took them all.
  I32 (*write)(void* user, const U8* bytes, U64 size) = nullptr;
  // Moves the position to |offset| (at most the bytes written so far); 0
  // on success. Null for a sink that cannot go back.
  I32 (*seek)(void* user, U64 offset) = nullptr;
  // Throws away everything written: the output of a writer that was
  // cancelled or failed. Null when there is nothing to throw away.
  void (*discard)(void* user) = nullptr;
  void* user = nullptr;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_BYTE_SOURCE_H_
