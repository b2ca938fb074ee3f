// morlix verify: decodes every point of a file and reports any damage.
//
// Beyond what the library's reader notices by itself (a chunk that does not
// end where the chunk table says, a decoder value that cannot be right, a
// missing or damaged chunk table), verify checks the point count and the
// bounding box, and re-encodes every chunk with the library's writer: the
// coded bytes are fully determined by the points, the item versions and the
// chunk size, so a chunk whose stored bytes differ is damaged even when it
// decoded without complaint (as a damaged last chunk does). The chunk table
// of a one-chunk file is compared with the re-encoded one the same way.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_common.h"
#include "input_file.h"
#include "commands.h"
#include "file_layout.h"
#include "hierarchy_check.h"
#include "morlix.h"
#include "point_tally.h"

namespace morlix_cli {
namespace {

constexpr const char kVerifyHelp[] =
    "Usage: morlix verify [options] FILE...\n"
    "\n"
    "Decodes every point of MRX (or LAS) files and reports each problem found:\n"
    "chunks that cannot be decoded, a point count that differs from the\n"
    "header, a missing or implausible chunk table, chunks whose stored bytes\n"
    "differ from their checksum (in files with the record of chunk checksums,\n"
    "which MRX writers add by default) or from the points re-encoded. Statistics of the header that\n"
    "are out of date (return counts and bounds that differ from those of the\n"
    "points, points outside the header's bounding box by a scale unit or more,\n"
    "a LAS 1.4 legacy point count that the points and the chunk table refute)\n"
    "are warnings: the points are sound. The exit status is 0 when every file\n"
    "is sound, warnings or not, 1 when any is damaged. '-' reads standard input.\n"
    "\n"
    "Options:\n"
    "  --strict          fail on warnings too\n"
    "  --decode-only     skip re-encoding the chunks\n"
    "  -T, --threads N   threads to decode with (default 0: every core); the\n"
    "                    chunks are re-encoded on the calling thread\n"
    "  -q, --quiet       print problems only: no progress, warnings, notes or\n"
    "                    verdicts\n"
    "  -h, --help        show this help\n";

struct VerifyOptions {
  bool quiet = false;
  bool strict = false;  // warnings fail
  bool decode_only = false;
  uint32_t threads = 0;  // every core
};

constexpr size_t kMaxPrintedProblems = 50;
constexpr int64_t kMaxPrintedOutside = 5;
constexpr int kMaxConsecutiveFailures = 8;

int64_t I64At(const std::string& bytes, size_t at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<int64_t>(value);
}

// The item version this library writes for an item type; 0 for unknown types.
uint16_t VersionWrittenHere(uint16_t type) {
  if (type == 0 || (type >= 6 && type <= 8)) return 2;  // BYTE, POINT10, GPSTIME11, RGB12
  if (type == 9) return 1;                              // WAVEPACKET13
  if (type >= 10 && type <= 14) return 3;               // the LAS 1.4 items
  return 0;
}

// True when the file's items carry the versions this library writes, so
// that re-encoding its points must give back its bytes.
bool ItemsAsWrittenHere(const CompressionSettings& c) {
  if (c.items.empty() || c.items.size() != c.num_items) return false;
  for (const CompressionItem& item : c.items) {
    const uint16_t written = VersionWrittenHere(item.type);
    if (written == 0 || item.version != written) return false;
  }
  return true;
}

// Re-encodes the points of each chunk on their own and compares the coded
// bytes with the chunk stored in the file. Chunk c holds the points from
// |firsts|[c] to |firsts|[c + 1]; the writer codes them with |chunk_size|
// (the variable size, for chunks of variable size).
class ChunkComparer {
 public:
  ChunkComparer(ByteSource* file, const FileLayout& layout, std::vector<int64_t> firsts, uint32_t chunk_size,
                int64_t total)
      : file_(file), layout_(layout), offset_(layout.offset_to_point_data + 8ull), firsts_(std::move(firsts)),
        chunk_size_(chunk_size), total_(total) {}

  bool Prepare(const morlix_header_struct& header, std::string* reason) {
    // The re-encoded chunks are compared with the stored ones alone: the
    // checksum record would only follow the table.
    if (!handle_.ok() || morlix_set_header(handle_.get(), &header) != 0 ||
        morlix_set_chunk_size(handle_.get(), chunk_size_) != 0 ||
        morlix_request_chunk_checksums(handle_.get(), 0) != 0) {
      *reason = handle_.error();
      return false;
    }
    return true;
  }

  bool chunk_open() const { return stream_ != nullptr; }
  // True when every chunk so far was re-encoded and matched the file.
  bool compared_to_the_end() const { return active_; }
  // Why comparing stopped early, when it did for a reason worth a note.
  const std::string& stop_reason() const { return stop_reason_; }

  // Stops comparing: a chunk could not be decoded, so where the next one
  // starts in the file is unknown.
  void Stop(const std::string& reason = std::string()) {
    if (stream_) morlix_close_writer(handle_.get());
    stream_.reset();
    if (active_) stop_reason_ = reason;
    active_ = false;
  }

  // Feeds point |index|. Returns false with |problem| set when a finished
  // chunk does not match the file.
  bool Add(int64_t index, const morlix_point_struct& point, std::string* problem) {
    if (!active_) return true;
    if (chunk_ + 1 >= firsts_.size()) {
      Stop("point " + std::to_string(index) + " lies beyond the chunks listed");
      return true;
    }
    if (index == firsts_[chunk_] && !StartChunk()) return true;
    if (!stream_) {
      Stop();
      return true;
    }
    if (morlix_set_point(handle_.get(), &point) != 0 || morlix_write_point(handle_.get()) != 0) {
      Stop("cannot re-encode point " + std::to_string(index) + ": " + handle_.error());
      return true;
    }
    if (index + 1 == firsts_[chunk_ + 1] || index + 1 == total_) {
      return EndChunk(static_cast<int64_t>(chunk_++), problem);
    }
    return true;
  }

  // After all chunks: the chunk table must start where the last chunk ends.
  // A file of one chunk has the table that chunk's re-encoding ends with;
  // the table of several chunks is checked by the reader only.
  bool CheckEnd(int64_t table_position, std::string* problem) {
    if (!active_ || table_position < 0) return true;
    if (static_cast<int64_t>(offset_) != table_position) {
      *problem = "the chunks end at byte " + std::to_string(offset_) + " but the chunk table starts at byte " +
                 std::to_string(table_position);
      return false;
    }
    if (chunks_compared_ != 1) return true;
    const uint64_t difference = FirstDifference(single_chunk_table_.data(), single_chunk_table_.size());
    if (difference == single_chunk_table_.size()) return true;
    *problem = difference == UINT64_MAX ? "the file ends inside the chunk table"
                                        : "the chunk table differs from the re-encoded one from file byte " +
                                              std::to_string(offset_ + difference) + " on";
    return false;
  }

 private:
  bool StartChunk() {
    stream_ = std::make_unique<std::ostringstream>();
    if (morlix_open_writer_stream(handle_.get(), *stream_, 1, 1) != 0) {
      std::string reason = "cannot re-encode the points: " + handle_.error();
      stream_.reset();
      Stop(reason);
      return false;
    }
    return true;
  }

  bool EndChunk(int64_t chunk, std::string* problem) {
    if (morlix_close_writer(handle_.get()) != 0) {
      Stop("cannot re-encode " + Chunk(chunk) + ": " + handle_.error());
      return true;
    }
    const std::string coded = stream_->str();
    stream_.reset();
    // The block starts with the table position, or -1 with the position
    // in its last 8 bytes.
    int64_t table = coded.size() >= 16 ? I64At(coded, 0) : -2;
    if (table == -1) table = I64At(coded, coded.size() - 8);
    if (table < 8 || static_cast<uint64_t>(table) > coded.size()) {
      Stop("the re-encoded chunk has no usable chunk table position");
      return true;
    }
    const uint64_t length = static_cast<uint64_t>(table) - 8;
    const uint64_t difference = FirstDifference(coded.data() + 8, length);
    const uint64_t start = offset_;
    offset_ += length;
    if (difference == length) {
      // The table's position ends the block when the table follows it.
      const size_t table_end = I64At(coded, 0) == -1 ? coded.size() - 8 : coded.size();
      const size_t table_start = static_cast<size_t>(table);
      if (++chunks_compared_ == 1) single_chunk_table_.assign(coded, table_start, table_end - table_start);
      return true;
    }
    // The damaged chunk's stored length is unknown, and with it where the
    // next one starts: compare no further.
    active_ = false;
    if (difference == UINT64_MAX) {
      *problem = "the file ends inside " + Chunk(chunk);
    } else {
      *problem = Chunk(chunk) + ": the stored bytes differ from the re-encoded points from file byte " +
                 std::to_string(start + difference) +
                 " on (the chunk is damaged, or its writer did not follow the format)";
    }
    return false;
  }

  // The index of the first byte where the file differs from |expected|,
  // |length| when none does, UINT64_MAX when the file is too short.
  uint64_t FirstDifference(const char* expected, uint64_t length) {
    std::vector<char> block(1 << 16);
    for (uint64_t done = 0; done < length;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), length - done));
      if (!file_->Read(offset_ + done, block.data(), count)) return UINT64_MAX;
      for (size_t i = 0; i < count; ++i) {
        if (block[i] != expected[done + i]) return done + i;
      }
      done += count;
    }
    return length;
  }

  std::string Chunk(int64_t chunk) const { return ChunksInWords(chunk, chunk, layout_, total_); }

  ByteSource* file_;
  const FileLayout& layout_;
  uint64_t offset_;  // where the next chunk starts in the file
  std::vector<int64_t> firsts_;
  size_t chunk_ = 0;  // the chunk being re-encoded
  uint32_t chunk_size_;
  int64_t total_;
  bool active_ = true;
  int64_t chunks_compared_ = 0;
  std::string single_chunk_table_;  // the re-encoded table after the first chunk
  std::string stop_reason_;
  std::unique_ptr<std::ostringstream> stream_;
  Handle handle_;  // after the stream it writes to, so it closes first
};

class Verification {
 public:
  Verification(const std::string& name, const VerifyOptions& options) : name_(name), options_(options) {}

  // True when the file is sound.
  bool Run();

 private:
  void Problem(const std::string& text);
  // Header statistics that the points contradict: the file is sound.
  void Warning(const std::string& text);
  void Note(const std::string& text);
  bool Open();
  void CheckWarnings();
  bool HoldsNoPointsBeyondTheCount(uint64_t count, bool end_confirmed) const;
  void JudgeCountDisagreement(bool end_confirmed);
  void CheckChunkTable();
  void CheckPlainPointBlock();
  bool ChunkFirstPoints(std::vector<int64_t>* firsts);
  void PrepareComparer();
  void DecodePoints();
  bool HandleReadFailure(int64_t* index);
  void CheckBounds(const morlix_point_struct& point, int64_t index);
  void ReportOutside();
  void Finish();
  std::vector<std::string> Disagreements();
  std::vector<std::string> RestoredDisagreements();
  void PrintVerdict();

  std::string name_;
  const VerifyOptions& options_;
  Input input_;
  FileLayout layout_;
  Handle reader_;
  const morlix_header_struct* header_ = nullptr;
  int64_t total_ = 0;
  uint32_t chunk_size_ = 0;  // 0 when chunks are not of one fixed size
  size_t problems_ = 0;
  size_t strict_failures_ = 0;  // warnings among the problems, with --strict
  size_t warnings_ = 0;
  // The reader's warning that the LAS 1.4 header's legacy point count
  // disagrees with the extended count it reads by.
  std::string count_warning_;
  int64_t decoded_ = 0;
  int64_t outside_ = 0;
  std::vector<std::string> outside_examples_;
  int64_t last_failure_ = -1;
  std::optional<int64_t> last_failed_read_;  // the point the reader named
  int consecutive_failures_ = 0;
  std::unique_ptr<Progress> progress_;
  std::unique_ptr<ChunkComparer> comparer_;
  std::unique_ptr<PointTally> tally_;  // none for points stored in compatibility mode
  HierarchyCheck hierarchy_;
};

void Verification::Problem(const std::string& text) {
  ++problems_;
  if (progress_) progress_->Clear();
  if (problems_ <= kMaxPrintedProblems) {
    std::printf("%s: %s\n", input_.display_name().c_str(), text.c_str());
  } else if (problems_ == kMaxPrintedProblems + 1) {
    std::printf("%s: further problems are counted but not shown\n", input_.display_name().c_str());
  }
  std::fflush(stdout);
}

void Verification::Warning(const std::string& text) {
  if (options_.strict) {
    ++strict_failures_;
    Problem(text);
    return;
  }
  ++warnings_;
  if (options_.quiet || warnings_ > kMaxPrintedProblems) return;
  if (progress_) progress_->Clear();
  std::printf("%s: warning: %s\n", input_.display_name().c_str(), text.c_str());
}

void Verification::Note(const std::string& text) {
  if (options_.quiet) return;
  if (progress_) progress_->Clear();
  std::printf("%s: note: %s\n", input_.display_name().c_str(), text.c_str());
}

bool Verification::Run() {
  std::string error;
  if (!input_.Open(name_, &error)) {
    PrintError("verify", error);
    return false;
  }
  if (Open()) {
    CheckChunkTable();
    PrepareComparer();
    DecodePoints();
    Finish();
  }
  PrintVerdict();
  return problems_ == 0;
}

// LAS 1.4 points stored in compatibility mode: a "lascompatible" record.
bool StoredInCompatibilityMode(const morlix_header_struct& header) {
  for (morlix_U32 i = 0; i < header.number_of_variable_length_records; ++i) {
    if (std::strncmp(header.vlrs[i].user_id, "lascompatible", 16) == 0) return true;
  }
  return false;
}

bool Verification::Open() {
  std::string error;
  if (!input_.ReadLayout(&layout_, &error)) {
    Problem(error);
    return false;
  }
  for (const std::string& problem : layout_.problems) Problem(problem);
  morlix_BOOL is_compressed = 0;
  if (!reader_.ok() || morlix_set_threads(reader_.get(), options_.threads) != 0 ||
      !input_.OpenReaderToReport(&reader_, &is_compressed, &error)) {
    Problem(ExplainOpenFailure(input_.bytes(), reader_.error()));
    return false;
  }
  CheckWarnings();
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  header_ = header;
  if (!hierarchy_.Load(&reader_, &error)) Problem(error);
  total_ = DeclaredPointCount(*header);
  const std::string count_problem = input_.CountProblem(*header);
  if (!count_problem.empty()) Problem(count_problem);
  // Points stored in compatibility mode are counted as the LAS 1.4 points
  // they restore to, read again at the end.
  if (!StoredInCompatibilityMode(*header)) tally_ = std::make_unique<PointTally>(*header);
  if (layout_.compression && IsChunked(layout_.compression->compressor) &&
      layout_.compression->chunk_size != kVariableChunkSize && layout_.compression->chunk_size != 0) {
    chunk_size_ = layout_.compression->chunk_size;
  }
  return true;
}

// The parts of a warning of the library, which joins them with "; ".
std::vector<std::string> WarningParts(const std::string& warning) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= warning.size();) {
    const size_t end = std::min(warning.find("; ", start), warning.size());
    parts.push_back(warning.substr(start, end - start));
    start = end + 2;
  }
  return parts;
}

bool IsCountDisagreement(const std::string& warning) {
  return warning.rfind("number_of_point_records ", 0) == 0 && warning.find(" disagree: reading ") != std::string::npos;
}

void Verification::CheckWarnings() {
  std::string warning;
  if (!reader_.TakeNewWarning(&warning)) return;
  std::string others;
  for (const std::string& part : WarningParts(warning)) {
    // A buffer the system refused says nothing about the file.
    if (part.empty() || part.compare(0, 8, "setvbuf(") == 0) continue;
    if (IsCountDisagreement(part)) {
      count_warning_ = part;  // judged once every point is read
      continue;
    }
    others += (others.empty() ? "" : "; ") + part;
  }
  if (!others.empty()) Problem("library warning: " + others);
}

// Whether the file shows that it holds no point beyond the count it is read
// by (|total_|, all decoded), so that another |count| is the stale one.
// |end_confirmed|: the re-encoded chunks end where the chunk table starts.
bool Verification::HoldsNoPointsBeyondTheCount(uint64_t count, bool end_confirmed) const {
  if (count < static_cast<uint64_t>(total_)) return true;
  if (!layout_.compression) {
    const uint64_t record = layout_.point_record_length;
    return record != 0 && PlainPointBlockBytes(layout_) / record < count;
  }
  if (!IsChunked(layout_.compression->compressor)) return false;
  // The reader compares the points of a table of variable chunks with the count.
  if (chunk_size_ == 0) return true;
  const ChunkTableHead* table = layout_.chunk_table ? &*layout_.chunk_table : nullptr;
  const uint64_t chunks_for_count = count / chunk_size_ + (count % chunk_size_ != 0 ? 1 : 0);
  return end_confirmed || (table && table->head_read && table->chunk_count != chunks_for_count);
}

// A legacy count that disagrees with the extended one is a stale statistic
// when the points are those of the extended count; when they may be those
// of the legacy one, reading by the extended count loses the rest.
void Verification::JudgeCountDisagreement(bool end_confirmed) {
  if (count_warning_.empty()) return;
  const uint64_t legacy = header_->number_of_point_records;
  const bool damaged = problems_ != strict_failures_;
  if (!damaged && decoded_ == total_ && HoldsNoPointsBeyondTheCount(legacy, end_confirmed)) {
    Warning("the header's legacy point count is " + std::to_string(legacy) + ", its extended count and the points " +
            std::to_string(total_));
  } else {
    Problem("library warning: " + count_warning_);
  }
}

void Verification::CheckChunkTable() {
  if (!layout_.compression) {
    CheckPlainPointBlock();
    return;
  }
  if (!IsChunked(layout_.compression->compressor) || !layout_.chunk_table) return;
  // A chunk count that contradicts the point count the library's reader
  // names at opening.
  const ChunkTableHead& table = *layout_.chunk_table;
  if (!table.problem.empty()) Problem(table.problem);
}

void Verification::CheckPlainPointBlock() {
  const std::string shortfall = PlainPointBlockShortfall(layout_, total_);
  if (!shortfall.empty()) Problem(shortfall);
}

// The first point of every chunk, then the end of the last: by the chunk
// size, or for chunks of variable size as the chunk table lists them.
bool Verification::ChunkFirstPoints(std::vector<int64_t>* firsts) {
  if (chunk_size_ != 0) {
    for (int64_t first = 0; first < total_; first += chunk_size_) firsts->push_back(first);
    firsts->push_back(total_);
    return true;
  }
  const ChunkTableHead* table = layout_.chunk_table ? &*layout_.chunk_table : nullptr;
  if (table == nullptr || !table->head_read) return false;
  morlix_I64 first = 0, points = 0;
  for (uint32_t chunk = 0; chunk < table->chunk_count; chunk++) {
    if (morlix_get_chunk_points(reader_.get(), chunk, &first, &points) != 0) {
      Note("chunks not re-encoded: " + reader_.error());
      return false;
    }
    firsts->push_back(first);
  }
  firsts->push_back(first + points);
  return true;
}

void Verification::PrepareComparer() {
  if (options_.decode_only || !layout_.compression || !IsChunked(layout_.compression->compressor)) return;
  if (layout_.compression->coder != 0) return;
  std::vector<int64_t> firsts;
  if (!ChunkFirstPoints(&firsts)) return;
  if (!ItemsAsWrittenHere(*layout_.compression)) {
    Note("chunks not re-encoded: their item versions are not those this library writes");
    return;
  }
  comparer_ = std::make_unique<ChunkComparer>(input_.bytes(), layout_, std::move(firsts),
                                              chunk_size_ != 0 ? chunk_size_ : kVariableChunkSize, total_);
  std::string reason;
  if (!comparer_->Prepare(*header_, &reason)) {
    Note("chunks not re-encoded: " + reason);
    comparer_.reset();
  }
}

void Verification::DecodePoints() {
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(reader_.get(), &point);
  progress_ = std::make_unique<Progress>("verify " + BaseName(input_.display_name()), total_, !options_.quiet);
  int64_t index = 0;
  while (index < total_) {
    if (morlix_read_point(reader_.get()) != 0) {
      const bool go_on = HandleReadFailure(&index);
      CheckWarnings();
      if (!go_on) break;
      continue;
    }
    if (index == 0) CheckWarnings();  // the chunk table is read with the first point
    consecutive_failures_ = 0;
    CheckBounds(*point, index);
    if (tally_) tally_->Add(*point);
    std::string problem;
    if (hierarchy_.organised() && !hierarchy_.Check(index, *header_, *point, &problem)) Problem(problem);
    if (comparer_ && !comparer_->Add(index, *point, &problem)) Problem(problem);
    ++decoded_;
    ++index;
    progress_->Update(index);
  }
  progress_->Finish();
}

// Reports the failed read of point |*index| and moves to where decoding can
// go on; false when it cannot.
bool Verification::HandleReadFailure(int64_t* index) {
  const int64_t failed = *index;
  const std::string error = reader_.ReadFailure();
  const std::optional<int64_t> named = ChunkNamedIn(error);
  if (!layout_.compression) {
    Problem("point " + std::to_string(failed) + ": " + ReadFailureReason(error, "it"));
    return false;  // a plain point block does not recover
  }
  if (chunk_size_ == 0) {
    // The reader moves on to the next chunk by itself; without a fixed
    // chunk size the index of its first point is unknown. A failure at the
    // point it failed at before means it cannot move on (a damaged last
    // chunk): the damage is reported once.
    const std::optional<int64_t> read = PointNamedIn(error);
    if (consecutive_failures_ > 0 && read && read == last_failed_read_) return false;
    last_failed_read_ = read;
    if (comparer_) comparer_->Stop();
    Problem(DescribeReadFailure(error, layout_, total_));
    if (++consecutive_failures_ >= kMaxConsecutiveFailures) {
      Problem("giving up after " + std::to_string(consecutive_failures_) + " failures in a row");
      return false;
    }
    *index = failed + 1;
    return true;
  }
  const int64_t size = chunk_size_;
  // Failing on the first point of a chunk usually means the chunk before it
  // did not end where the chunk table says; the reader names it.
  int64_t chunk = named ? *named : (failed % size == 0 && failed > 0 ? failed / size - 1 : failed / size);
  int64_t resume = std::max(failed, (chunk + 1) * size);
  if (resume == failed && failed == last_failure_) {
    chunk = failed / size;  // retrying did not help: skip this chunk
    resume = (chunk + 1) * size;
  }
  last_failure_ = failed;
  // Decoding resumes at a chunk start the file alone cannot locate, unless
  // it re-reads the chunk after one that was compared in full.
  if (comparer_ && (comparer_->chunk_open() || resume != failed)) comparer_->Stop();
  const std::string words = ChunksInWords(chunk, chunk, layout_, total_);
  Problem("point " + std::to_string(failed) + ": " + (named ? ReadFailureReason(error, words)
                                                            : words + ": " + ReadFailureReason(error, "it")));
  // A reader that cannot go on (no later chunk can be found) moves its
  // point count to the total.
  morlix_I64 next = 0;
  morlix_get_point_count(reader_.get(), &next);
  if (resume >= total_ || next >= total_) return false;
  if (morlix_seek_point(reader_.get(), resume) != 0) {
    Problem("cannot resume decoding at point " + std::to_string(resume) + ": " + reader_.error());
    return false;
  }
  *index = resume;
  return true;
}

void Verification::CheckBounds(const morlix_point_struct& point, int64_t index) {
  const morlix_header_struct& h = *header_;
  const double x = point.X * h.x_scale_factor + h.x_offset;
  const double y = point.Y * h.y_scale_factor + h.y_offset;
  const double z = point.Z * h.z_scale_factor + h.z_offset;
  // Bounds stored without rounding them to the scale lie up to a unit
  // inside the points' extremes.
  auto inside = [](double v, double lo, double hi, double scale) {
    const double slack = std::fabs(scale) * (1 - 1e-9);
    return v >= lo - slack && v <= hi + slack;
  };
  if (inside(x, h.min_x, h.max_x, h.x_scale_factor) && inside(y, h.min_y, h.max_y, h.y_scale_factor) &&
      inside(z, h.min_z, h.max_z, h.z_scale_factor)) {
    return;
  }
  if (++outside_ > kMaxPrintedOutside) return;
  char text[256];
  std::snprintf(text, sizeof(text), "point %lld%s lies outside the bounding box: %.10g %.10g %.10g",
                static_cast<long long>(index),
                chunk_size_ ? (" (chunk " + std::to_string(index / chunk_size_ + 1) + ")").c_str() : "", x, y, z);
  outside_examples_.push_back(text);
}

// Points outside the box are out-of-date bounds in a sound file; in a
// damaged one they are as likely decoded from the damage.
void Verification::ReportOutside() {
  if (outside_ == 0) return;
  if (problems_ != 0 || decoded_ < total_) {
    Note(std::to_string(outside_) + " points lie outside the bounding box; with the damage found, they may be " +
         "decoded from it");
    return;
  }
  for (const std::string& example : outside_examples_) Warning(example);
  if (outside_ > kMaxPrintedOutside) {
    Warning(std::to_string(outside_) + " points in all lie outside the bounding box");
  }
}

// The header's counts and bounds against the points. A file of LAS 1.4
// points stored in compatibility mode counts its LAS 1.4 returns (up to
// 15), which the stored points' legacy returns cannot show: its points are
// recounted as the LAS 1.4 points they restore to.
std::vector<std::string> Verification::Disagreements() {
  return tally_ ? tally_->Disagreements() : RestoredDisagreements();
}

std::vector<std::string> Verification::RestoredDisagreements() {
  Handle restored;
  morlix_BOOL compressed = 0;
  std::string error;
  if (!restored.ok() || morlix_set_threads(restored.get(), options_.threads) != 0 ||
      morlix_request_compatibility_mode(restored.get(), 1) != 0 ||
      !input_.OpenReaderToReport(&restored, &compressed, &error)) {
    Problem("the LAS 1.4 points stored in compatibility mode cannot be restored: " + restored.error());
    return {};
  }
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(restored.get(), &header);
  morlix_get_point_pointer(restored.get(), &point);
  PointTally tally(*header);
  for (int64_t i = 0; i < total_; ++i) {
    if (morlix_read_point(restored.get()) != 0) {
      Problem("the LAS 1.4 points stored in compatibility mode cannot be restored: " + restored.error());
      return {};
    }
    tally.Add(*point);
  }
  return tally.Disagreements();
}

void Verification::Finish() {
  ReportOutside();
  if (decoded_ < total_) {
    Problem(std::to_string(total_ - decoded_) + " of " + std::to_string(total_) + " points could not be decoded");
  } else {
    // Counts and bounds recomputed from all points; the points outside
    // the box were reported one by one already.
    std::vector<std::string> disagreements;
    for (const std::string& disagreement : Disagreements()) {
      if (outside_ == 0 || disagreement.find("the header's m") != 0) disagreements.push_back(disagreement);
    }
    if (problems_ == 0) {
      for (const std::string& disagreement : disagreements) Warning(disagreement);
    } else if (!disagreements.empty()) {
      Note("the header's counts or bounds disagree with the decoded points in " +
           std::to_string(disagreements.size()) + " ways; with the damage found, the points may be decoded from it");
    }
  }
  CheckWarnings();
  bool end_confirmed = false;
  if (comparer_) {
    std::string problem;
    const ChunkTableHead* table = layout_.chunk_table ? &*layout_.chunk_table : nullptr;
    if (table && table->head_read && !comparer_->CheckEnd(table->position, &problem)) {
      Problem(problem);
    } else {
      end_confirmed = table && table->head_read && comparer_->compared_to_the_end();
    }
    if (!comparer_->stop_reason().empty()) Note("re-encoding stopped: " + comparer_->stop_reason());
  }
  JudgeCountDisagreement(end_confirmed);
  if (morlix_close_reader(reader_.get()) != 0) Problem(reader_.error());
}

void Verification::PrintVerdict() {
  if (options_.quiet) return;
  if (problems_ == 0) {
    std::string chunks;
    if (layout_.chunk_table && layout_.chunk_table->head_read) {
      const uint32_t count = layout_.chunk_table->chunk_count;
      chunks = " in " + std::to_string(count) + (count == 1 ? " chunk" : " chunks");
    }
    const std::string warnings =
        warnings_ == 0 ? std::string()
                       : "; " + std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings") +
                             ": the header's statistics are out of date";
    std::printf("%s: OK (%lld points%s%s)\n", input_.display_name().c_str(), static_cast<long long>(decoded_),
                chunks.c_str(), warnings.c_str());
  } else {
    std::printf("%s: FAILED (%zu %s)\n", input_.display_name().c_str(), problems_,
                problems_ == 1 ? "problem" : "problems");
  }
}

}  // namespace

int RunVerify(const std::vector<std::string>& args) {
  const std::vector<OptionSpec> specs = {
      {"help", 'h', false}, {"quiet", 'q', false}, {"strict", 0, false}, {"decode-only", 0, false}, ThreadsOption()};
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, specs, &parsed, &error)) return UsageError("verify", error);
  if (parsed.Has("help")) {
    std::fputs(kVerifyHelp, stdout);
    return kExitOk;
  }
  if (parsed.positionals.empty()) return UsageError("verify", "no input file given");
  VerifyOptions options;
  options.quiet = parsed.Has("quiet");
  options.strict = parsed.Has("strict");
  options.decode_only = parsed.Has("decode-only");
  if (!TakeThreads(parsed, &options.threads, &error)) return UsageError("verify", error);
  int status = kExitOk;
  for (const std::string& name : parsed.positionals) {
    Verification verification(name, options);
    if (!verification.Run()) status = kExitBadInput;
  }
  return status;
}

}  // namespace morlix_cli
