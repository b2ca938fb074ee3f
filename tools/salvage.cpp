#include "salvage.h"

#include <algorithm>

#include "input_file.h"
#include "morlix.h"

namespace morlix_cli {
namespace {

// Chunks larger than this are salvaged point by point: their intact start
// is kept with the rest.
constexpr uint64_t kMaxChunkBuffer = 64ull << 20;

class Salvager {
 public:
  Salvager(Handle* reader, Handle* writer, const FileLayout& layout, int64_t total, SalvageReport* report)
      : reader_(reader), writer_(writer), layout_(layout), total_(total), report_(report) {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(reader_->get(), &header);
    record_length_ = header->point_data_record_length;
  }

  bool ByChunks(uint32_t chunk_size);
  bool ByPoints(bool resumes);

 private:
  bool Write(const unsigned char* records, int64_t count);
  void Lose(int64_t first, int64_t end, const std::string& why);
  int64_t Position() const;
  int64_t ChunkEnd(int64_t chunk) const { return std::min<int64_t>((chunk + 1) * chunk_size_, total_); }

  Handle* reader_;
  Handle* writer_;
  const FileLayout& layout_;
  int64_t total_;
  SalvageReport* report_;
  int64_t chunk_size_ = 0;
  uint16_t record_length_ = 0;
};

bool Salvager::Write(const unsigned char* records, int64_t count) {
  if (count == 0) return true;
  morlix_I64 written = 0;
  const morlix_I64 bytes = count * static_cast<morlix_I64>(record_length_);
  if (morlix_write_point_records(writer_->get(), count, records, bytes, 1, &written) != 0) return false;
  report_->kept += written;
  return true;
}

void Salvager::Lose(int64_t first, int64_t end, const std::string& why) {
  if (end <= first) return;
  report_->lost += end - first;
  const std::string points = "points " + std::to_string(first) + " to " + std::to_string(end - 1);
  std::string where = points;
  if (chunk_size_ > 0) {
    where = ChunksInWords(first / chunk_size_, (end - 1) / chunk_size_, layout_, total_);
    // Points of the chunks that went out before the failure are not lost.
    if (first % chunk_size_ != 0 || (end != total_ && end % chunk_size_ != 0)) where += ", of them " + points;
  }
  report_->losses.push_back(where + " lost: " + why);
}

int64_t Salvager::Position() const {
  morlix_I64 position = 0;
  if (morlix_get_point_count(reader_->get(), &position) != 0) return total_;
  return position;
}

// Reads each chunk together with the first point of the next one; the
// chunk's records go out once both came through.
bool Salvager::ByChunks(uint32_t chunk_size) {
  chunk_size_ = chunk_size;
  std::vector<unsigned char> buffer((static_cast<size_t>(chunk_size) + 1) * record_length_);
  int64_t chunk = 0;
  int64_t held = 0;  // records of |chunk| already in the buffer
  int64_t last_failure = -1;
  while (chunk * chunk_size_ < total_) {
    const int64_t start = chunk * chunk_size_;
    const int64_t end = ChunkEnd(chunk);
    const int64_t wanted = end - start - held + (end < total_ ? 1 : 0);
    morlix_I64 read = 0;
    unsigned char* into = buffer.data() + held * record_length_;
    const morlix_I64 room = static_cast<morlix_I64>(buffer.size()) - held * record_length_;
    if (morlix_read_point_records(reader_->get(), wanted, into, room, 0, &read) == 0) {
      const int64_t have = held + read;
      if (have < end - start) {  // the reader found no more points
        if (!Write(buffer.data(), have)) return false;
        Lose(start + have, total_, "the file holds no more points");
        return true;
      }
      if (!Write(buffer.data(), end - start)) return false;
      held = have - (end - start);  // the next chunk's first point, when read
      if (held > 0) std::copy_n(buffer.data() + (end - start) * record_length_, record_length_, buffer.data());
      ++chunk;
      continue;
    }
    const std::string error = reader_->ReadFailure();
    const int64_t failed = start + held + read;
    const std::optional<int64_t> named = ChunkNamedIn(error);
    // A failure on the next chunk's first point that names this chunk
    // means this chunk did not end where the chunk table says.
    const int64_t bad = named ? *named : failed / chunk_size_;
    // Never back to points already written.
    int64_t resume = std::max({Position(), ChunkEnd(bad), start});
    if (failed == last_failure) resume = std::max(resume, ChunkEnd(failed / chunk_size_));
    last_failure = failed;
    if (bad > chunk && !Write(buffer.data(), end - start)) return false;
    Lose(bad > chunk ? end : start, resume, ReadFailureReason(error, "it"));
    if (resume >= total_) return true;
    if (resume != Position() && morlix_seek_point(reader_->get(), resume) != 0) {
      Lose(resume, total_, "cannot go on reading: " + reader_->error());
      return true;
    }
    chunk = resume / chunk_size_;
    held = 0;
    if (resume % chunk_size_ != 0) {
      Lose(resume, ChunkEnd(chunk), "its chunk could not be read from its start");
      resume = ChunkEnd(chunk);
      if (resume >= total_ || morlix_seek_point(reader_->get(), resume) != 0) return true;
      ++chunk;
    }
  }
  return true;
}

// Copies point by point; a failed point costs what the reader skips, or
// the rest of the file when reading cannot go on (plain points).
bool Salvager::ByPoints(bool resumes) {
  std::vector<unsigned char> record(record_length_);
  int64_t index = 0;
  while (index < total_) {
    morlix_I64 read = 0;
    if (morlix_read_point_records(reader_->get(), 1, record.data(), record_length_, 0, &read) == 0) {
      if (read == 0) {
        Lose(index, total_, "the file holds no more points");
        return true;
      }
      if (!Write(record.data(), 1)) return false;
      ++index;
      continue;
    }
    const std::string error = reader_->ReadFailure();
    const int64_t resume = resumes ? std::max(Position(), index + 1) : total_;
    Lose(index, std::min(resume, total_), ReadFailureReason(error, "it"));
    index = resume;
  }
  return true;
}

}  // namespace

bool SalvagePoints(Handle* reader, Handle* writer, const FileLayout& layout, int64_t total, SalvageReport* report) {
  Salvager salvager(reader, writer, layout, total, report);
  const bool chunked = layout.compression && IsChunked(layout.compression->compressor);
  const uint32_t size = chunked ? layout.compression->chunk_size : 0;
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader->get(), &header);
  const uint64_t buffer = (static_cast<uint64_t>(size) + 1) * header->point_data_record_length;
  if (size != 0 && size != kVariableChunkSize && buffer <= kMaxChunkBuffer) return salvager.ByChunks(size);
  return salvager.ByPoints(layout.compression.has_value());
}

}  // namespace morlix_cli
