// morlix extract: the points inside a rectangle, into a new LAS or MRX file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_common.h"
#include "commands.h"
#include "evlr_copy.h"
#include "file_layout.h"
#include "input_file.h"
#include "morlix.h"

namespace morlix_cli {
namespace {

constexpr const char kExtractHelp[] =
    "Usage: morlix extract --bbox MINX MINY MAXX MAXY [options] IN OUT\n"
    "\n"
    "Copies the points of IN whose x lies in [MINX, MAXX) and whose y lies in\n"
    "[MINY, MAXY) into OUT, compressed when OUT ends in .mrx, else as plain\n"
    "LAS. The header of OUT counts and bounds the points copied; the VLRs and\n"
    "EVLRs of IN are kept (damaged EVLRs are left out with a warning). With\n"
    "the spatial index beside IN (see 'morlix index') only the chunks near the\n"
    "rectangle are decoded. '-' as OUT writes standard output.\n"
    "\n"
    "Options:\n"
    "      --bbox MINX MINY MAXX MAXY  the rectangle, in the file's coordinates\n"
    "  -f, --force                     replace an existing OUT\n"
    "  -q, --quiet                     show no warnings\n"
    "  -v, --verbose                   say how many points were copied\n"
    "  -h, --help                      show this help\n";

bool ParseCoordinate(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && *value == *value;  // not NaN
}

struct ExtractOptions {
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool force = false;
  bool quiet = false;
  bool verbose = false;
};

class Extraction {
 public:
  Extraction(const ExtractOptions& options, std::string in, std::string out)
      : options_(options), in_(std::move(in)), out_(std::move(out)) {}
  bool Run();

 private:
  bool Fail(const std::string& message) {
    PrintError("extract", message);
    return false;
  }
  std::string OutName() const { return out_ == kStdio ? "standard output" : out_; }
  bool OpenWriter();
  void CheckEvlrs();
  bool CopyInside();

  const ExtractOptions& options_;
  std::string in_;
  std::string out_;
  Input input_;
  PendingOutput output_;
  Handle reader_;
  Handle writer_;
  FileLayout layout_;
  bool evlrs_to_copy_ = false;
  int64_t copied_ = 0;
};

bool Extraction::OpenWriter() {
  morlix_header_struct* source = nullptr;
  morlix_get_header_pointer(reader_.get(), &source);
  morlix_header_struct header = *source;
  header.start_of_first_extended_variable_length_record = 0;
  header.number_of_extended_variable_length_records = 0;
  if (morlix_set_header(writer_.get(), &header) != 0) return Fail(input_.display_name() + ": " + writer_.error());
  const bool compress = HasExtension(out_, ".mrx");
  if (morlix_open_writer(writer_.get(), output_.temporary_path().c_str(), compress ? 1 : 0) != 0) {
    return Fail(OutName() + ": " + writer_.error());
  }
  return true;
}

// The EVLRs go after the copied points, once they are written.
void Extraction::CheckEvlrs() {
  std::string problem;
  if (!ReadFileLayout(input_.bytes(), &layout_, &problem) || layout_.number_of_evlrs == 0) return;
  // A record of chunk checksums alone is not copied: it belongs to the input's chunks.
  if (layout_.evlr_problem.empty() && !HasEvlrsToCopy(layout_)) return;
  evlrs_to_copy_ = EvlrsAreWhole(layout_, &problem);
  if (!evlrs_to_copy_ && !options_.quiet) {
    const std::string why = problem.empty() ? std::string() : " (" + problem + ")";
    PrintError("extract", input_.display_name() + ": warning: the EVLRs are damaged and are not copied" + why);
  }
}

bool Extraction::CopyInside() {
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(reader_.get(), &point);
  for (;;) {
    morlix_BOOL done = 0;
    if (morlix_read_inside_point(reader_.get(), &done) != 0) {
      return Fail(input_.display_name() + ": " + reader_.ReadFailure());
    }
    if (done) return true;
    if (morlix_set_point(writer_.get(), point) != 0 || morlix_update_inventory(writer_.get()) != 0 ||
        morlix_write_point(writer_.get()) != 0) {
      return Fail(OutName() + ": " + writer_.error());
    }
    ++copied_;
  }
}

bool Extraction::Run() {
  if (!reader_.ok() || !writer_.ok()) return Fail("cannot create a library handle");
  std::string error;
  if (!input_.Open(in_, &error)) return Fail(error);
  const bool prepared = out_ == kStdio ? output_.PrepareForStdout(&error)
                                       : output_.Prepare(out_, in_, options_.force, &error);
  if (!prepared) return Fail(error);
  morlix_BOOL compressed = 0;
  morlix_BOOL empty = 0;
  if (morlix_exploit_spatial_index(reader_.get(), 1) != 0 ||
      !input_.OpenReader(&reader_, &compressed, &error)) {
    return Fail(error.empty() ? reader_.error() : error);
  }
  std::string warning;
  if (reader_.TakeNewWarning(&warning) && !options_.quiet) {
    PrintError("extract", input_.display_name() + ": warning: " + warning);
  }
  if (morlix_inside_rectangle(reader_.get(), options_.min_x, options_.min_y, options_.max_x, options_.max_y,
                              &empty) != 0) {
    return Fail(input_.display_name() + ": " + reader_.error());
  }
  CheckEvlrs();
  if (!OpenWriter()) return false;
  if (!empty && !CopyInside()) return false;
  if (morlix_close_writer(writer_.get()) != 0) return Fail(OutName() + ": " + writer_.error());
  morlix_close_reader(reader_.get());
  if (evlrs_to_copy_ && !AppendEvlrs(layout_, input_.bytes(), output_.temporary_path(), &error)) {
    return Fail(OutName() + ": " + error);
  }
  if (!output_.Commit(&error)) return Fail(error);
  if (options_.verbose && !options_.quiet) {
    PrintError("extract", input_.display_name() + " -> " + OutName() + ": " + std::to_string(copied_) + " points");
  }
  return true;
}

// Takes "--bbox A B C D" out of |args| before the options are parsed, so
// that negative coordinates are not read as options.
bool TakeBox(std::vector<std::string>* args, std::vector<std::string>* values, std::string* error) {
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] == "--") return true;
    if ((*args)[i] != "--bbox") continue;
    if (args->size() - i < 5) {
      *error = "--bbox needs four numbers: MINX MINY MAXX MAXY";
      return false;
    }
    values->assign(args->begin() + static_cast<long>(i) + 1, args->begin() + static_cast<long>(i) + 5);
    args->erase(args->begin() + static_cast<long>(i), args->begin() + static_cast<long>(i) + 5);
    return true;
  }
  return true;
}

}  // namespace

int RunExtract(const std::vector<std::string>& arguments) {
  const std::vector<OptionSpec> specs = {
      {"help", 'h', false}, {"force", 'f', false}, {"quiet", 'q', false}, {"verbose", 'v', false}};
  std::vector<std::string> args = arguments;
  std::vector<std::string> values;
  ParsedArgs parsed;
  std::string error;
  if (!TakeBox(&args, &values, &error) || !ParseArgs(args, specs, &parsed, &error)) {
    return UsageError("extract", error);
  }
  if (parsed.Has("help")) {
    std::fputs(kExtractHelp, stdout);
    return kExitOk;
  }
  if (values.empty()) return UsageError("extract", "give the rectangle with --bbox MINX MINY MAXX MAXY");
  const std::vector<std::string>& rest = parsed.positionals;
  ExtractOptions options;
  double* targets[] = {&options.min_x, &options.min_y, &options.max_x, &options.max_y};
  for (size_t i = 0; i < 4; ++i) {
    if (!ParseCoordinate(values[i], targets[i])) {
      return UsageError("extract", "'" + values[i] + "' is not a coordinate");
    }
  }
  if (options.min_x >= options.max_x || options.min_y >= options.max_y) {
    return UsageError("extract", "the rectangle needs MINX < MAXX and MINY < MAXY");
  }
  if (rest.size() != 2) return UsageError("extract", "give one input and one output: IN OUT");
  if (rest[1] == kStdio && StdoutIsTerminal()) {
    return UsageError("extract", "refusing to write binary data to a terminal");
  }
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  options.verbose = parsed.Has("verbose");
  Extraction extraction(options, rest[0], rest[1]);
  return extraction.Run() ? kExitOk : kExitBadInput;
}

}  // namespace morlix_cli
