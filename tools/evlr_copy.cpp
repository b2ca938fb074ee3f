/*
 * Carries the EVLRs of an input over to a finished output file. EvlrsAreWhole comes first, since
 * AppendEvlrs relies on a non-empty, complete list. AppendEvlrs then copies the records as one
 * block to the end of the output and patches the start and count in its header. The output must
 * already be closed by its writer, as it is reopened here by path.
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
constexpr uint64_t kEvlrHeaderSize = 60;

// Needs at least one EVLR, as back() on an empty list is undefined; EvlrsAreWhole tests that
// first.
uint64_t EvlrsEnd(const FileLayout& layout) {
  const RawRecord& last = layout.evlrs.back();
  return last.offset + kEvlrHeaderSize + last.length;
}

bool CopyBytes(ByteSource* input, uint64_t begin, uint64_t end, std::ostream& out, std::string* error) {
  std::vector<char> block(1 << 16);
  // A failed write ends the loop but still returns true. The stream stays in its failed state, so
  // the final check in AppendEvlrs reports it.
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

bool AppendEvlrs(const FileLayout& layout, ByteSource* input, const std::string& output_path, std::string* error) {
  // Opening for both reading and writing keeps the existing content, and ate starts at its end, so
  // tellp gives the place where the EVLRs will begin.
  std::fstream out(output_path, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
  const auto failed = [&]() {
    *error = std::string("cannot append the EVLRs: ") + std::strerror(errno);
    return false;
  };
  if (!out) return failed();
  const uint64_t start = static_cast<uint64_t>(static_cast<std::streamoff>(out.tellp()));
  if (!CopyBytes(input, layout.start_of_first_evlr, EvlrsEnd(layout), out, error)) return false;
  unsigned char start_field[8];
  unsigned char count_field[4];
  PutLittleEndian(start, 8, start_field);
  PutLittleEndian(layout.evlrs.size(), 4, count_field);
  out.seekp(static_cast<std::streamoff>(kEvlrStartOffset));
  out.write(reinterpret_cast<const char*>(start_field), sizeof start_field);
  out.seekp(static_cast<std::streamoff>(kEvlrCountOffset));
  out.write(reinterpret_cast<const char*>(count_field), sizeof count_field);
  // Pushes buffered bytes out, so that a late write failure shows in the check below.
  out.flush();
  if (!out) return failed();
  return true;
}

}  // namespace morlix_cli
