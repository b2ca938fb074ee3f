#include "convert.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli_common.h"
#include "evlr_copy.h"
#include "input_file.h"
#include "file_layout.h"
#include "morlix.h"
#include "salvage.h"
#include "waveform_copy.h"

namespace fs = std::filesystem;

namespace morlix_cli {
namespace {

struct ConvertOptions {
  bool force = false;
  bool quiet = false;
  bool verbose = false;        // one summary line per file
  bool remove_input = false;   // once the output is complete and read back
  bool keep_software = false;  // the input's generating software stays
  bool salvage = false;        // keep what can be read of a damaged input
  bool compatible = false;     // LAS 1.4 points written as LAS 1.2/1.3 points
  bool to_stdout = false;
  bool has_chunk_size = false;
  uint32_t chunk_size = 0;
  bool checksums = true;  // the chunks' checksum record after the chunk table
  uint32_t threads = 0;  // every core
  std::string output_file;  // for one input
  std::string output_dir;
};

struct Job {
  std::string input;
  std::string output;
  std::string refusal;  // why the input is not converted, found while planning
};

// One input converted into one output.
class Conversion {
 public:
  Conversion(const ConvertMode& mode, const ConvertOptions& options, Job job)
      : mode_(mode), options_(options), job_(std::move(job)) {}

  bool Run();

 private:
  bool Fail(const std::string& message);
  void Warn(const std::string& name, Handle* handle);
  std::string OutputName() const { return job_.output == kStdio ? "standard output" : job_.output; }
  // The writer's failure, naming the output and, for standard output, the
  // system's reason.
  std::string WriteFailure() const;
  bool OpenInput();
  void CheckEvlrs();
  bool OpenOutput();
  bool CopyPoints();
  bool CanCopyRecords() const;
  bool CopyRecords(int64_t total, Progress* progress);
  bool CopyEachPoint(int64_t total, Progress* progress);
  bool WritesCompatible() const;
  bool SetOutputPoint(const morlix_point_struct& point);
  bool SalvagePoints();
  bool Finish();
  bool AppendEvlrs();
  uint64_t OutputSize() const;
  void PrintSummary() const;
  bool RemoveInput();

  const ConvertMode& mode_;
  const ConvertOptions& options_;
  Job job_;
  Input input_;
  FileLayout layout_;
  bool evlrs_to_copy_ = false;
  WaveformCopy waveform_;
  bool stream_to_stdout_ = false;  // else through output_
  PendingOutput output_;
  std::unique_ptr<StdoutBuffer> stdout_buffer_;
  std::unique_ptr<std::ostream> stdout_stream_;
  // Declared after the streams they use, so they are closed first.
  Handle reader_;
  Handle writer_;
  int64_t points_written_ = 0;
  std::vector<morlix_U8> extra_bytes_;  // of a point whose extra bytes the output lays out otherwise
  int64_t points_lost_ = 0;  // by salvaging
  uint64_t input_size_ = 0;
  uint64_t output_size_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

bool Conversion::Fail(const std::string& message) { return PrintFailure(mode_.command, message); }

void Conversion::Warn(const std::string& name, Handle* handle) {
  std::string warning;
  if (handle->TakeNewWarning(&warning) && !options_.quiet) {
    PrintError(mode_.command, name + ": warning: " + warning);
  }
}

std::string Conversion::WriteFailure() const {
  if (stdout_buffer_ && stdout_buffer_->error() != 0) return StdoutFailure(stdout_buffer_->error());
  return OutputName() + ": " + writer_.error();
}

bool Conversion::Run() {
  if (!reader_.ok() || !writer_.ok()) return Fail("cannot create a library handle");
  std::string error;
  if (!input_.Open(job_.input, &error)) return Fail(error);
  if (!job_.refusal.empty()) return Fail(job_.refusal);
  const std::string unsupported = UnsupportedVersionReason(input_.bytes());
  if (!unsupported.empty()) return Fail(input_.display_name() + ": " + unsupported);
  if (job_.output != kStdio && !output_.Prepare(job_.output, job_.input, options_.force, &error)) {
    return Fail(error);
  }
  if (!OpenInput()) return false;
  if (job_.output == kStdio) {
    // Plain points stream out as they come; a compressed point block and
    // EVLRs need to go back to the start of the output, so those outputs
    // are put together in a temporary file first.
    stream_to_stdout_ = !mode_.compress && !evlrs_to_copy_ && waveform_.place == WaveformCopy::Place::kNone &&
                        !options_.salvage;
    if (!stream_to_stdout_ && !output_.PrepareForStdout(&error)) return Fail(error);
  }
  if (!OpenOutput() || !(options_.salvage ? SalvagePoints() : CopyPoints()) || !Finish()) return false;
  if (options_.verbose && !options_.quiet) PrintSummary();
  return points_lost_ == 0 && (!options_.remove_input || RemoveInput());
}

bool Conversion::OpenInput() {
  morlix_BOOL is_compressed = 0;
  std::string error;
  // A file whose LAS 1.4 points are stored in compatibility mode decompresses
  // to the LAS 1.4 file; compress keeps it as stored unless asked to write
  // that mode, which restores the points first and stores them again.
  if ((!mode_.compress || options_.compatible) && morlix_request_compatibility_mode(reader_.get(), 1) != 0) {
    return Fail(reader_.error());
  }
  if (morlix_set_threads(reader_.get(), options_.threads) != 0) return Fail(reader_.error());
  if (!input_.OpenReader(&reader_, &is_compressed, &error)) return Fail(error);
  Warn(input_.display_name(), &reader_);
  std::string ignored;
  if (!input_.ReadLayout(&layout_, &ignored)) return true;
  CheckEvlrs();
  std::string refusal;
  if (!PlanWaveformCopy(layout_, evlrs_to_copy_, WritesCompatible(), &waveform_, &refusal)) {
    return Fail(input_.display_name() + ": " + refusal);
  }
  return true;
}

void Conversion::CheckEvlrs() {
  // A record of chunk checksums alone is not copied: it belongs to the input's chunks.
  if (layout_.number_of_evlrs == 0 || (layout_.evlr_problem.empty() && !HasEvlrsToCopy(layout_))) return;
  if (WritesCompatible()) {
    if (!options_.quiet) {
      PrintError(mode_.command, input_.display_name() +
                                    ": warning: the EVLRs are not copied: compatibility mode has no place for them");
    }
    return;
  }
  std::string problem;
  evlrs_to_copy_ = EvlrsAreWhole(layout_, &problem);
  if (!evlrs_to_copy_ && !options_.quiet) {
    const std::string why = problem.empty() ? std::string() : " (" + problem + ")";
    PrintError(mode_.command, input_.display_name() + ": warning: the EVLRs are damaged and are not copied" + why);
  }
}

bool Conversion::OpenOutput() {
  morlix_header_struct* source = nullptr;
  morlix_get_header_pointer(reader_.get(), &source);
  morlix_header_struct header = *source;  // the writer copies what this points to
  // EVLRs follow the points, whose size changes: they are appended after
  // the point block once it is written, and the header is patched then.
  header.start_of_first_extended_variable_length_record = 0;
  header.number_of_extended_variable_length_records = 0;
  // So is the waveform record (planned in OpenInput).
  header.start_of_waveform_data_packet_record = 0;
  if (header.version_major == 1 && header.version_minor >= 4) {
    // Counts that disagreed in the input (the reader warned) agree in the
    // output, on the count the points were read by.
    const uint64_t count = static_cast<uint64_t>(DeclaredPointCount(header));
    header.extended_number_of_point_records = count;
    if (header.number_of_point_records != 0 && header.number_of_point_records != count) {
      header.number_of_point_records = count <= UINT32_MAX ? static_cast<uint32_t>(count) : 0;
    }
  }
  const std::string output_name = OutputName();
  if (morlix_set_header(writer_.get(), &header) != 0) {
    return Fail(input_.display_name() + ": " + writer_.error());
  }
  if (mode_.compress && options_.has_chunk_size && morlix_set_chunk_size(writer_.get(), options_.chunk_size) != 0) {
    return Fail(writer_.error());
  }
  if (morlix_set_threads(writer_.get(), options_.threads) != 0) return Fail(writer_.error());
  if (!options_.checksums && morlix_request_chunk_checksums(writer_.get(), 0) != 0) return Fail(writer_.error());
  if (options_.keep_software && morlix_preserve_generating_software(writer_.get(), 1) != 0) {
    return Fail(writer_.error());
  }
  if (options_.compatible && morlix_request_compatibility_mode(writer_.get(), 1) != 0) {
    return Fail(writer_.error());
  }
  morlix_I32 result = 0;
  if (stream_to_stdout_) {
    stdout_buffer_ = std::make_unique<StdoutBuffer>();
    stdout_stream_ = std::make_unique<std::ostream>(stdout_buffer_.get());
    result = morlix_open_writer_stream(writer_.get(), *stdout_stream_, mode_.compress ? 1 : 0, 0);
  } else {
    result = morlix_open_writer(writer_.get(), output_.temporary_path().c_str(), mode_.compress ? 1 : 0);
    output_.WriterOpened();
  }
  if (result != 0) return Fail(output_name + ": " + writer_.error());
  Warn(output_name, &writer_);
  return true;
}

// The output holds LAS 1.4 points in compatibility mode.
bool Conversion::WritesCompatible() const {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  return options_.compatible && header != nullptr && header->point_data_format >= 6;
}

// Compatibility mode keeps its attributes after a point's own extra bytes:
// either side may have more extra bytes than the other, and the output gets
// the own bytes (the writer fills its attributes itself).
bool Conversion::SetOutputPoint(const morlix_point_struct& point) {
  morlix_point_struct* target = nullptr;
  morlix_get_point_pointer(writer_.get(), &target);
  if (target == nullptr || target->extra_bytes == nullptr || point.num_extra_bytes == target->num_extra_bytes) {
    return morlix_set_point(writer_.get(), &point) == 0;
  }
  extra_bytes_.assign(static_cast<size_t>(target->num_extra_bytes), 0);
  if (point.extra_bytes != nullptr && point.num_extra_bytes > 0) {
    std::copy_n(point.extra_bytes, std::min(point.num_extra_bytes, target->num_extra_bytes), extra_bytes_.begin());
  }
  morlix_point_struct copy = point;
  copy.extra_bytes = extra_bytes_.data();
  copy.num_extra_bytes = target->num_extra_bytes;
  return morlix_set_point(writer_.get(), &copy) == 0;
}

// When both sides lay the points out alike, blocks of records move between
// reader and writer, and the points, bytes and failures are those of one
// point at a time (LAS 1.4 points too: a record holds every field of their
// core, which the reader makes it from and the writer takes it apart into).
bool Conversion::CanCopyRecords() const {
  morlix_header_struct* in = nullptr;
  morlix_header_struct* out = nullptr;
  morlix_point_struct* source = nullptr;
  morlix_point_struct* target = nullptr;
  morlix_get_header_pointer(reader_.get(), &in);
  morlix_get_header_pointer(writer_.get(), &out);
  morlix_get_point_pointer(reader_.get(), &source);
  morlix_get_point_pointer(writer_.get(), &target);
  if (in == nullptr || out == nullptr || source == nullptr || target == nullptr || WritesCompatible()) return false;
  return out->point_data_format == in->point_data_format &&
         out->point_data_record_length == in->point_data_record_length &&
         source->num_extra_bytes == target->num_extra_bytes &&
         (source->extra_bytes == nullptr) == (target->extra_bytes == nullptr);
}

bool Conversion::CopyRecords(int64_t total, Progress* progress) {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  const int64_t record = header->point_data_record_length;
  const int64_t block = std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(record, 1));
  std::vector<morlix_U8> records(static_cast<size_t>(block * record));
  int64_t done = 0;
  while (done < total) {
    const int64_t wanted = std::min(block, total - done);
    morlix_I64 read = 0;
    const bool read_ok = morlix_read_point_records(reader_.get(), wanted, records.data(),
                                                   static_cast<morlix_I64>(records.size()), 0, &read) == 0;
    morlix_I64 written = 0;
    // The points read before a failure are written first, as one at a time.
    if (read > 0 && morlix_write_point_records(writer_.get(), read, records.data(),
                                               static_cast<morlix_I64>(records.size()), 0, &written) != 0) {
      progress->Finish();
      return Fail(WriteFailure());
    }
    done += read;
    progress->Update(done);
    // Fewer points than the header counts: reading the next one fails.
    if (!read_ok || (read < wanted && morlix_read_point(reader_.get()) != 0)) {
      progress->Finish();
      return Fail(input_.display_name() + ": " + DescribeReadFailure(reader_.ReadFailure(), layout_, total));
    }
  }
  return true;
}

bool Conversion::CopyEachPoint(int64_t total, Progress* progress) {
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(reader_.get(), &point);
  for (int64_t i = 0; i < total; ++i) {
    if (morlix_read_point(reader_.get()) != 0) {
      progress->Finish();
      return Fail(input_.display_name() + ": " + DescribeReadFailure(reader_.ReadFailure(), layout_, total));
    }
    if (!SetOutputPoint(*point)) {
      progress->Finish();
      return Fail(input_.display_name() + ": " + writer_.error());
    }
    if (morlix_write_point(writer_.get()) != 0) {
      progress->Finish();
      return Fail(WriteFailure());
    }
    progress->Update(i + 1);
  }
  return true;
}

bool Conversion::CopyPoints() {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  const int64_t total = DeclaredPointCount(*header);
  Progress progress(std::string(mode_.command) + " " + BaseName(input_.display_name()), total, !options_.quiet);
  if (!(CanCopyRecords() ? CopyRecords(total, &progress) : CopyEachPoint(total, &progress))) return false;
  progress.Finish();
  points_written_ = total;
  Warn(input_.display_name(), &reader_);
  return true;
}

bool Conversion::SalvagePoints() {
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  const int64_t total = DeclaredPointCount(*header);
  SalvageReport report;
  if (!morlix_cli::SalvagePoints(&reader_, &writer_, layout_, total, &report)) return Fail(WriteFailure());
  points_written_ = report.kept;
  points_lost_ = report.lost;
  for (const std::string& loss : report.losses) PrintError(mode_.command, input_.display_name() + ": " + loss);
  if (report.lost > 0) {
    PrintError(mode_.command, input_.display_name() + ": salvaged " + std::to_string(report.kept) + " of " +
                                  std::to_string(total) + " points into " + OutputName() + "; " +
                                  std::to_string(report.lost) + " lost");
  }
  return true;
}

uint64_t Conversion::OutputSize() const {
  if (stdout_buffer_) return stdout_buffer_->bytes_written();
  std::error_code code;
  const uintmax_t size = fs::file_size(output_.temporary_path(), code);
  return code ? 0 : static_cast<uint64_t>(size);
}

void Conversion::PrintSummary() const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const uint64_t in = input_size_;
  const uint64_t out = output_size_;
  char text[200];
  std::snprintf(text, sizeof(text), "%lld points, %llu -> %llu bytes (%.2f:1), %.2f s, %.2f M points/s",
                static_cast<long long>(points_written_), static_cast<unsigned long long>(in),
                static_cast<unsigned long long>(out), out ? static_cast<double>(in) / static_cast<double>(out) : 0.0,
                seconds, seconds > 0 ? static_cast<double>(points_written_) / seconds / 1e6 : 0.0);
  std::fprintf(stderr, "morlix %s: %s -> %s: %s\n", mode_.command, input_.display_name().c_str(), OutputName().c_str(),
               text);
}

// The input goes only once its output reads back whole.
bool Conversion::RemoveInput() {
  Handle check;
  morlix_BOOL is_compressed = 0;
  morlix_I64 count = -1;
  bool whole = check.ok() && morlix_set_threads(check.get(), options_.threads) == 0 &&
               morlix_open_reader(check.get(), job_.output.c_str(), &is_compressed) == 0;
  for (int64_t i = 0; whole && i < points_written_; ++i) whole = morlix_read_point(check.get()) == 0;
  if (whole) whole = morlix_get_point_count(check.get(), &count) == 0 && count == points_written_;
  if (!whole) {
    return Fail(job_.output + ": does not read back as written (" + check.error() + "); keeping " + job_.input);
  }
  morlix_close_reader(check.get());
  if (std::remove(job_.input.c_str()) != 0) {
    return Fail("cannot remove " + job_.input + ": " + std::strerror(errno));
  }
  return true;
}

bool Conversion::Finish() {
  if (morlix_close_writer(writer_.get()) != 0) return Fail(WriteFailure());
  Warn(OutputName(), &writer_);
  input_size_ = input_.bytes()->size();
  if (morlix_close_reader(reader_.get()) != 0) {
    return Fail(input_.display_name() + ": " + reader_.error());
  }
  if (stdout_buffer_) {
    stdout_stream_->flush();
    if (!stdout_buffer_->Flush()) return Fail(StdoutFailure(stdout_buffer_->error()));
    output_size_ = OutputSize();
    return true;
  }
  std::string error;
  if (!AppendWaveformRecord(waveform_, input_.bytes(), output_.temporary_path(), &error)) {
    return Fail(OutputName() + ": " + error);
  }
  if (evlrs_to_copy_ && !AppendEvlrs()) return false;
  output_size_ = OutputSize();
  if (!output_.Commit(&error)) return Fail(error);
  return true;
}

bool Conversion::AppendEvlrs() {
  std::string error;
  uint64_t start = 0;
  if (!morlix_cli::AppendEvlrs(layout_, input_.bytes(), output_.temporary_path(), &start, &error) ||
      !PointAtWaveformEvlr(waveform_, start, output_.temporary_path(), &error)) {
    return Fail(OutputName() + ": " + error);
  }
  return true;
}

// Options of both commands; the last ones belong to one command only.
std::vector<OptionSpec> ConvertSpecs(bool compress) {
  std::vector<OptionSpec> specs = {
      {"help", 'h', false},        {"force", 'f', false},   {"quiet", 'q', false},
      {"verbose", 'v', false},     {"stdout", 'c', false},  {"keep", 'k', false},
      {"rm", 0, false},            {"output", 'o', true},   {"output-dir", 0, true},
      {"keep-software", 0, false}, {"compatible", 0, false}, ThreadsOption(),
  };
  if (compress) {
    specs.push_back({"chunk-size", 0, true});
    specs.push_back({"no-checksum", 0, false});
  } else {
    specs.push_back({"salvage", 0, false});
  }
  return specs;
}

bool ParseChunkSize(const std::string& text, uint32_t* chunk_size) {
  if (text == "variable") {
    *chunk_size = kVariableChunkSize;
    return true;
  }
  uint64_t value = 0;
  if (!ParseUnsigned(text, 1, 0xFFFFFFFFull, &value)) return false;
  *chunk_size = static_cast<uint32_t>(value);
  return true;
}

// The output for |input| by default: beside it, or in the output directory.
std::string DefaultOutput(const ConvertMode& mode, const ConvertOptions& options, const std::string& input) {
  const std::string swapped = SwapExtension(input, mode.input_extension, mode.output_extension);
  if (options.output_dir.empty()) return swapped;
  return (fs::path(options.output_dir) / fs::path(swapped).filename()).string();
}

// An input whose output name comes from its own must carry the input
// extension: "t.las" is not decompressed into "t.las.las".
std::string SuffixRefusal(const ConvertMode& mode, const std::string& input) {
  if (input == kStdio || HasExtension(input, mode.input_extension)) return std::string();
  std::error_code code;
  if (fs::is_directory(input, code)) return std::string();  // reported as such when opened
  const std::string anyway = "; name the output with -o FILE to " + std::string(mode.command) + " it anyway";
  if (HasExtension(input, mode.output_extension)) {
    return input + ": already has the extension " + mode.output_extension + anyway;
  }
  return input + ": does not end in " + mode.input_extension + anyway;
}

// Turns the positionals into jobs. IN OUT is one job unless OUT looks like
// another input; -o FILE and -c take one input; every other form takes all
// positionals as inputs.
int PlanJobs(const ConvertMode& mode, const ConvertOptions& options, const std::vector<std::string>& names,
             std::vector<Job>* jobs) {
  // As gzip: no file name reads standard input, unless a terminal is all
  // that is there to read.
  if (names.empty() && StdinIsTerminal()) return UsageError(mode.command, "no input file given");
  if (names.empty()) return PlanJobs(mode, options, {kStdio}, jobs);
  const bool named_output = !options.output_file.empty() || options.to_stdout;
  if (named_output && names.size() != 1) {
    return UsageError(mode.command, std::string(options.to_stdout ? "--stdout" : "-o FILE") +
                                        " takes one input; use --output-dir DIR for several");
  }
  const bool in_out = !named_output && options.output_dir.empty() && names.size() == 2 &&
                      !HasExtension(names[1], mode.input_extension);
  if (named_output) {
    jobs->push_back({names[0], options.to_stdout ? kStdio : options.output_file, ""});
  } else if (in_out) {
    jobs->push_back({names[0], names[1], ""});
  } else {
    for (const std::string& name : names) {
      if (name == kStdio && (names.size() > 1 || !options.output_dir.empty())) {
        return UsageError(mode.command, "standard input can only be converted alone and without --output-dir");
      }
      if (names.size() > 1 && HasExtension(name, mode.output_extension)) {
        return UsageError(mode.command, "'" + name + "' looks like an output: name one output with -o FILE, " +
                                            "or put the outputs of several inputs into --output-dir DIR");
      }
      jobs->push_back({name, name == kStdio ? kStdio : DefaultOutput(mode, options, name), SuffixRefusal(mode, name)});
    }
  }
  std::map<std::string, std::string> seen;
  for (const Job& job : *jobs) {
    if (options.remove_input && job.input == kStdio) {
      return UsageError(mode.command, "--rm removes input files, not standard input");
    }
    if (job.output == kStdio) {
      if (StdoutIsTerminal() && !options.force) {
        return UsageError(mode.command, std::string(kTerminalRefusal) + " (use --force to write it anyway)");
      }
      if (options.remove_input) return UsageError(mode.command, "--rm needs an output file, not standard output");
      continue;
    }
    // Spellings of one output ("x.las", "./x.las", a path through a link)
    // agree as canonical absolute paths; made canonical as they are, the
    // name of a file not yet written may stay relative while another
    // spelling of it comes out absolute.
    std::error_code code;
    std::string key = fs::weakly_canonical(fs::absolute(job.output, code), code).string();
    if (code) key = job.output;
    auto [where, fresh] = seen.emplace(key, job.input);
    if (!fresh) {
      return UsageError(mode.command, "inputs '" + where->second + "' and '" + job.input +
                                          "' would both be written to '" + job.output + "'");
    }
  }
  return kExitOk;
}

// -o names a file, or (as it always did) an existing directory.
int TakeOutputOptions(const ConvertMode& mode, const ParsedArgs& parsed, ConvertOptions* options) {
  std::error_code code;
  if (parsed.Has("output")) {
    const std::string output = parsed.Value("output");
    if (output.empty()) return UsageError(mode.command, "option '-o' needs a file name");
    if (fs::is_directory(output, code) || output.back() == '/') {
      options->output_dir = output;
    } else {
      options->output_file = output;
    }
  }
  if (parsed.Has("output-dir")) {
    if (!options->output_dir.empty() || !options->output_file.empty()) {
      return UsageError(mode.command, "give either -o or --output-dir");
    }
    options->output_dir = parsed.Value("output-dir");
    if (options->output_dir.empty()) return UsageError(mode.command, "option '--output-dir' needs a directory");
  }
  options->to_stdout = parsed.Has("stdout");
  if (options->to_stdout && (!options->output_dir.empty() || !options->output_file.empty())) {
    return UsageError(mode.command, "--stdout writes standard output: give no -o or --output-dir with it");
  }
  if (!options->output_dir.empty() && !fs::is_directory(options->output_dir, code)) {
    PrintError(mode.command, "output directory '" + options->output_dir + "' does not exist");
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace

bool ConvertShortOptionTakesValue(char letter) {
  for (const bool compress : {true, false}) {
    for (const OptionSpec& option : ConvertSpecs(compress)) {
      if (option.short_name != 0 && option.short_name == letter && option.takes_value) return true;
    }
  }
  return false;
}

int RunConvert(const ConvertMode& mode, const std::vector<std::string>& args) {
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, ConvertSpecs(mode.compress), &parsed, &error)) return UsageError(mode.command, error);
  if (parsed.Has("help")) {
    std::fputs(mode.help, stdout);
    return kExitOk;
  }
  ConvertOptions options;
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  options.verbose = parsed.Has("verbose");
  options.remove_input = parsed.Has("rm");
  options.keep_software = parsed.Has("keep-software");
  options.salvage = parsed.Has("salvage");
  options.compatible = parsed.Has("compatible");
  options.checksums = !parsed.Has("no-checksum");
  if (options.compatible && options.salvage) {
    return UsageError(mode.command, "--compatible cannot be used with --salvage, which copies points as records");
  }
  if (options.remove_input && parsed.Has("keep")) return UsageError(mode.command, "give either --keep or --rm");
  if (options.remove_input && options.salvage) {
    return UsageError(mode.command, "--rm cannot be used with --salvage: the input is all there is of the lost points");
  }
  if (!TakeThreads(parsed, &options.threads, &error)) return UsageError(mode.command, error);
  if (parsed.Has("chunk-size")) {
    options.has_chunk_size = true;
    if (!ParseChunkSize(parsed.Value("chunk-size"), &options.chunk_size)) {
      return UsageError(mode.command,
                        "chunk size must be a number from 1 to 4294967295 "
                        "or 'variable', not '" +
                            parsed.Value("chunk-size") + "'");
    }
  }
  const int outputs = TakeOutputOptions(mode, parsed, &options);
  if (outputs != kExitOk) return outputs;
  std::vector<Job> jobs;
  const int planned = PlanJobs(mode, options, parsed.positionals, &jobs);
  if (planned != kExitOk) return planned;
  int status = kExitOk;
  for (Job& job : jobs) {
    Conversion conversion(mode, options, std::move(job));
    if (!conversion.Run()) status = kExitBadInput;
  }
  return status;
}

}  // namespace morlix_cli
