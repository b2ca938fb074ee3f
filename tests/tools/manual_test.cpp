// The manual page and the bash completion, both read from the tool's help.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

// Collects the first word of each indented line under "Commands:" in the help. Without that
// heading the list stays empty, which the count check in ThePageHoldsTheHelpOfEveryCommand
// catches.
std::vector<std::string> CommandsOfTheHelp() {
  const std::string help = RunTool({"--help"}).out;
  std::vector<std::string> commands;
  size_t at = help.find("Commands:\n");
  if (at == std::string::npos) return commands;
  // The first line that does not start with two spaces ends the list.
  for (at = help.find('\n', at) + 1; at < help.size() && help.compare(at, 2, "  ") == 0; at = help.find('\n', at) + 1) {
    const size_t end = help.find(' ', at + 2);
    commands.push_back(help.substr(at + 2, end - at - 2));
  }
  return commands;
}

TEST(ManualTest, ThePageHoldsTheHelpOfEveryCommand) {
  const std::vector<unsigned char> bytes = ReadFile(BinaryDir() + "/tools/morlix.1");
  const std::string page(bytes.begin(), bytes.end());
  ASSERT_EQ(page.compare(0, 12, ".TH MORLIX 1"), 0) << page.substr(0, 40);
  const std::vector<std::string> commands = CommandsOfTheHelp();
  ASSERT_GE(commands.size(), 12u);
  for (const std::string& command : commands) {
    // The newlines on both sides make the whole heading line match, so a longer name with the same
    // beginning does not count.
    EXPECT_NE(page.find("\n.SS " + command + "\n"), std::string::npos) << command;
    const std::string help = RunTool({command, "--help"}).out;
    const std::string usage = help.substr(0, help.find('\n'));
    EXPECT_NE(page.find(usage), std::string::npos) << usage;
  }
}

// What the completion offers for the words typed so far.
std::string Complete(const std::string& words, int current) {
  const std::string script = TestData("../../tools/morlix-completion.bash");
  // |words| goes unquoted into the bash array, so its spaces separate words and \"\" stands for an
  // empty one. The tool's path is word 0: for "sort --g", |current| 2 means "--g".
  const std::string command = "bash -c 'source \"" + script + "\"; COMP_WORDS=(\"" + ToolPath() + "\" " + words +
                              "); COMP_CWORD=" + std::to_string(current) + "; _morlix; echo \"${COMPREPLY[*]}\"'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (size_t got = std::fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, got);
  pclose(pipe);
  // The outer spaces let a caller search for " name " and match whole words, even the first and
  // last.
  return " " + out.substr(0, out.find('\n')) + " ";
}

TEST(CompletionTest, OffersTheCommandsAndEachCommandsOptions) {
  if (std::system("bash -c true") != 0) GTEST_SKIP() << "no bash";
  EXPECT_EQ(Complete("so", 1), " sort ");
  // An empty word matches any prefix, so every command should be offered.
  const std::string all = Complete("\"\"", 1);
  for (const std::string& command : CommandsOfTheHelp()) EXPECT_NE(all.find(" " + command + " "), std::string::npos) << command;
  EXPECT_EQ(Complete("sort --g", 2), " --gps-time ");
  // Here an option stands where the command would be, and other candidates may appear beside the
  // expected one.
  EXPECT_NE(Complete("-d --sal", 2).find(" --salvage "), std::string::npos);
  EXPECT_NE(Complete("tile --buffer-", 2).find(" --buffer-withheld "), std::string::npos);
}

}  // namespace
}  // namespace morlix_test
