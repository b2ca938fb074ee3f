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

bool AppendBytes(ByteSource* input, uint64_t begin, uint64_t end, const std::string& output_path, uint64_t* start,
                 std::string* error) {
  std::ofstream out(output_path, std::ios::out | std::ios::binary | std::ios::app);
  if (!out) {
    *error = "cannot append to '" + output_path + "': " + std::strerror(errno);
    return false;
  }
  out.seekp(0, std::ios::end);
  *start = static_cast<uint64_t>(static_cast<std::streamoff>(out.tellp()));
  if (!CopyBytes(input, begin, end, out, error)) return false;
  out.flush();
  if (!out) {
    *error = "cannot append to '" + output_path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

bool PatchField(const std::string& output_path, uint64_t offset, uint64_t value, int bytes, std::string* error) {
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
  if (!AppendBytes(input, layout.start_of_first_evlr, EvlrsEnd(layout), output_path, start, error)) return false;
  return PatchField(output_path, kEvlrStartOffset, *start, 8, error) &&
         PatchField(output_path, kEvlrCountOffset, layout.evlrs.size(), 4, error);
}

}  // namespace morlix_cli
