// Pieces every subcommand of the morlix tool shares: exit codes, messages,
// option parsing, the library handle and file naming, with the outputs
// (output_file.h) and the progress line (progress.h) they all use. Inputs
// are in input_file.h.
#ifndef MORLIX_TOOLS_CLI_COMMON_H_
#define MORLIX_TOOLS_CLI_COMMON_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file_layout.h"
#include "morlix.h"
#include "output_file.h"
#include "progress.h"

namespace morlix_cli {

enum ExitCode : int { kExitOk = 0, kExitBadInput = 1, kExitUsage = 2 };

// The name standing for standard input or standard output.
constexpr const char* kStdio = "-";

// "morlix <command>: <message>" on standard error.
void PrintError(const std::string& command, const std::string& message);
// Prints |message| and a hint to the command's help; returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);
// Prints |message| as PrintError does; returns false, for the commands'
// steps that stop at a failure.
bool PrintFailure(const std::string& command, const std::string& message);

// One option a command accepts: "--name", optionally "-c", with or without
// a value ("--name=value", "--name value", "-c value").
struct OptionSpec {
  std::string name;
  char short_name;
  bool takes_value;
};

struct ParsedArgs {
  std::vector<std::string> positionals;
  std::map<std::string, std::string> options;  // by long name; "" for flags

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  std::string Value(const std::string& name) const;
};

// Splits |args| (without the program and command names) into options and
// positionals. "--" ends the options; "-" alone is a positional.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedArgs* parsed,
               std::string* error);

// Parses a decimal number in [minimum, maximum].
bool ParseUnsigned(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t* value);

// The -T/--threads option of the commands that code points.
inline OptionSpec ThreadsOption() { return {"threads", 'T', true}; }
// The threads that -T/--threads asks for: 0, every core, when it is absent.
// False with |error| for a value that is not a count.
bool TakeThreads(const ParsedArgs& parsed, uint32_t* threads, std::string* error);

// An owned library handle. Closing an open reader or writer before the
// handle goes away keeps the library from holding on to them.
class Handle {
 public:
  Handle();
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool ok() const { return pointer_ != nullptr; }
  morlix_POINTER get() const { return pointer_; }
  // The library's text of the last failure.
  std::string error() const;
  // Gives the library's warning when it is new since the last call.
  bool TakeNewWarning(std::string* warning);
  // The text of a failed read: the library's error with the reason it
  // gives as its warning (a corrupt chunk, the end of the file).
  std::string ReadFailure();

 private:
  morlix_POINTER pointer_ = nullptr;
  std::string last_warning_;
};

// Points the header declares, counted as the library's reader counts them:
// the extended count of a LAS 1.4 header (the only one of point formats 6
// to 10), or the legacy count when that is 0 or the header is older.
int64_t DeclaredPointCount(const morlix_header_struct& header);

// A fixed-width character field of the header as text (stops at a NUL).
std::string FixedText(const char* field, size_t width);

// True when standard error shows progress (a terminal).
bool StderrIsTerminal();
bool StdoutIsTerminal();
// Whether OUT ("-" for standard output) is a terminal, where the commands
// that write points or images refuse (kTerminalRefusal) to write.
bool OutputIsTerminal(const std::string& out);
constexpr const char* kTerminalRefusal = "refusing to write binary data to a terminal";
bool StdinIsTerminal();
// True when standard output is a pipe or socket whose reader went away.
bool StdoutReaderIsGone();

// Case-insensitive test of a file name's ending.
bool HasExtension(const std::string& path, const std::string& extension);
// |path| with |from| replaced by |to|, or with |to| appended when |path|
// does not end in |from|.
std::string SwapExtension(const std::string& path, const std::string& from, const std::string& to);
// The last component of |path|.
std::string BaseName(const std::string& path);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_CLI_COMMON_H_
