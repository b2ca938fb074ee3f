/*
 * Moves point records in blocks from an input to an output file. A reader is opened once, then
 * drained block by block, and can be rewound, or suspended and resumed so that many inputs need
 * not stay open together; resuming checks the header against the facts kept from the first
 * opening. The writer collects records into a block, hands full blocks to the library, and on
 * finishing closes the file, appends waveform data and EVLRs, and only then commits it. Failures
 * return false with the reason in the caller's error string.
 */
#include "record_stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "evlr_copy.h"
#include "extra_bytes.h"

namespace morlix_cli {

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

// Records of 30 bytes give 34952 to a block. A record larger than a block still gets room for one,
// and a size of 0 is treated as 1 to avoid dividing by it.
size_t RecordsPerBlock(size_t record_size) { return std::max<size_t>(1, kBlockBytes / std::max<size_t>(record_size, 1)); }

// Scale and offset values count only where the attribute has them, so leftover values in unused
// fields make no difference.
bool SameAttribute(const ExtraAttribute& x, const ExtraAttribute& y) {
  return x.name == y.name && x.data_type == y.data_type && x.start == y.start && x.size == y.size &&
         x.has_scale == y.has_scale && (!x.has_scale || x.scale == y.scale) && x.has_offset == y.has_offset &&
         (!x.has_offset || x.offset == y.offset);
}

bool SameAttributes(const std::vector<ExtraAttribute>& a, const std::vector<ExtraAttribute>& b) {
  // With both ends given, lists of different length are unequal; the order of the attributes
  // matters too.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameAttribute);
}

}  // namespace

bool RecordReader::Open(const std::string& command, const std::string& name, bool quiet, std::string* error) {
  if (!reader_.ok()) {
    *error = "cannot create a library handle";
    return false;
  }
  if (!input_.Open(name, error) || !OpenReader(error)) return false;
  std::string warning;
  if (reader_.TakeNewWarning(&warning) && !quiet) PrintError(command, input_.display_name() + ": warning: " + warning);
  // Kept for Resume, which compares every later opening with this one.
  opened_ = FactsOf(*header_);
  return true;
}

RecordReader::PointFacts RecordReader::FactsOf(const morlix_header_struct& h) {
  PointFacts facts;
  facts.format = h.point_data_format;
  facts.record_length = h.point_data_record_length;
  // Plain doubles in one array, without padding, so that SameFacts can compare them as bytes.
  const double values[12] = {h.x_scale_factor, h.y_scale_factor, h.z_scale_factor, h.x_offset, h.y_offset, h.z_offset,
                             h.min_x,          h.max_x,          h.min_y,          h.max_y,    h.min_z,    h.max_z};
  std::memcpy(facts.scale_offset_bounds, values, sizeof values);
  facts.count = DeclaredPointCount(h);
  facts.attributes = ReadExtraAttributes(h, h.point_data_record_length);
  return facts;
}

bool RecordReader::SameFacts(const PointFacts& a, const PointFacts& b) {
  // Bit for bit: a header's NaN bounds are the same when read again.
  return a.format == b.format && a.record_length == b.record_length && a.count == b.count &&
         std::memcmp(a.scale_offset_bounds, b.scale_offset_bounds, sizeof a.scale_offset_bounds) == 0 &&
         SameAttributes(a.attributes, b.attributes);
}

// Shared by Open and Resume: it fetches the header pointer and the count afresh and starts at the
// first point, so nothing from an earlier opening is carried over.
bool RecordReader::OpenReader(std::string* error) {
  // Chunks decode ahead on every core; the points are those of one thread.
  // LAS 1.4 points stored in compatibility mode are read as the LAS 1.4
  // points they are: their records as stored, written out under a header
  // of new counts, would contradict the counts of the stored LAS 1.4 header.
  if (morlix_set_threads(reader_.get(), 0) != 0 || morlix_request_compatibility_mode(reader_.get(), 1) != 0) {
    *error = reader_.error();
    return false;
  }
  if (!input_.OpenReader(&reader_, &compressed_, error)) return false;
  morlix_get_header_pointer(reader_.get(), &header_);
  total_ = DeclaredPointCount(*header_);
  done_ = 0;
  return true;
}

void RecordReader::Suspend() {
  if (suspended_) return;
  // The library's reader is closed before the input beneath it is suspended.
  morlix_close_reader(reader_.get());
  input_.Suspend();
  // The pointer belongs to the reader just closed; header() and record_size() would dereference
  // null until Resume sets it again.
  header_ = nullptr;
  // Swapping with an empty vector gives the memory back, which clear() would not; it matters when
  // thousands of readers are suspended.
  std::vector<uint8_t>().swap(block_);
  suspended_ = true;
}

bool RecordReader::Resume(std::string* error) {
  if (!suspended_) return true;
  if (!input_.Resume(error) || !OpenReader(error)) return false;
  // Cleared before the comparison, because the files are open by now: after a mismatch, Suspend
  // still closes them.
  suspended_ = false;
  std::string repeated;
  reader_.TakeNewWarning(&repeated);  // shown at the first opening
  if (!SameFacts(FactsOf(*header_), opened_)) {
    *error = input_.display_name() + ": the file changed while the command ran";
    return false;
  }
  return true;
}

// The records handed out lie in this reader's own block, so they last only until the next call of
// Next or Suspend.
bool RecordReader::Next(const uint8_t** records, int64_t* count, std::string* error) {
  *count = 0;
  if (done_ >= total_) {
    // At the end the block is freed; after a Rewind the next call allocates it again.
    std::vector<uint8_t>().swap(block_);
    *records = nullptr;
    return true;
  }
  if (block_.empty()) block_.resize(records_per_block() * record_size());
  *records = block_.data();
  return NextInto(block_.data(), static_cast<int64_t>(block_.size() / record_size()), count, error);
}

size_t RecordReader::records_per_block() const { return RecordsPerBlock(record_size()); }

// Reads no further than the declared count: 100000 points with room for 34952 come as 34952, 34952
// and 30096. A count of 0 with true means the end.
bool RecordReader::NextInto(uint8_t* records, int64_t room, int64_t* count, std::string* error) {
  *count = 0;
  if (done_ >= total_) return true;
  const int64_t wanted = std::min<int64_t>(room, total_ - done_);
  morlix_I64 read = 0;
  const bool read_ok =
      morlix_read_point_records(reader_.get(), wanted, records, room * static_cast<int64_t>(record_size()), 0, &read) == 0;
  // Fewer points than the header counts: reading the next one says why.
  if (!read_ok || (read < wanted && morlix_read_point(reader_.get()) != 0)) {
    *error = input_.ExplainReadFailure(&reader_, total_);
    return false;
  }
  // A short block that gets this far is the last one: moving to the total makes the next call
  // report the end without asking the library again.
  done_ = read < wanted ? total_ : done_ + read;
  *count = read;
  return true;
}

bool RecordReader::Rewind(std::string* error) {
  // A file without points has nowhere to seek to, and nothing to read again.
  if (total_ > 0 && morlix_seek_point(reader_.get(), 0) != 0) {
    *error = input_.display_name() + ": " + reader_.error();
    return false;
  }
  // The block needs no clearing, since Next fills it anew on each call.
  done_ = 0;
  return true;
}

// On false the reason is an unfinished phrase ending in "of" or "than"; OpenSimilarInputs puts the
// first input's name after it, as in "b.las: point format 3, not the 1 of a.las".
bool SamePointLayout(const morlix_header_struct& a, const morlix_header_struct& b, bool scales_too, std::string* why) {
  if (a.point_data_format != b.point_data_format) {
    *why = "point format " + std::to_string(b.point_data_format) + ", not the " +
           std::to_string(a.point_data_format) + " of";
    return false;
  }
  if (a.point_data_record_length != b.point_data_record_length) {
    *why = "records of " + std::to_string(b.point_data_record_length) + " bytes, not the " +
           std::to_string(a.point_data_record_length) + " of";
    return false;
  }
  // Bytes of one meaning in one file and another in the next would be
  // joined under the first file's names and types.
  const std::vector<ExtraAttribute> ours = ReadExtraAttributes(a, a.point_data_record_length);
  const std::vector<ExtraAttribute> theirs = ReadExtraAttributes(b, b.point_data_record_length);
  if (!SameAttributes(ours, theirs)) {
    *why = "other extra-bytes attributes than";
    return false;
  }
  if (!scales_too) return true;
  // Compared exactly: records hold coordinates as integers, so the same bytes under another scale
  // or offset would be another place.
  const bool same = a.x_scale_factor == b.x_scale_factor && a.y_scale_factor == b.y_scale_factor &&
                    a.z_scale_factor == b.z_scale_factor && a.x_offset == b.x_offset && a.y_offset == b.y_offset &&
                    a.z_offset == b.z_offset;
  if (!same) *why = "other scale factors or offsets than";
  return same;
}

bool OpenSimilarInputs(const std::string& command, const std::vector<std::string>& names, bool quiet,
                       bool scales_too, std::vector<std::unique_ptr<RecordReader>>* readers, std::string* error,
                       const std::function<void(const morlix_header_struct&)>& each) {
  for (const std::string& name : names) {
    // Held by pointer, so that references to readers stay valid while the vector grows.
    readers->push_back(std::make_unique<RecordReader>());
    RecordReader& reader = *readers->back();
    if (!reader.Open(command, name, quiet, error)) return false;
    // The first input is also compared with itself, which saves a special case.
    const RecordReader& first = *readers->front();
    std::string why;
    if (!SamePointLayout(first.header(), reader.header(), scales_too, &why)) {
      *error = reader.display_name() + ": " + why + " " + first.display_name();
      return false;
    }
    // Has to come before Suspend, which drops the header.
    if (each) each(reader.header());
    if (&reader != &first) reader.Suspend();
  }
  // Checking the first is enough, as all inputs share its point format by now. A single input with
  // waveforms is accepted.
  if (readers->size() > 1 && HasWaveforms(readers->front()->header())) {
    *error = "points with waveforms refer to their own file's waveform record: files of them cannot be joined";
    return false;
  }
  return true;
}

// The source header is copied and changed only in the copy. Call this before Add, which needs the
// record size and the block set up here.
bool RecordWriter::Open(const std::string& out, const std::vector<std::string>& inputs, bool force,
                        const morlix_header_struct& source, std::string* error) {
  display_name_ = out == kStdio ? "standard output" : out;
  if (!writer_.ok()) {
    *error = "cannot create a library handle";
    return false;
  }
  const bool prepared = out == kStdio ? output_.PrepareForStdout(error) : output_.Prepare(out, inputs, force, error);
  if (!prepared) return false;
  morlix_header_struct header = source;  // the writer copies what this points to
  // The counts and bounds are those of the points written: the inventory
  // sets them at closing, and an output without points keeps these zeros.
  header.number_of_point_records = 0;
  std::fill(std::begin(header.number_of_points_by_return), std::end(header.number_of_points_by_return), 0u);
  header.extended_number_of_point_records = 0;
  std::fill(std::begin(header.extended_number_of_points_by_return),
            std::end(header.extended_number_of_points_by_return), uint64_t{0});
  header.min_x = header.max_x = header.min_y = header.max_y = header.min_z = header.max_z = 0;
  // EVLRs follow the points; they are appended once the points are written.
  header.start_of_first_extended_variable_length_record = 0;
  header.number_of_extended_variable_length_records = 0;
  header.start_of_waveform_data_packet_record = 0;
  const bool compress = HasExtension(out, ".mrx");
  if (morlix_set_header(writer_.get(), &header) != 0 || morlix_set_threads(writer_.get(), 0) != 0 ||
      morlix_open_writer(writer_.get(), output_.temporary_path().c_str(), compress ? 1 : 0) != 0) {
    *error = display_name_ + ": " + writer_.error();
    return false;
  }
  output_.WriterOpened();
  record_size_ = header.point_data_record_length;
  // A whole number of records, so that Add finds the block exactly full.
  pending_.resize(RecordsPerBlock(record_size_) * record_size_);
  return true;
}

// Only plans the copy; Finish carries it out. The bytes of the source are borrowed, so the source
// has to stay open until then.
bool RecordWriter::KeepEvlrsOf(Input* source, const std::string& command, bool quiet, std::string* error) {
  std::string problem;
  // An input whose layout cannot be read is no error: the source stays null and Finish appends
  // nothing.
  if (!source->ReadLayout(&layout_, &problem)) return true;
  source_ = source->bytes();
  if (layout_.number_of_evlrs != 0) {
    evlrs_to_copy_ = EvlrsAreWhole(layout_, &problem);
    if (!evlrs_to_copy_ && !quiet) {
      const std::string why = problem.empty() ? std::string() : " (" + problem + ")";
      PrintError(command, source->display_name() + ": warning: the EVLRs are damaged and are not copied" + why);
    }
  }
  // Unlike damaged EVLRs, which are dropped with a warning, a waveform record that cannot be kept
  // is an error, since the points refer to it.
  if (!PlanWaveformCopy(layout_, evlrs_to_copy_, false, &waveform_, &problem)) {
    *error = source->display_name() + ": " + problem;
    return false;
  }
  return true;
}

bool HasWaveforms(const morlix_header_struct& header) {
  const int format = header.point_data_format;
  return format == 4 || format == 5 || format == 9 || format == 10;
}

// The record is copied, so the caller may reuse its memory at once. The block is written as soon
// as it is full, which leaves room for the next record.
bool RecordWriter::Add(const uint8_t* record, std::string* error) {
  std::copy_n(record, record_size_, pending_.data() + pending_count_ * record_size_);
  ++pending_count_;
  return pending_count_ * record_size_ < pending_.size() || Flush(error);
}

bool RecordWriter::Flush(std::string* error) {
  if (pending_count_ == 0) return true;
  morlix_I64 written = 0;
  const bool ok = morlix_write_point_records(writer_.get(), static_cast<morlix_I64>(pending_count_), pending_.data(),
                                             static_cast<morlix_I64>(pending_.size()), 1, &written) == 0;
  written_ += written;
  // Emptied even after a failure, so that the same records are not handed to the library twice.
  pending_count_ = 0;
  if (!ok) *error = display_name_ + ": " + writer_.error();
  return ok;
}

bool RecordWriter::Finish(std::string* error) {
  if (!Flush(error)) return false;
  // The file must be closed before anything is appended, because the waveform record and the EVLRs
  // go behind the finished points.
  if (morlix_close_writer(writer_.get()) != 0) {
    *error = display_name_ + ": " + writer_.error();
    return false;
  }
  const std::string& path = output_.temporary_path();
  uint64_t evlrs_start = 0;
  // The order matters: AppendEvlrs sets the start that PointAtWaveformEvlr uses, and the start
  // stays 0 when no EVLRs are copied. The first failure skips the rest.
  if (source_ != nullptr &&
      (!AppendWaveformRecord(waveform_, source_, path, error) ||
       (evlrs_to_copy_ && !AppendEvlrs(layout_, source_, path, &evlrs_start, error)) ||
       !PointAtWaveformEvlr(waveform_, evlrs_start, path, error))) {
    *error = display_name_ + ": " + *error;
    return false;
  }
  // Last of all, so that any failure above returns before the output is put in place.
  return output_.Commit(error);
}

uint64_t FileSize(const std::string& path) {
  std::error_code code;
  // The overload with an error code reports a missing file through it instead of throwing.
  const auto size = std::filesystem::file_size(path, code);
  return code ? 0 : static_cast<uint64_t>(size);
}

}  // namespace morlix_cli
