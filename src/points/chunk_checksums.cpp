/*
 * Encodes the record of CRC-32C checksums that follows a chunk table, and finds, parses and
 * verifies it for a reader. A record is located either by its header at a given EVLR position or
 * backwards from its trailer, and both ways end in ReadRecord, which loads it and has ParseRecord
 * validate it. The result starts as kAbsent, becomes kDamaged once something looks like a record,
 * and kWhole only when parsing succeeds. CheckChecksumsAgainstTable comes after that, since it
 * ignores a record that is not whole and is what sets table_matches.
 */
#include "points/chunk_checksums.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "stream/bytestream_in.h"
#include "stream/crc32c.h"
#include "stream/record_fields.h"

namespace morlix {

namespace {

constexpr U16 kRecordVersion = 1;
constexpr U16 kKindCrc32c = 1;
constexpr char kTrailerSignature[4] = {'M', 'X', 'C', 'K'};
constexpr const char* kDescription = "chunk checksums";
// Payload: version, kind, chunk count, table position, length and CRC, then
// one CRC per chunk, then the trailer: payload size, signature, and the CRC
// of every byte of the record before it.
constexpr U32 kFixedPayload = 28;
constexpr U32 kTrailerSize = 12;
// A record for more chunks than this is not one (a chunk holds at least one
// point, and a file fewer than 2^32 of them at 16 per chunk or more).
constexpr U64 kMostChunks = U64{1} << 28;
// Also caps the spare buffer of ChecksumOfStoredBytes at 1 MiB, however long the range is.
constexpr U32 kBlockSize = U32{1} << 20;

// Reads exactly |size| bytes at |position|; false when they are not there.
bool ReadAt(ByteStreamIn* stream, I64 position, U8* bytes, U32 size) {
  // A seek counts only if the stream then stands at the position asked for; a read failure arrives
  // as a thrown int.
  try {
    if (!stream->seekTo(position) || stream->position() != position) return false;
    stream->readBytes(bytes, size);
    return true;
  } catch (int) {
    return false;
  }
}

// The record that ends at |end|: its position and size, or false when the
// bytes there do not end with the record's trailer.
bool FindBefore(ByteStreamIn* stream, I64 end, I64* position, U64* size) {
  // The payload size in the trailer is taken unchecked here. With end 1000 and a stated payload of
  // 5000, size becomes 5060 and position is clamped to 0, so ReadRecord finds 5060 > 1000 and
  // leaves the record damaged.
  U8 trailer[kTrailerSize];
  if (end < static_cast<I64>(kChecksumRecordHeaderSize + kFixedPayload + kTrailerSize) ||
      !ReadAt(stream, end - kTrailerSize, trailer, kTrailerSize) ||
      std::memcmp(trailer + 4, kTrailerSignature, 4) != 0) {
    return false;
  }
  *size = kChecksumRecordHeaderSize + U64{Take<U32>(trailer)};
  *position = end - static_cast<I64>(std::min<U64>(*size, static_cast<U64>(end)));
  return true;
}

// Checks the record's bytes and takes its checksums; false with the reason.
bool ParseRecord(const std::vector<U8>& block, ChunkChecksums* sums, std::string* problem) {
  const size_t size = block.size();
  // A stated payload can be below the minimum, and the fixed offsets below need at least 60 + 28 +
  // 12 = 100 bytes.
  if (size < kChecksumRecordHeaderSize + kFixedPayload + kTrailerSize) {
    *problem = "it is too short";
    return false;
  }
  const U8* trailer = block.data() + size - kTrailerSize;
  // Checked before any field is used; the CRC covers everything but its own last four bytes.
  if (Crc32c(0, block.data(), size - 4) != Take<U32>(trailer + 8) ||
      std::memcmp(trailer + 4, kTrailerSignature, 4) != 0) {
    *problem = "its own checksum does not match";
    return false;
  }
  const U8* payload = block.data() + kChecksumRecordHeaderSize;
  const U64 payload_size = size - kChecksumRecordHeaderSize;
  const U16 version = Take<U16>(payload);
  const U16 kind = Take<U16>(payload + 2);
  if (version != kRecordVersion || kind != kKindCrc32c) {
    *problem = "its version " + std::to_string(version) + " of kind " + std::to_string(kind) + " is not known here";
    return false;
  }
  const U32 count = Take<U32>(payload + 4);
  // Header, trailer and chunk count must agree: 3 chunks need 28 + 12 + 12 = 52. The 64-bit sum
  // cannot wrap, and the match keeps the copy of the CRCs below inside the block.
  if (Take<U64>(block.data() + 20) != payload_size || Take<U32>(trailer) != payload_size ||
      payload_size != kFixedPayload + U64{4} * count + kTrailerSize) {
    *problem = "its sizes disagree";
    return false;
  }
  sums->table_position = Take<I64>(payload + 8);
  sums->table_length = Take<U64>(payload + 16);
  sums->table_crc = Take<U32>(payload + 24);
  sums->chunk_crcs.resize(count);
  if (count != 0) std::memcpy(sums->chunk_crcs.data(), payload + kFixedPayload, size_t{4} * count);
  return true;
}

}  // namespace

std::vector<U8> EncodeChecksumRecord(const ChunkChecksums& sums) {
  const U32 count = static_cast<U32>(sums.chunk_crcs.size());
  const U32 payload_size = kFixedPayload + 4 * count + kTrailerSize;
  std::vector<U8> block = EncodeEvlrHeader(kChecksumUserId, kChecksumRecordId, payload_size, kDescription);
  block.reserve(kChecksumRecordHeaderSize + payload_size);
  Put<U16>(&block, kRecordVersion);
  Put<U16>(&block, kKindCrc32c);
  Put<U32>(&block, count);
  Put<I64>(&block, sums.table_position);
  Put<U64>(&block, sums.table_length);
  Put<U32>(&block, sums.table_crc);
  for (U32 crc : sums.chunk_crcs) Put<U32>(&block, crc);
  Put<U32>(&block, payload_size);
  block.insert(block.end(), kTrailerSignature, kTrailerSignature + 4);
  // Must come last: the block now holds everything the CRC covers, as ParseRecord expects.
  Put<U32>(&block, Crc32c(0, block.data(), block.size()));
  return block;
}

// Chains the CRC from block to block, so the result equals one pass over the whole range; 2.5 MiB
// takes steps of 1, 1 and 0.5 MiB. On failure *crc keeps its old value.
bool ChecksumOfStoredBytes(ByteStreamIn* stream, I64 start, U64 size, U32* crc, std::vector<U8>* spare) {
  U32 sum = 0;
  try {
    if (!stream->seekTo(start) || stream->position() != start) return false;
    spare->resize(static_cast<size_t>(std::min<U64>(size, kBlockSize)));
    for (U64 done = 0; done < size;) {
      const U32 count = static_cast<U32>(std::min<U64>(size - done, kBlockSize));
      sum = Crc32c(sum, stream->readBytesInPlace(spare->data(), count), count);
      done += count;
    }
  } catch (int) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  *crc = sum;
  return true;
}

namespace {

// Reads the record of |found|'s position and size and takes its checksums.
void ReadRecord(ByteStreamIn* stream, I64 file_end, FoundChecksums* found) {
  // Stays in force through every early return below; only a successful parse replaces it.
  found->state = FoundChecksums::kDamaged;
  const U64 most = kChecksumRecordHeaderSize + kFixedPayload + 4 * kMostChunks + kTrailerSize;
  // The size limit is tested first, so the signed sum cannot overflow and the size later fits in a
  // U32.
  if (found->size > most || found->position < 0 || found->position + static_cast<I64>(found->size) > file_end) {
    found->problem = "it runs past the end of the file";
    return;
  }
  std::vector<U8> block;
  try {
    block.resize(static_cast<size_t>(found->size));
  } catch (const std::bad_alloc&) {
    found->problem = "there is no memory for it";
    return;
  }
  stream->seekTo(found->position);
  stream->willRead(found->size);
  if (!ReadAt(stream, found->position, block.data(), static_cast<U32>(block.size()))) {
    found->problem = "it runs past the end of the file";
    return;
  }
  if (ParseRecord(block, &found->sums, &found->problem)) found->state = FoundChecksums::kWhole;
}

bool FileEnd(ByteStreamIn* stream, I64* end) {
  if (!stream->canSeek() || !stream->seekFromEnd(0)) return false;
  *end = stream->position();
  return true;
}

}  // namespace

FoundChecksums ReadChecksumEvlr(ByteStreamIn* stream, I64 position) {
  FoundChecksums found;
  I64 end = 0;
  U8 head[kChecksumRecordHeaderSize];
  if (!FileEnd(stream, &end) || position <= 0) return found;
  stream->seekTo(position);
  stream->willRead(kChecksumRecordHeaderSize);
  if (!ReadAt(stream, position, head, sizeof(head))) return found;
  if (!EvlrHeaderIs(head, kChecksumUserId, kChecksumRecordId)) return found;
  found.is_evlr = true;
  found.position = position;
  // The cap keeps a huge stated length from wrapping when 60 is added. A capped size still fails
  // in ReadRecord, because it exceeds the file.
  found.size = kChecksumRecordHeaderSize + std::min<U64>(Take<U64>(head + 20), static_cast<U64>(end));
  ReadRecord(stream, end, &found);
  return found;
}

FoundChecksums FindChecksumsAfterTable(ByteStreamIn* stream, bool position_at_end, I64 also_before) {
  FoundChecksums found;
  I64 end = 0;
  if (!FileEnd(stream, &end)) return found;
  const I64 record_end = position_at_end ? end - 8 : end;
  if (FindBefore(stream, record_end, &found.position, &found.size)) {
    // The first trailer found decides: if its record proves damaged, also_before is not tried.
    ReadRecord(stream, record_end, &found);
  } else if (also_before > 0 && also_before < record_end &&
             FindBefore(stream, also_before, &found.position, &found.size)) {
    ReadRecord(stream, also_before, &found);
  }
  return found;
}

void CheckChecksumsAgainstTable(ByteStreamIn* stream, I64 table_position, FoundChecksums* found) {
  if (found->state != FoundChecksums::kWhole) return;
  const ChunkChecksums& sums = found->sums;
  // With the table at 5000 and a length of 40, the record must start at exactly 5040.
  if (sums.table_position != table_position ||
      static_cast<U64>(found->position) - static_cast<U64>(table_position) != sums.table_length) {
    found->state = FoundChecksums::kDamaged;
    found->problem = "it does not follow the chunk table";
    return;
  }
  U32 crc = 0;
  std::vector<U8> spare;
  stream->seekTo(table_position);
  stream->willRead(sums.table_length);
  // A mismatch here leaves the record kWhole; only table_matches tells that the table's bytes
  // differ or could not be read.
  found->table_matches =
      ChecksumOfStoredBytes(stream, table_position, sums.table_length, &crc, &spare) && crc == sums.table_crc;
}

}  // namespace morlix
