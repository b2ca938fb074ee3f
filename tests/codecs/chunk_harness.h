// A minimal chunk of compressed points for the codec tests: the first
// record is taken raw (here: just handed to init), the others are coded in
// item order through one shared arithmetic coder, as the point writer and
// reader do.
#ifndef MORLIX_TESTS_CODECS_CHUNK_HARNESS_H_
#define MORLIX_TESTS_CODECS_CHUNK_HARNESS_H_

#include <memory>
#include <vector>

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/las_item.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "types.h"

namespace morlix_test {

using morlix::U32;
using morlix::U8;
using Bytes = std::vector<U8>;

// The items of a point record of format 0-5: POINT10, then GPSTIME11 for
// point formats 1, 3, 4 and 5, RGB12 for formats 2, 3 and 5, WAVEPACKET13
// for formats 4 and 5, and BYTE for extra bytes. The items carry |version|
// (1 or 2), the wave packet always version 1.
struct ItemLayout {
  std::vector<morlix::LASitem> items;
  U32 record_length = 0;
  int point_format = 0;
};
ItemLayout LayoutFor(int point_format, U32 extra_bytes, morlix::U16 version = 2);
// A record of the one item |type| of |size| bytes and |version|.
ItemLayout SingleItemLayout(morlix::LASitem::Type type, U32 size, morlix::U16 version);
// Byte offset of the first item of |type| in a record, or -1.
int OffsetOf(const ItemLayout& layout, morlix::LASitem::Type type);

// Writes chunks with the coders the point writer chooses for the items;
// the same writers serve every chunk, as in a file.
class ChunkEncoder {
 public:
  explicit ChunkEncoder(const ItemLayout& layout);
  // The coded bytes of a chunk of |count| (>= 1) records packed in |records|;
  // the first record is not part of them.
  Bytes encode(const U8* records, size_t count);
  Bytes encode(const Bytes& records);

 private:
  ItemLayout layout_;
  morlix::ArithmeticEncoder enc_;
  std::vector<std::unique_ptr<morlix::LASwriteItemCompressed>> writers_;
};

// Reads chunks; the same readers serve every chunk.
class ChunkDecoder {
 public:
  explicit ChunkDecoder(const ItemLayout& layout);
  // Decodes the chunk whose first record is |first| and whose other
  // |count| - 1 records are coded in |bytes|. Corrupt or short input
  // surfaces as the decoder's int exceptions.
  Bytes decode(const U8* first, const U8* bytes, size_t size, size_t count);
  Bytes decode(const U8* first, const Bytes& bytes, size_t count);

 private:
  ItemLayout layout_;
  morlix::ArithmeticDecoder dec_;
  std::vector<std::unique_ptr<morlix::LASreadItemCompressed>> readers_;
};

// Codes |records| as one chunk and returns its bytes; a chunk that does not
// decode back to |records| fails the calling test.
Bytes CodeChunkAndCheck(const ItemLayout& layout, const Bytes& records);

// |count| records of airborne-like scan data: scan lines, pulses with
// several returns sharing a GPS time, time runs with jumps and interleaved
// scanners, colour runs and grey points, wave packets mostly back to back,
// shared by the returns of a pulse, now and then far away, patterned extra
// bytes.
Bytes StructuredRecords(const ItemLayout& layout, size_t count, U32 seed);
// |count| records of uniformly random bytes.
Bytes RandomRecords(const ItemLayout& layout, size_t count, U32 seed);

}  // namespace morlix_test

#endif  // MORLIX_TESTS_CODECS_CHUNK_HARNESS_H_
