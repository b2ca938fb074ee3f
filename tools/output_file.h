// Where the tool's outputs go: files that appear only once complete, and
// standard output written through its descriptor.
#ifndef MORLIX_TOOLS_OUTPUT_FILE_H_
#define MORLIX_TOOLS_OUTPUT_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace morlix_cli {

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
  // never replaces |input|. The output gets the permission bits and the
  // times of |input| (a file, not standard input) once it is complete; till
  // then only its owner may read it.
  bool Prepare(const std::string& path, const std::string& input, bool force, std::string* error);
  // As Prepare, for an output of several inputs: none may be the output,
  // which gets only the permission bits every input has, and the newest
  // input's times.
  bool Prepare(const std::string& path, const std::vector<std::string>& inputs, bool force, std::string* error);
  // A file in the temporary directory, for standard output: a compressed
  // point block needs an output that can seek back to its start.
  bool PrepareForStdout(std::string* error);
  const std::string& temporary_path() const { return temporary_; }
  // To be told once a writer has opened (and so emptied) the temporary
  // file. Some file systems write a file emptied that way out to disk at
  // once when it is closed, a safeguard for files rewritten in place that
  // held the whole output up at closing; the descriptor that created the
  // file, closed while the file is still empty, ends that, and the output
  // is written as any new file is.
  void WriterOpened();
  bool Commit(std::string* error);

 private:
  // |shown| names the file in the message of a failure.
  bool CreateTemporary(const std::string& pattern, const std::string& shown, std::string* error);
  bool CopyToStdout(std::string* error);
  bool MoveIntoPlace(std::string* error);
  bool ReplaceByExchange();
  void Settle();

  void TakeAttributesOf(const std::string& input);
  void TakeInputAttributes();

  std::string path_;  // empty for standard output
  bool has_input_attributes_ = false;
  struct stat input_attributes_ = {};
  std::string temporary_;
  bool force_ = false;
  bool committed_ = false;
  int guard_slot_ = -1;  // of the signal cleanup
  int descriptor_ = -1;  // that created the temporary file, until WriterOpened
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_OUTPUT_FILE_H_
