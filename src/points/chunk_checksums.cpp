#include "points/chunk_checksums.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "stream/bytestream_in.h"
#include "stream/crc32c.h"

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
constexpr U32 kBlockSize = U32{1} << 20;

template <typename T>
void Put(std::vector<U8>* out, T value) {
  U8 bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // the host is little-endian
  out->insert(out->end(), bytes, bytes + sizeof(T));
}

template <typename T>
T Take(const U8* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

void PutText(std::vector<U8>* out, const char* text, size_t width) {
  const size_t length = std::min(std::strlen(text), width);
  out->insert(out->end(), text, text + length);
  out->insert(out->end(), width - length, 0);
}

// Reads exactly |size| bytes at |position|; false when they are not there.
bool ReadAt(ByteStreamIn* stream, I64 position, U8* bytes, U32 size) {
  try {
    if (!stream->seekTo(position) || stream->position() != position) return false;
    stream->readBytes(bytes, size);
    return true;
  } catch (int) {
    return false;
  }
}

bool ReadI64At(ByteStreamIn* stream, I64 position, I64* value) {
  U8 bytes[8];
  if (!ReadAt(stream, position, bytes, 8)) return false;
  *value = Take<I64>(bytes);
  return true;
}

// The record among the EVLRs: its position and size, or false.
bool FindAmongEvlrs(ByteStreamIn* stream, const ChecksumSearch& where, I64 end, I64* position, U64* size) {
  U64 at = where.evlr_start;
  for (U32 i = 0; i < where.evlr_count; i++) {
    U8 head[kChecksumRecordHeaderSize];
    if (at > static_cast<U64>(end) || !ReadAt(stream, static_cast<I64>(at), head, sizeof(head))) return false;
    const U64 length = Take<U64>(head + 20);
    char user_id[17] = {};
    std::memcpy(user_id, head + 2, 16);
    if (std::strcmp(user_id, kChecksumUserId) == 0 && Take<U16>(head + 18) == kChecksumRecordId) {
      *position = static_cast<I64>(at);
      *size = kChecksumRecordHeaderSize + std::min<U64>(length, static_cast<U64>(end));
      return true;
    }
    if (length > static_cast<U64>(end)) return false;
    at += kChecksumRecordHeaderSize + length;
  }
  return false;
}

// The record that ends at |end|: its position and size, or false when the
// bytes there do not end with the record's trailer.
bool FindBefore(ByteStreamIn* stream, I64 end, I64* position, U64* size) {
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
  if (size < kChecksumRecordHeaderSize + kFixedPayload + kTrailerSize) {
    *problem = "it is too short";
    return false;
  }
  const U8* trailer = block.data() + size - kTrailerSize;
  if (Crc32c(0, block.data(), size - 4) != Take<U32>(trailer + 8) ||
      std::memcmp(trailer + 4, kTrailerSignature, 4) != 0) {
    *problem = "its own checksum does not match";
    return false;
  }
  const U8* payload = block.data() + kChecksumRecordHeaderSize;
  const U64 payload_size = size - kChecksumRecordHeaderSize;
  const U16 version = Take<U16>(payload);
  if (version != kRecordVersion || Take<U16>(payload + 2) != kKindCrc32c) {
    *problem = "its version " + std::to_string(version) + " is not known here";
    return false;
  }
  const U32 count = Take<U32>(payload + 4);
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
  std::vector<U8> block;
  block.reserve(kChecksumRecordHeaderSize + payload_size);
  Put<U16>(&block, 0);
  PutText(&block, kChecksumUserId, 16);
  Put<U16>(&block, kChecksumRecordId);
  Put<U64>(&block, payload_size);
  PutText(&block, kDescription, 32);
  Put<U16>(&block, kRecordVersion);
  Put<U16>(&block, kKindCrc32c);
  Put<U32>(&block, count);
  Put<I64>(&block, sums.table_position);
  Put<U64>(&block, sums.table_length);
  Put<U32>(&block, sums.table_crc);
  for (U32 crc : sums.chunk_crcs) Put<U32>(&block, crc);
  Put<U32>(&block, payload_size);
  block.insert(block.end(), kTrailerSignature, kTrailerSignature + 4);
  Put<U32>(&block, Crc32c(0, block.data(), block.size()));
  return block;
}

bool ChecksumOfStoredBytes(ByteStreamIn* stream, I64 start, U64 size, U32* crc) {
  std::vector<U8> block(static_cast<size_t>(std::min<U64>(size, kBlockSize)));
  U32 sum = 0;
  try {
    if (!stream->seekTo(start) || stream->position() != start) return false;
    for (U64 done = 0; done < size;) {
      const U32 count = static_cast<U32>(std::min<U64>(size - done, kBlockSize));
      stream->readBytes(block.data(), count);
      sum = Crc32c(sum, block.data(), count);
      done += count;
    }
  } catch (int) {
    return false;
  }
  *crc = sum;
  return true;
}

FoundChecksums FindChunkChecksums(ByteStreamIn* stream, const ChecksumSearch& where) {
  FoundChecksums found;
  I64 pointer = 0;
  if (!stream->canSeek() || !ReadI64At(stream, where.point_block, &pointer) || !stream->seekFromEnd(0)) {
    return found;
  }
  const I64 file_end = stream->position();
  I64 end = file_end;  // where a record behind the table ends
  I64 table_position = pointer;
  if (pointer == -1) {
    // The table's position ends the file, behind the record.
    if (!ReadI64At(stream, file_end - 8, &table_position)) return found;
    end -= 8;
  }
  found.is_evlr = where.evlr_count != 0 && FindAmongEvlrs(stream, where, file_end, &found.position, &found.size);
  if (!found.is_evlr && !FindBefore(stream, end, &found.position, &found.size)) return found;
  found.state = FoundChecksums::kDamaged;
  const U64 most = kChecksumRecordHeaderSize + kFixedPayload + 4 * kMostChunks + kTrailerSize;
  if (found.size > most || found.position + static_cast<I64>(found.size) > file_end) {
    found.problem = "it runs past the end of the file";
    return found;
  }
  std::vector<U8> block;
  try {
    block.resize(static_cast<size_t>(found.size));
  } catch (const std::bad_alloc&) {
    found.problem = "there is no memory for it";
    return found;
  }
  if (!ReadAt(stream, found.position, block.data(), static_cast<U32>(block.size()))) {
    found.problem = "it runs past the end of the file";
    return found;
  }
  ChunkChecksums sums;
  if (!ParseRecord(block, &sums, &found.problem)) return found;
  if (sums.table_position != table_position ||
      static_cast<U64>(found.position) - static_cast<U64>(table_position) != sums.table_length) {
    found.problem = "it does not follow the chunk table";
    return found;
  }
  U32 table_crc = 0;
  found.table_matches = ChecksumOfStoredBytes(stream, sums.table_position, sums.table_length, &table_crc) &&
                        table_crc == sums.table_crc;
  found.sums = std::move(sums);
  found.state = FoundChecksums::kWhole;
  return found;
}

}  // namespace morlix
