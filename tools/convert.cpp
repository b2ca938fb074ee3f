#include "convert.h"

#include <algorithm>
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
#include "input_file.h"
#include "file_layout.h"
#include "morlix.h"

namespace fs = std::filesystem;

namespace morlix_cli {
namespace {

struct ConvertOptions {
  bool force = false;
  bool quiet = false;
  bool has_chunk_size = false;
  uint32_t chunk_size = 0;
  std::string output_dir;
};

struct Job {
  std::string input;
  std::string output;
};

// Byte offsets of the LAS 1.4 EVLR fields in the header.
constexpr uint64_t kEvlrStartOffset = 235;
constexpr uint64_t kEvlrCountOffset = 243;
constexpr uint64_t kEvlrHeaderSize = 60;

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
  bool CheckPointCount();
  void CheckEvlrs();
  bool OpenOutput();
  bool CopyPoints();
  bool Finish();
  bool AppendEvlrs();

  const ConvertMode& mode_;
  const ConvertOptions& options_;
  Job job_;
  Input input_;
  FileLayout layout_;
  bool evlrs_to_copy_ = false;
  bool stream_to_stdout_ = false;  // else through output_
  PendingOutput output_;
  std::unique_ptr<StdoutBuffer> stdout_buffer_;
  std::unique_ptr<std::ostream> stdout_stream_;
  // Declared after the streams they use, so they are closed first.
  Handle reader_;
  Handle writer_;
};

bool Conversion::Fail(const std::string& message) {
  PrintError(mode_.command, message);
  return false;
}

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
  if (job_.output != kStdio && !output_.Prepare(job_.output, job_.input, options_.force, &error)) {
    return Fail(error);
  }
  if (!OpenInput()) return false;
  if (job_.output == kStdio) {
    // Plain points stream out as they come; a compressed point block and
    // EVLRs need to go back to the start of the output, so those outputs
    // are put together in a temporary file first.
    stream_to_stdout_ = !mode_.compress && !evlrs_to_copy_;
    if (!stream_to_stdout_ && !output_.PrepareForStdout(&error)) return Fail(error);
  }
  return OpenOutput() && CopyPoints() && Finish();
}

bool Conversion::OpenInput() {
  morlix_BOOL is_compressed = 0;
  std::string error;
  if (!input_.OpenReader(&reader_, &is_compressed, &error)) return Fail(error);
  Warn(input_.display_name(), &reader_);
  std::string ignored;
  if (!ReadFileLayout(input_.bytes(), &layout_, &ignored)) return true;
  if (!CheckPointCount()) return false;
  CheckEvlrs();
  return true;
}

// The reader stops at the header's count: a count below what the chunks
// hold would drop the remaining points without a word.
bool Conversion::CheckPointCount() {
  if (!layout_.compression || !IsChunked(layout_.compression->compressor) || !layout_.chunk_table ||
      !layout_.chunk_table->head_read || layout_.chunk_table->chunk_count == 0) {
    return true;
  }
  const ChunkTableHead& table = *layout_.chunk_table;
  const uint64_t chunks = table.chunk_count;
  // A damaged table may list any number; each chunk starts with a raw point.
  const uint64_t first_chunk = layout_.offset_to_point_data + 8ull;
  const uint64_t chunk_bytes = static_cast<uint64_t>(table.position) - first_chunk;
  if (layout_.point_record_length == 0 || chunks > chunk_bytes / layout_.point_record_length) return true;
  const uint32_t size = layout_.compression->chunk_size;
  const bool variable = size == kVariableChunkSize || size == 0;
  // Every chunk holds a point; all but the last of fixed size are full.
  const uint64_t least = variable ? chunks : (chunks - 1) * size + 1;
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  const int64_t total = DeclaredPointCount(*header);
  if (total >= 0 && static_cast<uint64_t>(total) >= least) return true;
  return Fail(input_.display_name() + ": the header counts " + std::to_string(total) + " points, but the " +
              std::to_string(chunks) + " chunks of the chunk table hold at least " + std::to_string(least) +
              ": the points beyond the count would be lost");
}

void Conversion::CheckEvlrs() {
  if (layout_.number_of_evlrs == 0) return;
  if (!layout_.evlrs.empty()) {
    const RawRecord& last = layout_.evlrs.back();
    evlrs_to_copy_ = layout_.evlrs.size() == layout_.number_of_evlrs &&
                     last.offset + kEvlrHeaderSize + last.length <= layout_.file_size;
  }
  if (!evlrs_to_copy_ && !options_.quiet) {
    const std::string why = layout_.evlr_problem.empty() ? std::string() : " (" + layout_.evlr_problem + ")";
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
  morlix_I32 result = 0;
  if (stream_to_stdout_) {
    stdout_buffer_ = std::make_unique<StdoutBuffer>();
    stdout_stream_ = std::make_unique<std::ostream>(stdout_buffer_.get());
    result = morlix_open_writer_stream(writer_.get(), *stdout_stream_, mode_.compress ? 1 : 0, 0);
  } else {
    result = morlix_open_writer(writer_.get(), output_.temporary_path().c_str(), mode_.compress ? 1 : 0);
  }
  if (result != 0) return Fail(output_name + ": " + writer_.error());
  Warn(output_name, &writer_);
  return true;
}

bool Conversion::CopyPoints() {
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(reader_.get(), &header);
  morlix_get_point_pointer(reader_.get(), &point);
  const int64_t total = DeclaredPointCount(*header);
  Progress progress(std::string(mode_.command) + " " + BaseName(input_.display_name()), total, !options_.quiet);
  for (int64_t i = 0; i < total; ++i) {
    if (morlix_read_point(reader_.get()) != 0) {
      progress.Finish();
      return Fail(input_.display_name() + ": " + reader_.error());
    }
    if (morlix_set_point(writer_.get(), point) != 0) {
      progress.Finish();
      return Fail(input_.display_name() + ": " + writer_.error());
    }
    if (morlix_write_point(writer_.get()) != 0) {
      progress.Finish();
      return Fail(WriteFailure());
    }
    progress.Update(i + 1);
  }
  progress.Finish();
  Warn(input_.display_name(), &reader_);
  return true;
}

bool Conversion::Finish() {
  if (morlix_close_writer(writer_.get()) != 0) return Fail(WriteFailure());
  Warn(OutputName(), &writer_);
  if (morlix_close_reader(reader_.get()) != 0) {
    return Fail(input_.display_name() + ": " + reader_.error());
  }
  if (stdout_buffer_) {
    stdout_stream_->flush();
    if (!stdout_buffer_->Flush()) return Fail(StdoutFailure(stdout_buffer_->error()));
    return true;
  }
  if (evlrs_to_copy_ && !AppendEvlrs()) return false;
  std::string error;
  if (!output_.Commit(&error)) return Fail(error);
  return true;
}

bool Conversion::AppendEvlrs() {
  const RawRecord& last = layout_.evlrs.back();
  const uint64_t begin = layout_.start_of_first_evlr;
  const uint64_t end = last.offset + kEvlrHeaderSize + last.length;
  std::fstream out(output_.temporary_path(), std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
  const std::string output_name = OutputName();
  if (!out) return Fail(output_name + ": cannot append the EVLRs: " + std::strerror(errno));
  const uint64_t start = static_cast<uint64_t>(static_cast<std::streamoff>(out.tellp()));
  std::vector<char> block(1 << 16);
  for (uint64_t at = begin; out && at < end;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(block.size(), end - at));
    if (!input_.bytes()->Read(at, block.data(), count)) {
      return Fail(input_.display_name() + ": cannot read the EVLRs");
    }
    out.write(block.data(), static_cast<std::streamsize>(count));
    at += count;
  }
  unsigned char field[12];
  for (int i = 0; i < 8; ++i) field[i] = static_cast<unsigned char>(start >> (8 * i));
  const uint32_t count = static_cast<uint32_t>(layout_.evlrs.size());
  for (int i = 0; i < 4; ++i) field[8 + i] = static_cast<unsigned char>(count >> (8 * i));
  out.seekp(static_cast<std::streamoff>(kEvlrStartOffset));
  out.write(reinterpret_cast<const char*>(field), 8);
  out.seekp(static_cast<std::streamoff>(kEvlrCountOffset));
  out.write(reinterpret_cast<const char*>(field + 8), 4);
  out.flush();
  if (!out) return Fail(output_name + ": cannot append the EVLRs: " + std::strerror(errno));
  return true;
}

const std::vector<OptionSpec> kConvertSpecs = {
    {"help", 'h', false},      {"force", 'f', false},   {"quiet", 'q', false},
    {"output-dir", 'o', true}, {"chunk-size", 0, true},
};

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

// Turns the positionals into jobs. IN OUT is one job unless OUT looks like
// another input; every other form takes all positionals as inputs.
int PlanJobs(const ConvertMode& mode, const ConvertOptions& options, const std::vector<std::string>& names,
             std::vector<Job>* jobs) {
  if (names.empty()) return UsageError(mode.command, "no input file given");
  const bool in_out = options.output_dir.empty() && names.size() == 2 && !HasExtension(names[1], mode.input_extension);
  if (in_out) {
    jobs->push_back({names[0], names[1]});
  } else {
    for (const std::string& name : names) {
      if (name == kStdio && (names.size() > 1 || !options.output_dir.empty())) {
        return UsageError(mode.command, "standard input can only be converted alone and without -o");
      }
      jobs->push_back({name, name == kStdio ? kStdio : DefaultOutput(mode, options, name)});
    }
  }
  std::map<std::string, std::string> seen;
  for (const Job& job : *jobs) {
    if (job.output == kStdio) {
      if (StdoutIsTerminal()) {
        return UsageError(mode.command, "refusing to write binary data to a terminal");
      }
      continue;
    }
    std::error_code code;
    std::string key = fs::weakly_canonical(job.output, code).string();
    if (code) key = job.output;
    auto [where, fresh] = seen.emplace(key, job.input);
    if (!fresh) {
      return UsageError(mode.command, "inputs '" + where->second + "' and '" + job.input +
                                          "' would both be written to '" + job.output + "'");
    }
  }
  return kExitOk;
}

}  // namespace

int RunConvert(const ConvertMode& mode, const std::vector<std::string>& args) {
  std::vector<OptionSpec> specs = kConvertSpecs;
  if (!mode.compress) specs.pop_back();  // chunks exist only when compressing
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, specs, &parsed, &error)) return UsageError(mode.command, error);
  if (parsed.Has("help")) {
    std::fputs(mode.help, stdout);
    return kExitOk;
  }
  ConvertOptions options;
  options.force = parsed.Has("force");
  options.quiet = parsed.Has("quiet");
  options.output_dir = parsed.Value("output-dir");
  if (parsed.Has("output-dir") && options.output_dir.empty()) {
    return UsageError(mode.command, "option '--output-dir' needs a directory");
  }
  if (parsed.Has("chunk-size")) {
    options.has_chunk_size = true;
    if (!ParseChunkSize(parsed.Value("chunk-size"), &options.chunk_size)) {
      return UsageError(mode.command,
                        "chunk size must be a number from 1 to 4294967295 "
                        "or 'variable', not '" +
                            parsed.Value("chunk-size") + "'");
    }
  }
  std::error_code code;
  if (!options.output_dir.empty() && !fs::is_directory(options.output_dir, code)) {
    PrintError(mode.command, "output directory '" + options.output_dir + "' does not exist");
    return kExitBadInput;
  }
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
