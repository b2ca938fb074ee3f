// The subcommands of the morlix tool. Each takes the arguments after its
// name and returns the process exit code.
#ifndef MORLIX_TOOLS_COMMANDS_H_
#define MORLIX_TOOLS_COMMANDS_H_

#include <string>
#include <vector>

namespace morlix_cli {

int RunCompress(const std::vector<std::string>& args);
int RunDecompress(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunVerify(const std::vector<std::string>& args);
int RunIndex(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunDump(const std::vector<std::string>& args);
int RunMerge(const std::vector<std::string>& args);
int RunThin(const std::vector<std::string>& args);
int RunTile(const std::vector<std::string>& args);
int RunSort(const std::vector<std::string>& args);
int RunQuicklook(const std::vector<std::string>& args);
int RunOrganise(const std::vector<std::string>& args);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_COMMANDS_H_
