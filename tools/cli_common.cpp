#include "cli_common.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "signal_cleanup.h"

namespace fs = std::filesystem;

namespace morlix_cli {

void PrintError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "morlix %s: %s\n", command.c_str(), message.c_str());
}

int UsageError(const std::string& command, const std::string& message) {
  PrintError(command, message);
  std::fprintf(stderr, "Try 'morlix %s --help'.\n", command.c_str());
  return kExitUsage;
}

std::string ParsedArgs::Value(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& known : specs) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& known : specs) {
    if (known.short_name != 0 && known.short_name == name) return &known;
  }
  return nullptr;
}

// Stores |value| under |known|'s name, taking it from the next argument
// when the option needs one and none came inline.
bool StoreOption(const OptionSpec& known, const std::string& shown, const std::vector<std::string>& args,
                 bool has_inline_value, std::string value, size_t* i, ParsedArgs* parsed, std::string* error) {
  if (!known.takes_value) {
    if (has_inline_value) {
      *error = "option '--" + known.name + "' takes no value";
      return false;
    }
    parsed->options[known.name] = "";
    return true;
  }
  if (!has_inline_value) {
    if (*i + 1 >= args.size()) {
      *error = "option '" + shown + "' needs a value";
      return false;
    }
    value = args[++*i];
  }
  parsed->options[known.name] = value;
  return true;
}

// "-qf" is "-q -f"; a short option that takes a value takes the rest of
// the argument ("-T4") or, when nothing is left, the next argument.
bool ParseShortGroup(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, size_t* i,
                     ParsedArgs* parsed, std::string* error) {
  const std::string& arg = args[*i];
  for (size_t at = 1; at < arg.size(); ++at) {
    const std::string shown = std::string("-") + arg[at];
    const OptionSpec* known = FindShort(specs, arg[at]);
    if (known == nullptr) {
      *error = "unknown option '" + shown + "'" + (arg.size() > 2 ? " in '" + arg + "'" : std::string());
      return false;
    }
    if (known->takes_value && at + 1 < arg.size()) {
      parsed->options[known->name] = arg.substr(at + 1);
      return true;
    }
    if (!StoreOption(*known, shown, args, false, std::string(), i, parsed, error)) return false;
  }
  return true;
}

}  // namespace

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedArgs* parsed,
               std::string* error) {
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg == kStdio || arg.empty() || arg[0] != '-') {
      parsed->positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) {
      if (!ParseShortGroup(args, specs, &i, parsed, error)) return false;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* known = FindLong(specs, name);
    if (known == nullptr) {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    const bool has_inline_value = equals != std::string::npos;
    const std::string value = has_inline_value ? arg.substr(equals + 1) : std::string();
    if (!StoreOption(*known, arg, args, has_inline_value, value, &i, parsed, error)) return false;
  }
  return true;
}

bool ParseUnsigned(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  if (result < minimum || result > maximum) return false;
  *value = result;
  return true;
}

Handle::Handle() {
  if (morlix_create(&pointer_) != 0) pointer_ = nullptr;
}

Handle::~Handle() {
  if (pointer_ == nullptr) return;
  // Both fail harmlessly when nothing is open.
  morlix_close_reader(pointer_);
  morlix_close_writer(pointer_);
  morlix_destroy(pointer_);
}

std::string Handle::error() const {
  morlix_CHAR* text = nullptr;
  if (pointer_ == nullptr) return "cannot create a library handle";
  if (morlix_get_error(pointer_, &text) != 0 || text == nullptr || text[0] == '\0') {
    return "unknown failure in the library";
  }
  return text;
}

bool Handle::TakeNewWarning(std::string* warning) {
  morlix_CHAR* text = nullptr;
  if (pointer_ == nullptr || morlix_get_warning(pointer_, &text) != 0 || text == nullptr) {
    return false;
  }
  std::string current = text;
  while (!current.empty() && (current.back() == '\n' || current.back() == '\r')) {
    current.pop_back();
  }
  if (current.empty() || current == last_warning_) return false;
  last_warning_ = current;
  *warning = current;
  return true;
}

int64_t DeclaredPointCount(const morlix_header_struct& header) {
  const bool las14 = header.version_major == 1 && header.version_minor >= 4;
  if (!las14 || header.extended_number_of_point_records == 0) return header.number_of_point_records;
  // Counts beyond the I64 range cannot be real; clamp instead of wrapping.
  if (header.extended_number_of_point_records > static_cast<uint64_t>(INT64_MAX)) {
    return INT64_MAX;
  }
  return static_cast<int64_t>(header.extended_number_of_point_records);
}

std::string FixedText(const char* field, size_t width) {
  size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return std::string(field, length);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

Progress::Progress(std::string label, int64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled && total > 0 && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Draw(int64_t done, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(250)) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::fprintf(stderr, "\r%s: %5.1f%%  %.2f M points/s \033[K", label_.c_str(), percent, rate / 1e6);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Clear() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

void Progress::Finish() {
  Clear();
  enabled_ = false;
}

StdoutBuffer::StdoutBuffer() : buffer_(1 << 18) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

StdoutBuffer::~StdoutBuffer() { Flush(); }

bool StdoutBuffer::WriteAll(const char* data, size_t count) {
  while (count > 0 && !failed_) {
    const ssize_t put = write(STDOUT_FILENO, data, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      error_ = errno;
      break;
    }
    data += put;
    count -= static_cast<size_t>(put);
    written_ += static_cast<uint64_t>(put);
  }
  return !failed_;
}

bool StdoutBuffer::Flush() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  WriteAll(pbase(), pending);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return !failed_;
}

StdoutBuffer::int_type StdoutBuffer::overflow(int_type ch) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize StdoutBuffer::xsputn(const char* data, std::streamsize count) {
  const std::streamsize room = epptr() - pptr();
  if (count <= room) {
    std::memcpy(pptr(), data, static_cast<size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!Flush() || !WriteAll(data, static_cast<size_t>(count))) return 0;
  return count;
}

int StdoutBuffer::sync() { return Flush() ? 0 : -1; }

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HasExtension(const std::string& path, const std::string& extension) {
  if (path.size() <= extension.size()) return false;
  const size_t start = path.size() - extension.size();
  for (size_t i = 0; i < extension.size(); ++i) {
    if (Lower(path[start + i]) != Lower(extension[i])) return false;
  }
  return true;
}

std::string SwapExtension(const std::string& path, const std::string& from, const std::string& to) {
  if (HasExtension(path, from)) return path.substr(0, path.size() - from.size()) + to;
  return path + to;
}

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

std::string StdoutFailure(int error_number) {
  const std::string message = "cannot write to standard output";
  return error_number == 0 ? message : message + ": " + std::strerror(error_number);
}

PendingOutput::~PendingOutput() {
  if (!temporary_.empty() && !committed_) std::remove(temporary_.c_str());
  Settle();
}

void PendingOutput::Settle() {
  ForgetTemporary(guard_slot_);
  guard_slot_ = -1;
}

bool PendingOutput::CreateTemporary(const std::string& pattern, std::string* error) {
  std::string name = pattern;
  // A signal between creating the file and guarding it would leave it behind.
  SignalBlock block;
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create '" + pattern + "': " + std::strerror(errno);
    return false;
  }
  close(fd);
  temporary_ = name;
  guard_slot_ = GuardTemporary(name);
  return true;
}

bool PendingOutput::Prepare(const std::string& path, const std::string& input, bool force, std::string* error) {
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) {
      *error = "output '" + path + "' is a directory";
      return false;
    }
    if (input != kStdio && fs::equivalent(path, input, code)) {
      *error = "output '" + path + "' is the input file";
      return false;
    }
    if (!force) {
      *error = "output '" + path + "' already exists (use --force to overwrite it)";
      return false;
    }
  }
  path_ = path;
  force_ = force;
  // Beside the output, so that the final rename stays on one file system.
  return CreateTemporary(path + ".morlix-XXXXXX", error);
}

bool PendingOutput::PrepareForStdout(std::string* error) {
  std::error_code code;
  fs::path directory = fs::temp_directory_path(code);
  if (code) directory = "/tmp";
  return CreateTemporary((directory / "morlix-stdout-XXXXXX").string(), error);
}

bool PendingOutput::CopyToStdout(std::string* error) {
  FILE* in = std::fopen(temporary_.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot read '" + temporary_ + "': " + std::strerror(errno);
    return false;
  }
  StdoutBuffer out;
  std::vector<char> block(1 << 16);
  size_t got = 0;
  bool written = true;
  while (written && (got = std::fread(block.data(), 1, block.size(), in)) > 0) {
    written = out.sputn(block.data(), static_cast<std::streamsize>(got)) == static_cast<std::streamsize>(got);
  }
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (!written || !out.Flush()) {
    *error = StdoutFailure(out.error());
    return false;
  }
  if (read_failed) {
    *error = "cannot read '" + temporary_ + "'";
    return false;
  }
  return true;
}

bool PendingOutput::MoveIntoPlace(std::string* error) {
  const std::string exists = "output '" + path_ + "' already exists (use --force to overwrite it)";
  if (force_) {
    if (std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
  } else {
    // Testing for the output and renaming onto it would be two steps, and
    // another process could create the output between them.
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) return true;
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
#else
    const bool unsupported = true;
#endif
    if (!unsupported && errno == EEXIST) {
      *error = exists;
      return false;
    }
    // A file system that cannot rename without replacing may still link,
    // which never replaces either.
    if (unsupported && link(temporary_.c_str(), path_.c_str()) == 0) {
      std::remove(temporary_.c_str());
      return true;
    }
    if (errno == EEXIST) {
      *error = exists;
      return false;
    }
  }
  *error = "cannot rename '" + temporary_ + "' to '" + path_ + "': " + std::strerror(errno);
  return false;
}

bool PendingOutput::Commit(std::string* error) {
  if (path_.empty()) {
    if (!CopyToStdout(error)) return false;
    std::remove(temporary_.c_str());
    committed_ = true;
    Settle();
    return true;
  }
  // mkstemp makes the file private; give it the permissions of a new file.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(temporary_.c_str(), 0666 & ~mask);
  if (!MoveIntoPlace(error)) return false;
  committed_ = true;
  Settle();
  return true;
}

}  // namespace morlix_cli
