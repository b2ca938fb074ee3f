// morlix extract: the points that pass the filters, into a new LAS or MRX file.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "evlr_copy.h"
#include "file_layout.h"
#include "input_file.h"
#include "morlix.h"
#include "organised_query.h"
#include "point_filter.h"
#include "progress.h"
#include "waveform_copy.h"

namespace morlix_cli {
namespace {

constexpr const char kExtractHelp[] =
    "Usage: morlix extract FILTER... [options] IN OUT\n"
    "\n"
    "Copies the points of IN that pass the filters (at least one) into OUT,\n"
    "compressed when OUT ends in .mrx, else as plain LAS. The header of OUT\n"
    "counts and bounds the points copied; the VLRs and EVLRs of IN are kept\n"
    "(damaged EVLRs are left out with a warning). With --bbox and the spatial\n"
    "index beside IN (see 'morlix index') only the chunks near the rectangle\n"
    "are decoded. '-' as OUT writes standard output. On an organised file (see\n"
    "'morlix organise') --level L or --resolution R reads only the octree nodes\n"
    "of levels 0 to L (or of the level whose spacing is at most R) that meet\n"
    "the --bbox rectangle (the whole file without one): an overview, or all\n"
    "points inside at a level at or below the deepest.\n"
    "\n"
    "Options:\n"
    "      --level L                   read the octree levels 0 to L only\n"
    "      --resolution R              read the octree levels down to spacing R\n"
    "  -f, --force                     replace an existing OUT\n"
    "  -q, --quiet                     show neither progress nor warnings\n"
    "  -v, --verbose                   say how many points were copied\n"
    "  -h, --help                      show this help\n"
    "\n";

// The writer's inventory puts the counts and bounds of the copied points
// into the header; with no point copied there is no inventory, and the
// header must count none rather than the input's.
void ClearCountsAndBounds(morlix_header_struct* header) {
  header->number_of_point_records = 0;
  header->extended_number_of_point_records = 0;
  std::fill(std::begin(header->number_of_points_by_return), std::end(header->number_of_points_by_return), 0u);
  std::fill(std::begin(header->extended_number_of_points_by_return),
            std::end(header->extended_number_of_points_by_return), 0u);
  header->min_x = header->max_x = header->min_y = header->max_y = header->min_z = header->max_z = 0;
}

struct ExtractOptions {
  PointFilter filter;
  bool force = false;
  bool quiet = false;
  bool verbose = false;
  OrganisedDepth depth;
};

class Extraction {
 public:
  Extraction(const ExtractOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) { return PrintFailure("extract", message); }
  std::string OutName() const { return out_ == kStdio ? "standard output" : out_; }
  bool OpenWriter();
  bool CheckEvlrs();
  bool CopyInside();
  // The copying loop of CopyInside; false with the message in |failure|.
  bool CopyEach(std::string* failure);
  // The next point to copy: of the organised query, the rectangle or all.
  morlix_I32 ReadNext(int64_t read, int64_t total, morlix_BOOL* done);
  const morlix_point_struct* OwnPoint(const morlix_point_struct* point);

  const ExtractOptions& options_;
  std::string in_;
  std::string out_;
  Input input_;
  PendingOutput output_;
  Handle reader_;
  Handle writer_;
  FileLayout layout_;
  bool evlrs_to_copy_ = false;
  WaveformCopy waveform_;
  int64_t copied_ = 0;
  morlix_point_struct trimmed_{};  // a point without the attributes of compatibility mode
};

bool Extraction::OpenWriter() {
  morlix_header_struct* source = nullptr;
  morlix_get_header_pointer(reader_.get(), &source);
  morlix_header_struct header = *source;
  header.start_of_first_extended_variable_length_record = 0;
  header.number_of_extended_variable_length_records = 0;
  header.start_of_waveform_data_packet_record = 0;
  ClearCountsAndBounds(&header);
  if (morlix_set_header(writer_.get(), &header) != 0) return Fail(input_.display_name() + ": " + writer_.error());
  const bool compress = HasExtension(out_, ".mrx");
  if (morlix_open_writer(writer_.get(), output_.temporary_path().c_str(), compress ? 1 : 0) != 0) {
    return Fail(OutName() + ": " + writer_.error());
  }
  output_.WriterOpened();
  return true;
}

// The EVLRs and the waveform record, which the copied points refer to, go
// after the copied points, once they are written.
bool Extraction::CheckEvlrs() {
  std::string problem;
  if (!input_.ReadLayout(&layout_, &problem)) return true;
  // A record of chunk checksums alone is not copied: it belongs to the input's chunks.
  if (layout_.number_of_evlrs != 0 && (!layout_.evlr_problem.empty() || HasEvlrsToCopy(layout_))) {
    evlrs_to_copy_ = EvlrsAreWhole(layout_, &problem);
    if (!evlrs_to_copy_ && !options_.quiet) {
      const std::string why = problem.empty() ? std::string() : " (" + problem + ")";
      PrintError("extract", input_.display_name() + ": warning: the EVLRs are damaged and are not copied" + why);
    }
  }
  if (!PlanWaveformCopy(layout_, evlrs_to_copy_, false, &waveform_, &problem)) {
    return Fail(input_.display_name() + ": " + problem);
  }
  return true;
}

// Without a rectangle every point is read; with one, the index skips the
// chunks far from it.
bool Extraction::CopyInside() {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  // The reader reports its place in the file each chunk, also while a query
  // skips the chunks far from the rectangle.
  Progress progress("extract " + BaseName(input_.display_name()), DeclaredPointCount(*header), !options_.quiet);
  morlix_set_progress(reader_.get(), &Progress::Report, &progress);
  std::string failure;
  const bool copied = CopyEach(&failure);
  morlix_set_progress(reader_.get(), nullptr, nullptr);
  progress.Finish();
  return copied || Fail(failure);
}

bool Extraction::CopyEach(std::string* failure) {
  morlix_point_struct* point = nullptr;
  morlix_header_struct* header = nullptr;
  morlix_get_point_pointer(reader_.get(), &point);
  morlix_get_header_pointer(reader_.get(), &header);
  const int64_t total = DeclaredPointCount(*header);
  if (options_.depth.given && !StartOrganisedQuery(&reader_, options_.filter, options_.depth, failure)) {
    *failure = input_.display_name() + ": " + *failure;
    return false;
  }
  for (int64_t read = 0;; ++read) {
    morlix_BOOL done = 0;
    if (ReadNext(read, total, &done) != 0) {
      *failure = input_.ExplainReadFailure(&reader_, total);
      return false;
    }
    if (done) return true;
    if (!options_.filter.Passes(FieldsOfPoint(*header, *point))) continue;
    if (morlix_set_point(writer_.get(), OwnPoint(point)) != 0 || morlix_update_inventory(writer_.get()) != 0 ||
        morlix_write_point(writer_.get()) != 0) {
      *failure = OutName() + ": " + writer_.error();
      return false;
    }
    ++copied_;
  }
}

// A point read in compatibility mode carries the attributes that held its
// LAS 1.4 fields after its own extra bytes; the LAS 1.4 point written has
// only its own.
const morlix_point_struct* Extraction::OwnPoint(const morlix_point_struct* point) {
  morlix_point_struct* written = nullptr;
  morlix_get_point_pointer(writer_.get(), &written);
  if (point->num_extra_bytes <= written->num_extra_bytes) return point;
  trimmed_ = *point;
  trimmed_.num_extra_bytes = written->num_extra_bytes;
  if (trimmed_.num_extra_bytes == 0) trimmed_.extra_bytes = nullptr;
  return &trimmed_;
}

// An organised query reads only the nodes it needs; a rectangle, with the
// index, the chunks near it.
morlix_I32 Extraction::ReadNext(int64_t read, int64_t total, morlix_BOOL* done) {
  if (options_.depth.given) return morlix_read_organised_point(reader_.get(), done);
  if (options_.filter.has_box()) return morlix_read_inside_point(reader_.get(), done);
  *done = read >= total;
  return *done ? 0 : morlix_read_point(reader_.get());
}

bool Extraction::Run() {
  if (!reader_.ok() || !writer_.ok()) return Fail("cannot create a library handle");
  std::string error;
  if (!input_.Open(in_, &error)) return Fail(error);
  const std::string unsupported = UnsupportedVersionReason(input_.bytes());
  if (!unsupported.empty()) return Fail(input_.display_name() + ": " + unsupported);
  const bool prepared = out_ == kStdio ? output_.PrepareForStdout(&error)
                                       : output_.Prepare(out_, in_, options_.force, &error);
  if (!prepared) return Fail(error);
  morlix_BOOL compressed = 0;
  morlix_BOOL empty = 0;
  // LAS 1.4 points stored in compatibility mode are extracted as LAS 1.4
  // points: their stored records under new counts would contradict the
  // stored LAS 1.4 header kept with them.
  if (morlix_exploit_spatial_index(reader_.get(), 1) != 0 ||
      morlix_request_compatibility_mode(reader_.get(), 1) != 0 ||
      !input_.OpenReader(&reader_, &compressed, &error)) {
    return Fail(error.empty() ? reader_.error() : error);
  }
  std::string warning;
  if (reader_.TakeNewWarning(&warning) && !options_.quiet) {
    PrintError("extract", input_.display_name() + ": warning: " + warning);
  }
  const PointFilter& filter = options_.filter;
  if (filter.has_box() && !options_.depth.given &&
      morlix_inside_rectangle(reader_.get(), filter.min_x(), filter.min_y(), filter.max_x(), filter.max_y(),
                              &empty) != 0) {
    return Fail(input_.display_name() + ": " + reader_.error());
  }
  if (!CheckEvlrs() || !OpenWriter()) return false;
  if (!empty && !CopyInside()) return false;
  if (morlix_close_writer(writer_.get()) != 0) return Fail(OutName() + ": " + writer_.error());
  morlix_close_reader(reader_.get());
  uint64_t evlrs_start = 0;
  if (!AppendWaveformRecord(waveform_, input_.bytes(), output_.temporary_path(), &error) ||
      (evlrs_to_copy_ && !AppendEvlrs(layout_, input_.bytes(), output_.temporary_path(), &evlrs_start, &error)) ||
      !PointAtWaveformEvlr(waveform_, evlrs_start, output_.temporary_path(), &error)) {
    return Fail(OutName() + ": " + error);
  }
  if (!output_.Commit(&error)) return Fail(error);
  if (options_.verbose && !options_.quiet) {
    PrintError("extract", input_.display_name() + " -> " + OutName() + ": " + std::to_string(copied_) + " points");
  }
  return true;
}

}  // namespace

int RunExtract(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {
      {"help", 'h', false}, {"force", 'f', false}, {"quiet", 'q', false}, {"verbose", 'v', false},
      {"level", 0, true},   {"resolution", 0, true}};
  ExtractOptions options;
  ParsedArgs parsed;
  std::string error;
  int exit_code = kExitOk;
  if (!ParseFilteringArgs("extract", arguments, specs, kExtractHelp, &options.filter, &parsed, &exit_code)) {
    return exit_code;
  }
  if (!TakeOrganisedDepth(parsed, &options.depth, &error)) return UsageError("extract", error);
  if (options.filter.empty() && !options.depth.given) {
    return UsageError("extract", "give the points to copy with a filter, as --bbox MINX MINY MAXX MAXY");
  }
  const std::vector<std::string>& rest = parsed.positionals;
  if (rest.size() != 2) return UsageError("extract", "give one input and one output: IN OUT");
  if (OutputIsTerminal(rest[1])) return UsageError("extract", kTerminalRefusal);
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  options.verbose = parsed.Has("verbose");
  Extraction extraction(options, rest[0], rest[1]);
  return extraction.Run() ? kExitOk : kExitBadInput;
}

}  // namespace morlix_cli
