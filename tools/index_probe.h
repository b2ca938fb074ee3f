// How many runs of point indices (intervals) the spatial index of some
// points holds: the index the library's writer would build for them, built
// on the side and thrown away. Fewer intervals mean rectangle queries that
// decode fewer stretches of the file.
#ifndef MORLIX_TOOLS_INDEX_PROBE_H_
#define MORLIX_TOOLS_INDEX_PROBE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cli_common.h"
#include "morlix.h"
#include "index_sink.h"

namespace morlix_cli {

class IndexProbe {
 public:
  // |header| gives the point format and the bounds the index covers.
  bool Start(const morlix_header_struct& header, std::string* error);
  bool Add(const uint8_t* records, int64_t count, std::string* error);
  // The intervals of the finished index; false when none was built.
  bool Finish(uint64_t* intervals, std::string* error);

 private:
  Handle writer_;
  IndexSink index_;  // in memory
};

// The intervals the index in |bytes| (as a ".lax" file holds it) lists;
// false when it cannot be read.
bool CountIndexIntervals(const std::string& bytes, uint64_t* intervals);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_INDEX_PROBE_H_
