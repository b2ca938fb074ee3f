// Pieces every subcommand of the morlix tool shares: exit codes, messages,
// option parsing, the library handle, progress display, file naming and
// outputs that only appear once they are complete. Inputs are in
// input_file.h.
#ifndef MORLIX_TOOLS_CLI_COMMON_H_
#define MORLIX_TOOLS_CLI_COMMON_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "file_layout.h"
#include "morlix.h"

namespace morlix_cli {

enum ExitCode : int { kExitOk = 0, kExitBadInput = 1, kExitUsage = 2 };

// The name standing for standard input or standard output.
constexpr const char* kStdio = "-";

// "morlix <command>: <message>" on standard error.
void PrintError(const std::string& command, const std::string& message);
// Prints |message| and a hint to the command's help; returns kExitUsage.
int UsageError(const std::string& command, const std::string& message);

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

// One updating line on standard error with percentage and points per
// second; silent unless enabled and standard error is a terminal.
class Progress {
 public:
  Progress(std::string label, int64_t total, bool enabled);
  ~Progress();
  // Cheap enough to call for every point.
  void Update(int64_t done) {
    if (enabled_ && (done & 0x3FFF) == 0) Draw(done, false);
  }
  // Removes the line until the next update, so other output can follow.
  void Clear();
  // Removes the line for good.
  void Finish();

 private:
  void Draw(int64_t done, bool force);

  std::string label_;
  int64_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

// True when standard error shows progress (a terminal).
bool StderrIsTerminal();
bool StdoutIsTerminal();

// A stream buffer writing to file descriptor 1. It cannot seek or tell
// its position, which is enough for points written without compression.
class StdoutBuffer : public std::streambuf {
 public:
  StdoutBuffer();
  ~StdoutBuffer() override;
  // False if any write failed.
  bool Flush();
  // errno of the failed write; 0 while every write succeeded.
  int error() const { return error_; }
  // Bytes that reached the descriptor.
  uint64_t bytes_written() const { return written_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool WriteAll(const char* data, size_t count);

  std::vector<char> buffer_;
  bool failed_ = false;
  int error_ = 0;
  uint64_t written_ = 0;
};

// "cannot write to standard output", with the system's reason when known.
std::string StdoutFailure(int error_number);

// Case-insensitive test of a file name's ending.
bool HasExtension(const std::string& path, const std::string& extension);
// |path| with |from| replaced by |to|, or with |to| appended when |path|
// does not end in |from|.
std::string SwapExtension(const std::string& path, const std::string& from, const std::string& to);
// The last component of |path|.
std::string BaseName(const std::string& path);

// An output that appears only when complete: the data goes to a temporary
// file, which Commit renames to the output's name (or copies to standard
// output); otherwise it is removed, also when a signal ends the tool.
// Without --force the rename refuses an output that appeared meanwhile.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // A file beside |path|. Refuses an existing |path| unless |force|, and
  // never replaces |input|.
  bool Prepare(const std::string& path, const std::string& input, bool force, std::string* error);
  // A file in the temporary directory, for standard output: a compressed
  // point block needs an output that can seek back to its start.
  bool PrepareForStdout(std::string* error);
  const std::string& temporary_path() const { return temporary_; }
  bool Commit(std::string* error);

 private:
  bool CreateTemporary(const std::string& pattern, std::string* error);
  bool CopyToStdout(std::string* error);
  bool MoveIntoPlace(std::string* error);
  void Settle();

  std::string path_;  // empty for standard output
  std::string temporary_;
  bool force_ = false;
  bool committed_ = false;
  int guard_slot_ = -1;  // of the signal cleanup
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_CLI_COMMON_H_
