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
constexpr uint64_t kEvlrHeaderSize = 60;

uint64_t EvlrsEnd(const FileLayout& layout) {
  const RawRecord& last = layout.evlrs.back();
  return last.offset + kEvlrHeaderSize + last.length;
}

uint64_t LittleEndianAt(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The EVLRs the output counts already: one, when its first EVLR is its own
// record of chunk checksums; else none. Leaves the stream at its end.
uint32_t OwnEvlrs(std::fstream& out, uint64_t* start) {
  unsigned char fields[12];
  unsigned char head[kEvlrHeaderSize];
  out.seekg(static_cast<std::streamoff>(kEvlrStartOffset));
  out.read(reinterpret_cast<char*>(fields), sizeof fields);
  uint32_t own = 0;
  if (out && LittleEndianAt(fields + 8, 4) == 1) {
    *start = LittleEndianAt(fields, 8);
    out.seekg(static_cast<std::streamoff>(*start));
    out.read(reinterpret_cast<char*>(head), sizeof head);
    char user_id[17] = {};
    std::memcpy(user_id, head + 2, 16);
    if (out && std::strcmp(user_id, kChecksumsUserId) == 0 && LittleEndianAt(head + 18, 2) == kChecksumsRecordId) {
      own = 1;
    }
  }
  out.clear();
  out.seekp(0, std::ios::end);
  return own;
}

bool CopyBytes(ByteSource* input, uint64_t begin, uint64_t end, std::ostream& out, std::string* error) {
  std::vector<char> block(1 << 16);
  for (uint64_t at = begin; out && at < end;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), end - at));
    if (!input->Read(at, block.data(), count)) {
      *error = "cannot read the EVLRs of the input";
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

bool HasEvlrsToCopy(const FileLayout& layout) {
  for (const RawRecord& record : layout.evlrs) {
    if (!record.is_checksums) return true;
  }
  return false;
}

bool AppendEvlrs(const FileLayout& layout, ByteSource* input, const std::string& output_path, std::string* error) {
  std::fstream out(output_path, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
  const auto failed = [&]() {
    *error = std::string("cannot append the EVLRs: ") + std::strerror(errno);
    return false;
  };
  if (!out) return failed();
  uint64_t start = 0;
  const uint32_t own = OwnEvlrs(out, &start);
  if (own == 0) start = static_cast<uint64_t>(static_cast<std::streamoff>(out.tellp()));
  uint32_t copied = 0;
  for (const RawRecord& record : layout.evlrs) {
    if (record.is_checksums) continue;
    if (!CopyBytes(input, record.offset, record.offset + kEvlrHeaderSize + record.length, out, error)) return false;
    ++copied;
  }
  unsigned char start_field[8];
  unsigned char count_field[4];
  PutLittleEndian(start, 8, start_field);
  PutLittleEndian(own + copied, 4, count_field);
  out.seekp(static_cast<std::streamoff>(kEvlrStartOffset));
  out.write(reinterpret_cast<const char*>(start_field), sizeof start_field);
  out.seekp(static_cast<std::streamoff>(kEvlrCountOffset));
  out.write(reinterpret_cast<const char*>(count_field), sizeof count_field);
  out.flush();
  if (!out) return failed();
  return true;
}

}  // namespace morlix_cli
