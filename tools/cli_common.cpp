/*
 * Turns a subcommand's arguments into options and positionals, and wraps the library handle,
 * alongside small helpers for messages, header fields, terminals and file names. ParseArgs walks
 * the arguments with one index, which it shares with ParseShortGroup and StoreOption so that an
 * option can consume the argument after it. Parsing steps return false with a text in |error| and
 * print nothing themselves; the caller decides how to report it. Handle remembers the last warning
 * it gave out, so its read-failure text and its warnings depend on the order of calls.
 */
#include "cli_common.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace morlix_cli {

void PrintError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "morlix %s: %s\n", command.c_str(), message.c_str());
}

bool PrintFailure(const std::string& command, const std::string& message) {
  PrintError(command, message);
  return false;
}

int UsageError(const std::string& command, const std::string& message) {
  PrintError(command, message);
  std::fprintf(stderr, "Try 'morlix %s --help'.\n", command.c_str());
  return kExitUsage;
}

// An absent option and a flag both give an empty string, so only Has can tell whether an option
// was given.
std::string ParsedArgs::Value(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

namespace {

// The result points into |specs| and is valid only while that vector lives unchanged.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& known : specs) {
    if (known.name == name) return &known;
  }
  return nullptr;
}

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char name) {
  for (const OptionSpec& known : specs) {
    // A short_name of 0 marks an option that has only its long form.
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
    // Advancing the shared index keeps ParseArgs from reading the value again as an argument. The
    // value is taken whatever it looks like: "-o -f" stores "-f" for -o and sets no force flag.
    value = args[++*i];
  }
  // A repeated option overwrites its earlier value, so "-T2 -T4" leaves "4".
  parsed->options[known.name] = value;
  return true;
}

// "-qf" is "-q -f"; a short option that takes a value takes the rest of
// the argument ("-T4") or, when nothing is left, the next argument.
bool ParseShortGroup(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, size_t* i,
                     ParsedArgs* parsed, std::string* error) {
  // |arg| stays bound to the group even after StoreOption advances *i. For "-qT" followed by "4",
  // 'q' is stored as a flag, then 'T' has nothing left in the group and takes "4", which ends the
  // loop.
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
    // Past this test an argument starts with '-' and has at least two characters, which the prefix
    // checks and the short group loop rely on.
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
    // The first '=' splits, so later ones stay in the value. In "--chunk-size=5" it is at index
    // 12, giving the 10-character name "chunk-size" and the value "5".
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* known = FindLong(specs, name);
    if (known == nullptr) {
      *error = "unknown option '" + arg + "'";
      return false;
    }
    // "--output=" has an inline value, an empty one, so the next argument is not consumed.
    const bool has_inline_value = equals != std::string::npos;
    const std::string value = has_inline_value ? arg.substr(equals + 1) : std::string();
    if (!StoreOption(*known, arg, args, has_inline_value, value, &i, parsed, error)) return false;
  }
  return true;
}

bool TakeThreads(const ParsedArgs& parsed, uint32_t* threads, std::string* error) {
  *threads = 0;
  if (!parsed.Has("threads")) return true;
  uint64_t value = 0;
  // The upper bound also makes the narrowing to 32 bits below lossless.
  if (!ParseUnsigned(parsed.Value("threads"), 0, 4096, &value)) {
    *error = "thread count must be a number from 0 (every core) to 4096, not '" + parsed.Value("threads") + "'";
    return false;
  }
  *threads = static_cast<uint32_t>(value);
  return true;
}

// Accepts digits only, with no sign or spaces, and leaves *value untouched on failure.
bool ParseUnsigned(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t* value) {
  // UINT64_MAX has 20 digits; leading zeros count towards the limit too.
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With |result| at
    // 1844674407370955161 a digit of 5 still fits and gives UINT64_MAX, while 6 is rejected.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  if (result < minimum || result > maximum) return false;
  *value = result;
  return true;
}

Handle::Handle() {
  // A failed creation leaves null, which ok() reports and the other methods check for.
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
  // Line ends are trimmed before the comparison, so texts differing only in them count as the same
  // warning.
  while (!current.empty() && (current.back() == '\n' || current.back() == '\r')) {
    current.pop_back();
  }
  if (current.empty() || current == last_warning_) return false;
  // Only the latest warning is kept: A, B, A is reported three times, A, A once.
  last_warning_ = current;
  *warning = current;
  return true;
}

std::string Handle::ReadFailure() {
  std::string text = error();
  std::string reason;
  // This consumes the warning; one already taken by an earlier call is not added.
  if (TakeNewWarning(&reason)) text += " (" + reason + ")";
  return text;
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

// A field that fills its whole width has no NUL, so |width| must bound the scan.
std::string FixedText(const char* field, size_t width) {
  size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return std::string(field, length);
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool OutputIsTerminal(const std::string& out) { return out == kStdio && StdoutIsTerminal(); }

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool StdoutReaderIsGone() {
  // The write end of a pipe whose reader closed it polls as an error; a
  // socket whose peer went away as hung up.
  pollfd descriptor = {STDOUT_FILENO, POLLOUT, 0};
  // The zero timeout makes this a check that never waits. A writable descriptor also makes poll
  // return 1, hence the look at revents.
  return poll(&descriptor, 1, 0) == 1 && (descriptor.revents & (POLLERR | POLLHUP)) != 0;
}

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HasExtension(const std::string& path, const std::string& extension) {
  // A name that is nothing but the extension does not count: ".las" swapped from .las to .mrx
  // becomes ".las.mrx".
  if (path.size() <= extension.size()) return false;
  const size_t start = path.size() - extension.size();
  for (size_t i = 0; i < extension.size(); ++i) {
    if (Lower(path[start + i]) != Lower(extension[i])) return false;
  }
  return true;
}

std::string SwapExtension(const std::string& path, const std::string& from, const std::string& to) {
  // The match ignores case but |to| is added as given: "a.LAS" becomes "a.mrx".
  if (HasExtension(path, from)) return path.substr(0, path.size() - from.size()) + to;
  return path + to;
}

// A path ending in '/' gives an empty string.
std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace morlix_cli
