/*
 * Carries the extended records (EVLRs) of an input file over to the end of an already written
 * output and makes the output's header count them. The input's own chunk checksums are left behind
 * when they come first, while a checksum record the output already ends with is kept and counted.
 * Bytes are appended first and the header fields patched afterwards, so a failed append leaves the
 * header as it was. Failures come back as false with a message in |error|.
 */
#include "evlr_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace morlix_cli {
namespace {

// Byte offsets of the LAS 1.4 EVLR fields in the header.
constexpr uint64_t kEvlrStartOffset = 235;
constexpr uint64_t kEvlrCountOffset = 243;
// The fields read below lie inside these 60 bytes: user id at 2, record id at 18, data length at
// 20.
constexpr uint64_t kEvlrHeaderSize = 60;

// Needs at least one record, as back() on an empty list is undefined.
uint64_t EvlrsEnd(const FileLayout& layout) {
  const RawRecord& last = layout.evlrs.back();
  return last.offset + kEvlrHeaderSize + last.length;
}

// Copies the range from |begin| up to but excluding |end| in blocks of 64 KiB. Just read failures
// give false: a failed write ends the loop and still returns true, so the caller must check |out|.
bool CopyBytes(ByteSource* input, uint64_t begin, uint64_t end, std::ostream& out, std::string* error) {
  std::vector<char> block(1 << 16);
  for (uint64_t at = begin; out && at < end;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), end - at));
    if (!input->Read(at, block.data(), count)) {
      *error = "cannot read the input's bytes from " + std::to_string(at);
      return false;
    }
    out.write(block.data(), static_cast<std::streamsize>(count));
    at += count;
  }
  return true;
}

void PutLittleEndian(uint64_t value, int bytes, unsigned char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t LittleEndianAt(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Whether the output counts one EVLR, its own record of chunk checksums,
// that ends the file: the EVLRs copied may follow it. |start| receives
// where it begins.
bool EndsWithOwnChecksums(const std::string& output_path, uint64_t* start) {
  std::ifstream in(output_path, std::ios::binary | std::ios::ate);
  const uint64_t size = static_cast<uint64_t>(static_cast<std::streamoff>(in.tellg()));
  unsigned char fields[12];
  in.seekg(static_cast<std::streamoff>(kEvlrStartOffset));
  in.read(reinterpret_cast<char*>(fields), sizeof fields);
  // The 12 bytes are the 8-byte start followed by the 4-byte count.
  if (!in || LittleEndianAt(fields + 8, 4) != 1) return false;
  *start = LittleEndianAt(fields, 8);
  unsigned char head[kEvlrHeaderSize];
  in.seekg(static_cast<std::streamoff>(*start));
  in.read(reinterpret_cast<char*>(head), sizeof head);
  char user_id[17] = {};
  std::memcpy(user_id, head + 2, 16);
  return in && std::strcmp(user_id, kChecksumsUserId) == 0 && LittleEndianAt(head + 18, 2) == kChecksumsRecordId &&
         *start + kEvlrHeaderSize + LittleEndianAt(head + 20, 8) == size;
}

// The input's first EVLR when it is the record of its own chunk checksums.
bool FirstIsChecksums(const FileLayout& layout) { return !layout.evlrs.empty() && layout.evlrs.front().is_checksums; }

}  // namespace

bool EvlrsAreWhole(const FileLayout& layout, std::string* why) {
  why->clear();
  if (!layout.evlrs.empty() && layout.evlrs.size() == layout.number_of_evlrs &&
      EvlrsEnd(layout) <= layout.file_size) {
    return true;
  }
  *why = layout.evlr_problem;
  return false;
}

bool HasEvlrsToCopy(const FileLayout& layout) { return layout.evlrs.size() > (FirstIsChecksums(layout) ? 1u : 0u); }

bool AppendBytes(ByteSource* input, uint64_t begin, uint64_t end, const std::string& output_path, uint64_t* start,
                 std::string* error) {
  std::ofstream out(output_path, std::ios::out | std::ios::binary | std::ios::app);
  if (!out) {
    *error = "cannot append to '" + output_path + "': " + std::strerror(errno);
    return false;
  }
  // Moves to the end explicitly, because an append stream need not report that position before its
  // first write.
  out.seekp(0, std::ios::end);
  *start = static_cast<uint64_t>(static_cast<std::streamoff>(out.tellp()));
  if (!CopyBytes(input, begin, end, out, error)) return false;
  // Flushing brings out errors of buffered writes before the check.
  out.flush();
  if (!out) {
    *error = "cannot append to '" + output_path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

bool PatchField(const std::string& output_path, uint64_t offset, uint64_t value, int bytes, std::string* error) {
  // Opening for reading as well keeps the existing contents.
  std::fstream out(output_path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char field[8];
  PutLittleEndian(value, bytes, field);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(field), bytes);
  out.flush();
  if (!out) {
    *error = "cannot update the header of '" + output_path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

bool AppendEvlrs(const FileLayout& layout, ByteSource* input, const std::string& output_path, uint64_t* start,
                 std::string* error) {
  const bool skip_first = FirstIsChecksums(layout);
  const uint64_t begin = skip_first && layout.evlrs.size() > 1 ? layout.evlrs[1].offset : layout.start_of_first_evlr;
  const uint64_t count = layout.evlrs.size() - (skip_first ? 1 : 0);
  if (count == 0) return true;
  uint64_t own_start = 0;
  // Must run before the append, since it tests whether the record ends the file.
  const bool own = EndsWithOwnChecksums(output_path, &own_start);
  uint64_t appended = 0;
  // |start| is set to where the input's first EVLR would fall, even if skipped: with the first at
  // 1000, the second at 1100 and bytes appended at 5000, it is 4900.
  if (!AppendBytes(input, begin, EvlrsEnd(layout), output_path, &appended, error)) return false;
  *start = appended - (begin - layout.start_of_first_evlr);
  return PatchField(output_path, kEvlrStartOffset, own ? own_start : appended, 8, error) &&
         PatchField(output_path, kEvlrCountOffset, count + (own ? 1 : 0), 4, error);
}

}  // namespace morlix_cli
