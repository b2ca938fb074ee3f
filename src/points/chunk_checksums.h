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
  bool is_evlr = false;        // found as the first of the header's EVLRs
  I64 position = -1;           // of the record's header, when found
  U64 size = 0;                // header and payload
  std::string problem;         // why a record found is not used
};

// The functions below read |stream| (which must seek), move it, and never
// throw.

// The record when the EVLR at |position| (the first of a LAS 1.4 file) is
// the record; kAbsent when it is another.
FoundChecksums ReadChecksumEvlr(ByteStreamIn* stream, I64 position);

// The record behind the chunk table: it ends the file, or lies before the
// last 8 bytes when those give the table's position (|position_at_end|), or
// else ends at |also_before| (when positive: where a waveform record begins
// that a copy appended after it).
FoundChecksums FindChecksumsAfterTable(ByteStreamIn* stream, bool position_at_end, I64 also_before);

// Whether a record found belongs to the chunk table at |table_position| (it
// follows the table at once); if so, compares the table's bytes with their
// checksum. A record that does not belong becomes kDamaged.
void CheckChecksumsAgainstTable(ByteStreamIn* stream, I64 table_position, FoundChecksums* found);

// The CRC-32C of |size| bytes of |stream| from |start|, read in blocks
// where the stream holds them, else through |spare|; false when they are
// not all there. Moves the stream.
bool ChecksumOfStoredBytes(ByteStreamIn* stream, I64 start, U64 size, U32* crc, std::vector<U8>* spare);

}  // namespace morlix

#endif  // MORLIX_POINTS_CHUNK_CHECKSUMS_H_
