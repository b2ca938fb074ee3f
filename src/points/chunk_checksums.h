// The integrity record of a chunked point block: a CRC-32C of every chunk's
// stored bytes and of the chunk table. It follows the chunk table, so the
// point block and the table keep the bytes every reader of the format
// expects; its 60-byte header has the layout of a LAS 1.4 EVLR header, and
// LAS 1.4 files count it as their first EVLR. docs/integrity-record.md
// gives the layout and where the record lies.
#ifndef MORLIX_POINTS_CHUNK_CHECKSUMS_H_
#define MORLIX_POINTS_CHUNK_CHECKSUMS_H_

#include <string>
#include <vector>

#include "types.h"

namespace morlix {

class ByteStreamIn;

struct ChunkChecksums {
  I64 table_position = 0;  // where the chunk table starts
  U64 table_length = 0;    // its bytes, which end where the record begins
  U32 table_crc = 0;
  std::vector<U32> chunk_crcs;  // in chunk order
};

// The record's header: user id "morlix", record id 1.
constexpr U32 kChecksumRecordHeaderSize = 60;
constexpr U16 kChecksumRecordId = 1;
constexpr const char* kChecksumUserId = "morlix";

// The record as stored, header and payload.
std::vector<U8> EncodeChecksumRecord(const ChunkChecksums& sums);

// What a reader found of the record.
struct FoundChecksums {
  enum State { kAbsent, kWhole, kDamaged };
  State state = kAbsent;
  ChunkChecksums sums;  // when whole
  bool table_matches = false;  // when whole: the stored table has the checksum given
  bool is_evlr = false;        // found through the header's EVLRs
  I64 position = -1;           // of the record's header, when found
  U64 size = 0;                // header and payload
  std::string problem;         // why a record found is not used
};

// Where to look: the file's LAS 1.4 EVLRs (count 0 for older versions) and
// the start of the point block.
struct ChecksumSearch {
  I64 point_block = 0;
  U64 evlr_start = 0;
  U32 evlr_count = 0;
};

// Looks for the record of the chunked point block in |stream| (which must
// seek): among the EVLRs, else at the end of the file, or before the last
// 8 bytes when they hold the chunk table's position. Moves the stream;
// never throws.
FoundChecksums FindChunkChecksums(ByteStreamIn* stream, const ChecksumSearch& where);

// The CRC-32C of |size| bytes of |stream| from |start|, read in blocks;
// false when they are not all there. Moves the stream.
bool ChecksumOfStoredBytes(ByteStreamIn* stream, I64 start, U64 size, U32* crc);

}  // namespace morlix

#endif  // MORLIX_POINTS_CHUNK_CHECKSUMS_H_
