// The library builds a spatial index only while writing points. To index
// points already written they are written once more, to a sink that throws
// them away, and the index the writer builds goes to a sink of its own:
// into a file the caller holds open, or into memory.
#ifndef MORLIX_TOOLS_INDEX_SINK_H_
#define MORLIX_TOOLS_INDEX_SINK_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli_common.h"
#include "morlix.h"

namespace morlix_cli {

// Why the library's index cannot divide |header|'s bounding box into its
// cells of 100 units (bounds not finite, or beyond 32 bits of cells), in
// words naming the box; empty when it can. The library would print its own
// line to standard error and build no index.
std::string IndexBoxProblem(const morlix_header_struct& header);

class IndexSink {
 public:
  // The index into |file| (the caller opens and closes it), or into
  // memory when |file| is null.
  explicit IndexSink(FILE* file = nullptr) : file_(file) {}
  // Closes the writer it was opened for, which must not outlive it: as a
  // member, declare the sink after the writer's handle.
  ~IndexSink();
  IndexSink(const IndexSink&) = delete;
  IndexSink& operator=(const IndexSink&) = delete;

  // Opens |writer| for points laid out as |header| says, building their
  // index into this sink at closing; false with the library's text, or
  // with IndexBoxProblem, before the library is asked.
  bool OpenWriter(Handle* writer, const morlix_header_struct& header, std::string* error);
  // Bytes of the index received: 0 when the writer built none.
  uint64_t size() const { return size_; }
  // The index, when it went into memory.
  const std::string& memory() const { return memory_; }

 private:
  static morlix_I32 TakeIndex(void* user, const morlix_U8* data, morlix_U64 size);

  FILE* file_;
  Handle* writer_ = nullptr;
  std::string memory_;
  uint64_t size_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_INDEX_SINK_H_
