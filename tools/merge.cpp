// morlix merge: the points of several files into one.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "point_filter.h"
#include "point_record.h"
#include "record_stream.h"

namespace morlix_cli {
namespace {

// Joins the filtered points of several inputs into one output, holding one record in memory for
// any rewriting. RunMerge parses the arguments, takes the last name as the output and hands the
// rest to Merge. Opening the inputs settles the target scaling, which must be complete before the
// output header is built and before the first record is copied, since both use it. The inputs are
// then copied one after another in the order given, and the writer is finished last.
constexpr const char kMergeHelp[] =
    "Usage: morlix merge [options] [FILTER...] IN... OUT\n"
    "\n"
    "Writes the points of every IN, in the order given, into OUT, compressed\n"
    "when OUT ends in .mrx, else as plain LAS. The inputs must share the point\n"
    "format, the record length, the extra-bytes attributes (names, types,\n"
    "scales and offsets) and, unless --rescale is given, the scale factors\n"
    "and offsets. OUT takes the header, VLRs and EVLRs of the first input; its\n"
    "counts and bounds are those of the points written.\n"
    "\n"
    "Options:\n"
    "      --rescale    store every point with the finest scale factor of the\n"
    "                   inputs (per axis) and the offsets of the first input;\n"
    "                   a point that does not fit in 32 bits is refused\n"
    "  -f, --force      replace an existing OUT\n"
    "  -q, --quiet      show no warnings\n"
    "  -v, --verbose    say how many points were written\n"
    "  -h, --help       show this help\n"
    "\n";

// Six doubles and nothing else, so there is no padding and Copy can compare two of these byte by
// byte.
struct Scaling {
  double scale[3];
  double offset[3];
};

Scaling ScalingOf(const morlix_header_struct& h) {
  return {{h.x_scale_factor, h.y_scale_factor, h.z_scale_factor}, {h.x_offset, h.y_offset, h.z_offset}};
}

// The stored integer of |value| in |to|; false when it falls outside 32 bits.
bool Requantize(double value, double scale, double offset, int32_t* stored) {
  // Rounds to the nearest step: 12.34 with scale 0.01 and offset 10 is stored as 234.
  const double units = std::round((value - offset) / scale);
  // Written as a negated range test so that NaN, as from 0/0 with a zero scale, is refused too. It
  // has to come before the cast, which is undefined for values an int32_t cannot hold.
  if (!(units >= -2147483648.0 && units <= 2147483647.0)) return false;
  *stored = static_cast<int32_t>(units);
  return true;
}

class Merge {
 public:
  Merge(const std::vector<std::string>& inputs, std::string out, bool rescale, bool force, bool quiet)
      : inputs_(inputs), out_(std::move(out)), rescale_(rescale), force_(force), quiet_(quiet) {}
  PointFilter filter;
  bool Run(int64_t* written);

 private:
  bool Fail(const std::string& message) { return PrintFailure("merge", message); }
  bool OpenInputs();
  bool Copy(RecordReader* reader);

  std::vector<std::string> inputs_;
  std::string out_;
  bool rescale_, force_, quiet_;
  // In input order. Declared before writer_, so the writer, which was given the first reader's
  // input, is destroyed first.
  std::vector<std::unique_ptr<RecordReader>> readers_;
  Scaling target_{};
  RecordWriter writer_;
  // Scratch space for a record with new coordinates, as the reader's own record is const.
  std::vector<uint8_t> copy_;
};

bool Merge::OpenInputs() {
  std::string error;
  bool first = true;
  // The first header gives the scales and offsets; later ones can only make a scale finer. Scales
  // 0.01 and then 0.001 give 0.001, still with the first file's offsets.
  const auto finest_scale = [&](const morlix_header_struct& header) {
    const Scaling own = ScalingOf(header);
    if (first) target_ = own;
    first = false;
    for (int axis = 0; axis < 3; ++axis) target_.scale[axis] = std::fmin(target_.scale[axis], own.scale[axis]);
  };
  if (!OpenSimilarInputs("merge", inputs_, quiet_, !rescale_, &readers_, &error, finest_scale)) {
    // The hint depends on the wording of the error: if that message stops saying "scale factors",
    // the hint disappears.
    const bool scales = !rescale_ && error.find("scale factors") != std::string::npos;
    return Fail(error + (scales ? " (see --rescale)" : ""));
  }
  return true;
}

bool Merge::Copy(RecordReader* reader) {
  std::string error;
  if (!reader->Resume(&error)) return Fail(error);
  const RecordLayout layout(reader->header());
  const Scaling own = ScalingOf(reader->header());
  // An input already in the target scaling has its records passed on untouched, avoiding a round
  // trip through doubles.
  const bool requantize = std::memcmp(&own, &target_, sizeof(Scaling)) != 0;
  copy_.resize(reader->record_size());
  const auto add = [&](const uint8_t* record, const FilterFields&, int64_t) {
    if (requantize) {
      const double real[3] = {layout.x(record), layout.y(record), layout.z(record)};
      int32_t stored[3];
      for (int axis = 0; axis < 3; ++axis) {
        // A finer scale shrinks the reach: at 0.001 a coordinate can lie only about 2147483 units
        // from the offset, against 21474836 at 0.01.
        if (!Requantize(real[axis], target_.scale[axis], target_.offset[axis], &stored[axis])) {
          error = reader->display_name() + ": a point at " + std::to_string(real[0]) + " " +
                  std::to_string(real[1]) + " " + std::to_string(real[2]) +
                  " does not fit the common scale and offset";
          return false;
        }
      }
      std::copy_n(record, copy_.size(), copy_.data());
      RecordLayout::SetXYZ(copy_.data(), stored[0], stored[1], stored[2]);
      record = copy_.data();
    }
    return writer_.Add(record, &error);
  };
  if (!ForEachRecord(reader, filter, false, &error, add)) return Fail(error);
  // The first input stays open: the output takes its EVLRs at the end.
  if (reader != readers_.front().get()) reader->Suspend();
  return true;
}

bool Merge::Run(int64_t* written) {
  if (!OpenInputs()) return false;
  morlix_header_struct header = readers_[0]->header();
  // Only the scales need replacing, because the target offsets are already those of this first
  // header.
  header.x_scale_factor = target_.scale[0];
  header.y_scale_factor = target_.scale[1];
  header.z_scale_factor = target_.scale[2];
  std::string error;
  if (!writer_.Open(out_, inputs_, force_, header, &error)) return Fail(error);
  if (!writer_.KeepEvlrsOf(readers_[0]->input(), "merge", quiet_, &error)) return Fail(error);
  for (const auto& reader : readers_) {
    if (!Copy(reader.get())) return false;
  }
  if (!writer_.Finish(&error)) return Fail(error);
  *written = writer_.written();
  return true;
}

}  // namespace

int RunMerge(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false},    {"force", 'f', false}, {"quiet", 'q', false},
                                         {"verbose", 'v', false}, {"rescale", 0, false}};
  PointFilter filter;
  ParsedArgs parsed;
  int exit_code = kExitOk;
  if (!ParseFilteringArgs("merge", arguments, specs, kMergeHelp, &filter, &parsed, &exit_code)) {
    return exit_code;
  }
  std::vector<std::string> inputs = parsed.positionals;
  // The smallest accepted call is one input and one output.
  if (inputs.size() < 2) return UsageError("merge", "give the inputs and one output: IN... OUT");
  const std::string out = inputs.back();
  inputs.pop_back();
  if (OutputIsTerminal(out)) return UsageError("merge", kTerminalRefusal);
  Merge merge(inputs, out, parsed.Has("rescale"), parsed.Has("force"), parsed.Has("quiet"));
  merge.filter = filter;
  int64_t written = 0;
  // Run has already printed the reason through Fail, so only the exit status is left to give.
  if (!merge.Run(&written)) return kExitBadInput;
  if (parsed.Has("verbose") && !parsed.Has("quiet")) {
    PrintError("merge", std::to_string(inputs.size()) + " files -> " + out + ": " + std::to_string(written) + " points");
  }
  return kExitOk;
}

}  // namespace morlix_cli
