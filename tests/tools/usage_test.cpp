// How the tool is called: help, version, and the mistakes that exit with 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

// Runs the command-line tool through RunTool and judges it by its exit code and by the text it
// leaves on standard output and standard error. The tests cover argument mistakes, two inputs that
// lead to one output, help texts and the version line. The fixture holds no state, so the tests do
// not depend on each other or on their order.
class UsageTest : public ::testing::Test {};

TEST_F(UsageTest, MistakesExitWithTwoAndPointToHelp) {
  const std::string input = SharedData("real/las/v2d1.las");  // need not exist
  // Each row is one full argument list, and the first row is the tool called with nothing. Most
  // number rows sit just outside a limit or are not plain numbers: 4294967296 is 2 to the power
  // 32, one more than 32 bits can hold, and 12k has a letter after its digits.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--frobnicate"},
      // "compress" alone reads standard input unless it is a terminal
      // (ConventionsTest.TerminalsTakeBinaryDataOnlyWhenForced).
      {"compress", "--bogus", input},
      {"compress", "--chunk-size", "0", input},
      {"compress", "--chunk-size", "4294967296", input},
      {"compress", "--chunk-size", "12k", input},
      {"compress", "-T", "many", input},
      {"decompress", "--threads", "4097", input},
      {"verify", "-T", "-1", input},
      {"info", "-T", "4", input},
      {"compress", input, "-o"},
      {"compress", "--force=yes", input},
      {"decompress", "--chunk-size", "1000", input},
      {"decompress", "-", "-", "-o", TempDir()},
      {"compress", "-", input},  // standard input only alone
      {"info"},
      {"info", "--chunk-size", "5", input},
      {"verify"},
      {"verify", "--json", input},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    // The rows share one loop, so the trace spells out the whole command line to show which row
    // failed.
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE("morlix" + shown);
    const ToolResult run = RunTool(args);
    EXPECT_EQ(run.exit_code, 2);
    // The pointer to help belongs on standard error. Standard output must stay empty, since a pipe
    // may be reading it as data.
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST_F(UsageTest, SameOutputForTwoInputsIsRefusedBeforeAnythingIsWritten) {
  const std::string a = SharedData("real/las/v2d1.las");
  // The same file under another spelling: the step into golden and back out leaves a different
  // string for the same path. Both inputs therefore lead to one output name in the output
  // directory.
  const std::string b = SharedData("golden/../real/las/v2d1.las");
  const std::string out = FreshDir("same-output");
  const ToolResult run = RunTool({"compress", a, b, "--output-dir", out});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("would both be written"), std::string::npos) << run.err;
  EXPECT_TRUE(ListFiles(out, "").empty());
}

TEST_F(UsageTest, EveryCommandHasHelp) {
  for (const char* command : {"compress", "decompress", "info", "verify", "index", "extract", "dump", "merge", "thin", "tile", "sort", "quicklook"}) {
    SCOPED_TRACE(command);
    for (const char* flag : {"--help", "-h"}) {
      const ToolResult run = RunTool({command, flag});
      EXPECT_EQ(run.exit_code, 0);
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the text begins with this usage line.
      EXPECT_EQ(run.out.rfind(std::string("Usage: morlix ") + command, 0), 0u) << run.out;
    }
  }
  const ToolResult run = RunTool({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* command : {"compress", "decompress", "info", "verify", "index", "extract", "dump", "merge", "thin", "tile", "sort", "quicklook"}) {
    EXPECT_NE(run.out.find(command), std::string::npos);
  }
  const ToolResult help_command = RunTool({"help", "verify"});
  EXPECT_EQ(help_command.exit_code, 0);
  EXPECT_EQ(help_command.out.rfind("Usage: morlix verify", 0), 0u);
}

TEST_F(UsageTest, VersionIsTheLibrarysVersion) {
  const ToolResult run = RunTool({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  // The whole output is compared, with its line end, so a change of version or build number has to
  // be made here too.
  EXPECT_EQ(run.out, "morlix 3.4.3 (build 191111)\n");
}

}  // namespace
}  // namespace morlix_test
