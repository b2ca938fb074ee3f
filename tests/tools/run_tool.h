// Runs the morlix tool as a child process and collects what it printed.
#ifndef MORLIX_TESTS_TOOLS_RUN_TOOL_H_
#define MORLIX_TESTS_TOOLS_RUN_TOOL_H_

#include <string>
#include <vector>

namespace morlix_test {

struct ToolResult {
  int exit_code = -1;  // -1 when the tool did not exit normally
  int signal = 0;      // the signal that ended the tool, if one did
  std::string out;
  std::string err;
};

// The tool in the build tree.
std::string ToolPath();

// Runs the tool with |args|; standard input comes from |stdin_path| (or is
// empty). Standard output and standard error are files, not terminals.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& stdin_path = "");

// What a tool started in the background gets instead of the defaults.
struct ToolSetup {
  int stdin_fd = -1;               // a descriptor to read from; -1 reads /dev/null
  int stdout_fd = -1;              // a descriptor to write to; -1 collects standard output
  int stderr_fd = -1;              // a descriptor for standard error (a terminal); -1 collects it
  std::string temp_dir;            // TMPDIR, when not empty
  long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, when not negative
  long long data_limit = -1;       // RLIMIT_DATA (heap and private mappings) in bytes, when not negative
  long long open_files_limit = -1; // RLIMIT_NOFILE, when not negative
};

// The tool as a child process that runs while the test looks on.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const ToolSetup& setup);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  void Signal(int signal_number);
  // Waits for the tool to end and collects what it printed.
  ToolResult Wait();

 private:
  int pid_ = -1;
  std::string out_path_;
  std::string err_path_;
};

// A fresh directory below TempDir() for one test.
std::string FreshDir(const std::string& name);

// The bytes from offset_to_point_data to the end of a LAS or MRX file.
std::vector<unsigned char> PointBlock(const std::vector<unsigned char>& file);

// Little-endian fields of a file image, for tests that damage headers.
unsigned ReadU32(const std::vector<unsigned char>& file, size_t at);
void WriteU32(std::vector<unsigned char>* file, size_t at, unsigned value);
void WriteF64(std::vector<unsigned char>* file, size_t at, double value);

}  // namespace morlix_test

#endif  // MORLIX_TESTS_TOOLS_RUN_TOOL_H_
