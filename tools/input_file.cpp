/*
 * Opens a LAS or MRX input, given as a path or as standard input, and words its failures for the
 * user. Standard input is first copied to a temporary file, because the reader opens its input by
 * path; the destructor removes that copy. Open must come first, since it sets the path, the
 * display name and the byte source that the other methods use. The file layout is read on first
 * demand and kept until the next Open. Library error texts are matched by their phrases, and a
 * text that fits no known pattern is passed on as it is.
 */
#include "input_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "signal_cleanup.h"

namespace fs = std::filesystem;

namespace morlix_cli {
namespace {

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// write may take fewer bytes than asked, so the loop advances until none are left. On false, errno
// still holds the cause for the caller's message.
bool WriteAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd, data, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

// What the bytes themselves show takes precedence over the library's wording.
std::string ExplainOpenFailure(ByteSource* bytes, const std::string& library_error) {
  const std::string seen = NotLasReason(bytes);
  if (!seen.empty()) return seen;
  const std::string& e = library_error;
  if (e.find("file_signature") != std::string::npos) return "not a LAS or MRX file (it does not start with 'LASF')";
  if (StartsWith(e, "reading header.")) return "the file is truncated: it ends inside the LAS header";
  const char kSetup[] = "setup of LASreadPoint failed";
  if (StartsWith(e, kSetup)) {
    // sizeof counts the terminating zero, hence the minus one. "setup of LASreadPoint failed: X"
    // leaves ": X" here, and the next line returns "X".
    const std::string detail = e.substr(sizeof(kSetup) - 1);
    if (StartsWith(detail, ": ")) return detail.substr(2);
    return "its point format or compressed items cannot be read by this version";
  }
  if (StartsWith(e, "init of LASreadPoint failed")) {
    return "the point block cannot be read: the file is truncated or damaged";
  }
  if (StartsWith(e, "could not alloc")) return "not enough memory to read the file";
  const size_t upgrade = e.find("upgrade to the latest release");
  if (upgrade != std::string::npos) {
    // "item NAME (type,size,version) (writer version) upgrade to ..."
    const size_t writer = e.find(" (", e.find(')') == std::string::npos ? 0 : e.find(')'));
    // The search for " (" starts at the first ")", so it skips the item's own parentheses: "item X
    // (1,2,3) (writer version) upgrade to ..." gives "item X (1,2,3)". If no such " (" follows,
    // writer is npos and the minimum cuts at "upgrade" instead.
    const std::string item = e.substr(0, std::min(writer, upgrade));
    return "its points use compressed items this version cannot decode: " + item;
  }
  return e;
}

// The index is counted from 0, as in the library's text; ChunksInWords adds 1 for the user.
std::optional<int64_t> ChunkNamedIn(const std::string& library_error) {
  const std::string key = "chunk with index ";
  const size_t start = library_error.find(key);
  if (start == std::string::npos) return std::nullopt;
  const size_t digits = start + key.size();
  size_t end = digits;
  while (end < library_error.size() && library_error[end] >= '0' && library_error[end] <= '9') ++end;
  uint64_t value = 0;
  // The upper bound keeps the value within 32 bits, so the cast to a signed type below cannot make
  // it negative.
  if (!ParseUnsigned(library_error.substr(digits, end - digits), 0, 0xFFFFFFFFull, &value)) return std::nullopt;
  return static_cast<int64_t>(value);
}

namespace {

// The chunks of the file: the table's count, else what the points make.
int64_t ChunkCount(const FileLayout& layout, int64_t total) {
  if (layout.chunk_table && layout.chunk_table->head_read) return layout.chunk_table->chunk_count;
  const uint32_t size = layout.compression ? layout.compression->chunk_size : 0;
  // -1 stands for an unknown count; ChunksInWords then leaves out the "of N" part.
  if (size == 0 || size == kVariableChunkSize || total < 0) return -1;
  // Rounds up, so a partly filled last chunk counts: 100001 points in chunks of 50000 make 3.
  return (total + size - 1) / size;
}

// "reading point N of M total points (REASON)" split into N and REASON.
bool SplitReadFailure(const std::string& failure, int64_t* point, std::string* reason) {
  const std::string key = "reading point ";
  // On false neither output is touched, and callers fall back to the unsplit text.
  if (failure.compare(0, key.size(), key) != 0) return false;
  *point = std::strtoll(failure.c_str() + key.size(), nullptr, 10);
  // REASON runs from the first " (" to a closing ")" at the very end, so it may hold parentheses
  // of its own. Without both marks it stays empty, which still counts as a successful split.
  const size_t open = failure.find(" (");
  *reason = open == std::string::npos || failure.back() != ')'
                ? std::string()
                : failure.substr(open + 2, failure.size() - open - 3);
  return true;
}

}  // namespace

std::optional<int64_t> PointNamedIn(const std::string& library_error) {
  int64_t point = 0;
  std::string reason;
  if (!SplitReadFailure(library_error, &point, &reason)) return std::nullopt;
  return point;
}

// Takes an inclusive range of indexes from 0. Chunks are worded from 1 but points from 0: index 1
// with size 50000 and 120000 points gives "chunk 2 of 3 (points 50000 to 99999)".
std::string ChunksInWords(int64_t first, int64_t last, const FileLayout& layout, int64_t total) {
  const int64_t count = ChunkCount(layout, total);
  std::string words = first == last ? "chunk " + std::to_string(first + 1)
                                    : "chunks " + std::to_string(first + 1) + " to " + std::to_string(last + 1);
  if (count > 0) words += " of " + std::to_string(count);
  const uint32_t size = layout.compression ? layout.compression->chunk_size : 0;
  if (size != 0 && size != kVariableChunkSize) {
    // The last chunk may be short, so its end is capped at the total: index 2 of the same file
    // ends at point 119999, not 149999.
    const int64_t end = std::min<int64_t>((last + 1) * static_cast<int64_t>(size), total);
    words += " (points " + std::to_string(first * static_cast<int64_t>(size)) + " to " + std::to_string(end - 1) + ")";
  }
  return words;
}

// The chunk wording is used only when the reason names a chunk, so a caller without one may pass
// an empty string.
std::string ReadFailureReason(const std::string& failure, const std::string& chunk) {
  int64_t point = 0;
  std::string reason;
  if (!SplitReadFailure(failure, &point, &reason)) return failure;
  if (reason.empty()) return "cannot be decoded";
  if (!ChunkNamedIn(reason)) return reason;
  // A chunk whose successor nothing locates ends the reading: say so.
  const size_t lost = reason.find(kRestLost);
  // Steps back from the phrase to the nearest "; " so that the clause is appended with its
  // separator.
  const std::string rest = lost == std::string::npos ? std::string() : reason.substr(reason.rfind("; ", lost));
  // Tested before the plain "is corrupt", so a reason holding both phrases gets the more exact
  // message.
  if (reason.find("do not match their checksum") != std::string::npos) {
    return chunk + " is corrupt: its stored bytes do not match their checksum" + rest;
  }
  if (reason.find("is corrupt") != std::string::npos) return chunk + " is corrupt" + rest;
  if (reason.find("end-of-file") != std::string::npos) return "the file ends inside " + chunk;
  if (reason.find("cannot allocate") != std::string::npos) return chunk + " is too large to hold in memory";
  return chunk + ": " + reason;
}

std::string DescribeReadFailure(const std::string& failure, const FileLayout& layout, int64_t total) {
  int64_t point = 0;
  std::string reason;
  if (!SplitReadFailure(failure, &point, &reason)) return failure;
  const std::optional<int64_t> chunk = ChunkNamedIn(reason);
  const std::string words = chunk ? ChunksInWords(*chunk, *chunk, layout, total) : std::string();
  return "point " + std::to_string(point) + ": " + ReadFailureReason(failure, words);
}

// spool_ is set only for standard input, so a file the user named is not deleted. The guard is
// dropped after the removal; the other way round, a signal in between could leave the copy behind.
Input::~Input() {
  if (spool_.empty()) return;
  std::remove(spool_.c_str());
  ForgetTemporary(guard_slot_);
}

bool Input::SpoolStandardInput(std::string* error) {
  std::error_code code;
  fs::path directory = fs::temp_directory_path(code);
  if (code) directory = "/tmp";
  std::string name = (directory / "morlix-stdin-XXXXXX").string();
  int fd = -1;
  {
    // A signal between creating the file and guarding it would leave it behind.
    SignalBlock block;
    // mkstemp replaces the X's inside name, so name holds the real path from here on.
    fd = mkstemp(name.data());
    if (fd < 0) {
      *error = "cannot create a temporary copy of standard input in '" + directory.string() +
               "': " + std::strerror(errno);
      return false;
    }
    // Set before any data is copied, so the destructor also removes a partial copy when a later
    // step fails.
    spool_ = name;
    guard_slot_ = GuardTemporary(name);
  }
  std::vector<char> block(1 << 16);
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, block.data(), block.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = std::string("cannot read standard input: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (!WriteAll(fd, block.data(), static_cast<size_t>(got))) {
      *error = "cannot copy standard input to '" + spool_ + "': " + std::strerror(errno);
      close(fd);
      return false;
    }
  }
  // close can report a write error that was delayed until now, so the copy counts as complete only
  // after it succeeds.
  if (close(fd) != 0) {
    *error = "cannot copy standard input to '" + spool_ + "': " + std::strerror(errno);
    return false;
  }
  path_ = spool_;
  return bytes_.OpenFile(path_, error);
}

bool Input::Open(const std::string& name, std::string* error) {
  // A layout kept from an earlier Open would describe the wrong file.
  layout_.reset();
  if (name == kStdio) {
    display_name_ = "standard input";
    // Without this check the copy loop would wait for typed input.
    if (isatty(STDIN_FILENO) == 1) {
      *error = "standard input is a terminal, not a LAS or MRX file";
      return false;
    }
    return SpoolStandardInput(error);
  }
  path_ = name;
  display_name_ = name;
  std::error_code code;
  const fs::file_status status = fs::status(name, code);
  if (!fs::exists(status)) {
    *error = name + ": no such file";
    return false;
  }
  if (fs::is_directory(status)) {
    *error = name + ": is a directory";
    return false;
  }
  return bytes_.OpenFile(name, error);
}

std::string Input::Explain(const std::string& library_error) {
  return display_name_ + ": " + ExplainOpenFailure(&bytes_, library_error);
}

// A failed read is kept as well and not tried again, so callers that depend on the content check
// layout_ok_ after this call.
const FileLayout& Input::Layout() {
  if (!layout_) {
    layout_.emplace();
    layout_ok_ = ReadFileLayout(&bytes_, &*layout_, &layout_error_);
  }
  return *layout_;
}

// Layout() has to run first, because it fills in the error and the result returned here.
bool Input::ReadLayout(FileLayout* layout, std::string* error) {
  *layout = Layout();
  *error = layout_error_;
  return layout_ok_;
}

std::string Input::ExplainReadFailure(Handle* reader, int64_t total) {
  // The chunk table's head tells how many chunks there are to count.
  return display_name_ + ": " + DescribeReadFailure(reader->ReadFailure(), Layout(), total);
}

// Leaves out the point count check of OpenReader, so a file whose header counts too few points
// still opens.
bool Input::OpenReaderToReport(Handle* handle, morlix_BOOL* is_compressed, std::string* error) {
  if (morlix_open_reader(handle->get(), path_.c_str(), is_compressed) != 0) {
    *error = Explain(handle->error());
    return false;
  }
  return true;
}

bool Input::OpenReader(Handle* handle, morlix_BOOL* is_compressed, std::string* error) {
  if (!OpenReaderToReport(handle, is_compressed, error)) return false;
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(handle->get(), &header);
  const std::string problem = CountProblem(*header);
  if (problem.empty()) return true;
  // The reader is already open here, so it is closed before failing; the caller has nothing to
  // close on false.
  morlix_close_reader(handle->get());
  *error = display_name_ + ": " + problem;
  return false;
}

// An empty result means either that the count is plausible or that the layout gives no ground to
// judge it. A chunk count of 0 returns early, which also keeps chunks - 1 below from wrapping
// around.
std::string Input::CountProblem(const morlix_header_struct& header) {
  const FileLayout& layout = Layout();
  if (!layout_ok_ || !layout.compression || !IsChunked(layout.compression->compressor) ||
      !layout.chunk_table || !layout.chunk_table->head_read || layout.chunk_table->chunk_count == 0) {
    return std::string();
  }
  const ChunkTableHead& table = *layout.chunk_table;
  const uint64_t chunks = table.chunk_count;
  // A damaged table may list any number; each chunk starts with a raw point.
  const uint64_t first_chunk = layout.offset_to_point_data + 8ull;
  const uint64_t chunk_bytes = static_cast<uint64_t>(table.position) - first_chunk;
  // With 1000 bytes of chunks and 30-byte records at most 33 chunks can fit; a table listing more
  // is not used as evidence against the header.
  if (layout.point_record_length == 0 || chunks > chunk_bytes / layout.point_record_length) return std::string();
  const uint32_t size = layout.compression->chunk_size;
  // Three chunks of fixed size 50000 need at least 2 * 50000 + 1 = 100001 points; three of
  // variable size need only 3.
  const bool variable = size == kVariableChunkSize || size == 0;
  // Every chunk holds a point; all but the last of fixed size are full.
  const uint64_t least = variable ? chunks : (chunks - 1) * size + 1;
  const int64_t total = DeclaredPointCount(header);
  if (total >= 0 && static_cast<uint64_t>(total) >= least) return std::string();
  return "the header counts " + std::to_string(total) + " points, but the " + std::to_string(chunks) +
         " chunks of the chunk table hold at least " + std::to_string(least) +
         ": the points beyond the count would be lost";
}

// Bytes 24 and 25 of the header hold the major and minor version. A file too short for them or
// without the signature gives an empty reason, so an empty result does not prove a valid LAS file.
std::string UnsupportedVersionReason(ByteSource* bytes) {
  unsigned char version[2] = {};
  char signature[4] = {};
  if (!bytes->Read(0, signature, 4) || std::memcmp(signature, "LASF", 4) != 0 || !bytes->Read(24, version, 2)) {
    return std::string();
  }
  if (version[0] == 1 && version[1] <= 4) return std::string();
  // The reader takes a newer minor version as LAS 1.4, which is no way to
  // copy it: its own fields would be lost or misplaced.
  return "LAS " + std::to_string(version[0]) + "." + std::to_string(version[1]) +
         " is not supported: only LAS 1.0 to 1.4 files can be converted";
}

}  // namespace morlix_cli
