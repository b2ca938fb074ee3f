// Runs the morlix tool as a child process and collects what it printed.
#ifndef MORLIX_TESTS_TOOLS_RUN_TOOL_H_
#define MORLIX_TESTS_TOOLS_RUN_TOOL_H_

#include <string>
#include <vector>

namespace morlix_test {

struct ToolResult {
  int exit_code = -1;  // -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

// The tool in the build tree.
std::string ToolPath();

// Runs the tool with |args|; standard input comes from |stdin_path| (or is
// empty). Standard output and standard error are files, not terminals.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& stdin_path = "");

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
