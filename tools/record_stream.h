// Points moved as records (the bytes an uncompressed LAS file holds per
// point) between the inputs and outputs of the commands that select and
// reorganise points: a reader delivering blocks of records, and a writer
// whose file appears only once complete, its header counting and bounding
// the points written, the input's VLRs and EVLRs kept.
#ifndef MORLIX_TOOLS_RECORD_STREAM_H_
#define MORLIX_TOOLS_RECORD_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "extra_bytes.h"
#include "file_layout.h"
#include "input_file.h"
#include "morlix.h"
#include "point_filter.h"
#include "point_record.h"
#include "waveform_copy.h"

namespace morlix_cli {

class RecordReader {
 public:
  // Opens |name| ("-" for standard input); warnings of the library go to
  // standard error under |command| unless |quiet|.
  bool Open(const std::string& command, const std::string& name, bool quiet, std::string* error);
  const morlix_header_struct& header() const { return *header_; }
  const std::string& display_name() const { return input_.display_name(); }
  bool compressed() const { return compressed_ != 0; }
  Input* input() { return &input_; }
  size_t record_size() const { return header_->point_data_record_length; }
  // Points the header declares.
  int64_t total() const { return total_; }
  // The next records, at most about a megabyte of them; |count| 0 at the
  // end. False with "NAME: reason" when the input is damaged.
  bool Next(const uint8_t** records, int64_t* count, std::string* error);
  // The same into the caller's |records|, of room for |room| of them (a
  // megabyte's worth is what Next gives): a block read where it is used
  // need not be copied there.
  bool NextInto(uint8_t* records, int64_t room, int64_t* count, std::string* error);
  size_t records_per_block() const;
  // Reads from the first point again.
  bool Rewind(std::string* error);
  // Closes the input's files while other inputs are read, so that a command
  // reading thousands of inputs in turn holds two open, not thousands;
  // header() and input() are not to be used till Resume. Resume opens the
  // input again at its first point (nothing to do when it is open), false
  // with "NAME: reason" when its header no longer says what the first
  // opening did (layout, scale, offset, count or bounds): the command
  // checked that one and relies on it.
  void Suspend();
  bool Resume(std::string* error);

 private:
  // What a header says of its points that the commands check and rely on.
  struct PointFacts {
    uint8_t format = 0;
    uint16_t record_length = 0;
    double scale_offset_bounds[12] = {};
    int64_t count = 0;
    std::vector<ExtraAttribute> attributes;
  };
  static PointFacts FactsOf(const morlix_header_struct& header);
  static bool SameFacts(const PointFacts& a, const PointFacts& b);
  bool OpenReader(std::string* error);

  Input input_;
  Handle reader_;
  morlix_header_struct* header_ = nullptr;
  morlix_BOOL compressed_ = 0;
  int64_t total_ = 0;
  int64_t done_ = 0;
  std::vector<uint8_t> block_;
  bool suspended_ = false;
  PointFacts opened_;  // of the first opening, which the command checked
};

// Calls |visit|(records, count) for each block of records of |reader| in
// order. False with |error| when the input is damaged, or when |visit|
// returns false, having put its reason into |error|.
template <typename VisitBlock>
bool ForEachBlock(RecordReader* reader, std::string* error, VisitBlock&& visit) {
  for (;;) {
    const uint8_t* records = nullptr;
    int64_t count = 0;
    if (!reader->Next(&records, &count, error)) return false;
    if (count == 0) return true;
    if (!visit(records, count)) return false;
  }
}

// The records of a block that pass a filter, for ForEachRecord.
struct RecordSelection {
  RecordSelection(const morlix_header_struct& header, const PointFilter& filter, bool visit_reads_fields)
      : layout(header), filter(filter), read_fields(visit_reads_fields || !filter.empty()),
        record_size(header.point_data_record_length) {}

  // Calls |visit|(record, fields, index) for each record of the block that
  // passes; false as soon as |visit| returns false.
  template <typename Visit>
  bool Each(const uint8_t* records, int64_t count, Visit&& visit) {
    const FilterFields none;
    for (int64_t n = 0; n < count; ++n, ++index) {
      const uint8_t* record = records + n * record_size;
      const FilterFields fields = read_fields ? FieldsOfRecord(layout, record) : none;
      if (read_fields && !filter.Passes(fields)) continue;
      if (!visit(record, fields, index)) return false;
    }
    return true;
  }

  const RecordLayout layout;
  const PointFilter& filter;
  const bool read_fields;
  const int64_t record_size;
  int64_t index = 0;  // of the next record among all the input's records
};

// Calls |visit|(record, fields, index) for every record of |reader| that
// passes |filter|, in order: |fields| as FieldsOfRecord reads them (only
// read when |filter| or |visit| needs them, |visit_reads_fields|; else
// zeros), |index| the record's place among all the input's records. False
// as ForEachBlock.
template <typename Visit>
bool ForEachRecord(RecordReader* reader, const PointFilter& filter, bool visit_reads_fields, std::string* error,
                   Visit&& visit) {
  RecordSelection selection(reader->header(), filter, visit_reads_fields);
  return ForEachBlock(reader, error,
                      [&](const uint8_t* records, int64_t count) { return selection.Each(records, count, visit); });
}

// Whether two inputs hold points alike enough to share an output: the
// same point format and record length, and (unless |scales_too| is false)
// the same scale factors and offsets; false with what differs.
bool SamePointLayout(const morlix_header_struct& a, const morlix_header_struct& b, bool scales_too, std::string* why);

// Opens every input of |names| into |readers|, calling |each| with its
// header; false with |error| for one that cannot be read or whose points
// differ from the first's (see SamePointLayout), and for several inputs
// whose points refer to waveforms. Every input but the first is left
// suspended (RecordReader::Suspend): resume each to read it.
bool OpenSimilarInputs(const std::string& command, const std::vector<std::string>& names, bool quiet,
                       bool scales_too, std::vector<std::unique_ptr<RecordReader>>* readers, std::string* error,
                       const std::function<void(const morlix_header_struct&)>& each = {});

class RecordWriter {
 public:
  // Prepares OUT ("-" for standard output), compressed when it ends in
  // .mrx. |header| gives the VLRs, point format, scales and offsets; the
  // counts and bounds are those of the points written. No input is ever
  // replaced, and OUT is no more readable than any of them; an existing OUT
  // is replaced only with |force|.
  bool Open(const std::string& out, const std::vector<std::string>& inputs, bool force,
            const morlix_header_struct& header, std::string* error);
  // Copies the EVLRs and the waveform record of |source| after the points,
  // once they are written; a warning under |command| when the EVLRs are
  // damaged (unless |quiet|). False with |error| when the waveform record
  // cannot be kept.
  bool KeepEvlrsOf(Input* source, const std::string& command, bool quiet, std::string* error);
  bool Add(const uint8_t* record, std::string* error);
  // Writes the last records, the EVLRs, and puts the file in place.
  bool Finish(std::string* error);
  int64_t written() const { return written_; }
  const std::string& display_name() const { return display_name_; }

 private:
  bool Flush(std::string* error);

  PendingOutput output_;
  Handle writer_;
  std::string display_name_;
  size_t record_size_ = 0;
  std::vector<uint8_t> pending_;
  size_t pending_count_ = 0;
  int64_t written_ = 0;
  FileLayout layout_;
  ByteSource* source_ = nullptr;
  bool evlrs_to_copy_ = false;
  WaveformCopy waveform_;
};

// Point formats 4, 5, 9 and 10 refer to waveforms in their file's own
// waveform record: points of several files cannot share one output.
bool HasWaveforms(const morlix_header_struct& header);

// The size of the file at |path|, 0 when it cannot be found.
uint64_t FileSize(const std::string& path);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_RECORD_STREAM_H_
