// The long commands on a terminal: each shows its progress line on
// standard error, and Ctrl-C while it works ends it with nothing left
// behind. The terminal is a pseudo-terminal whose output the test stops
// (as Ctrl-S does) before the tool starts: the tool then waits in its first
// write of progress, with its output begun, until the signal comes.
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;

// Both ends of a pseudo-terminal; the tool writes to the terminal end.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    terminal_ = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    termios settings;
    if (terminal_ >= 0 && tcgetattr(terminal_, &settings) == 0) {
      settings.c_iflag |= IXON;  // Ctrl-S and Ctrl-Q stop and restart output
      tcsetattr(terminal_, TCSANOW, &settings);
    }
  }
  ~Terminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }
  void Type(char key) { (void)!write(master_, &key, 1); }
  // What was shown so far.
  std::string Shown() {
    std::string text;
    char buffer[4096];
    pollfd ready = {master_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
      const ssize_t got = read(master_, buffer, sizeof(buffer));
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Whether the process waits in a write to its standard error; false also
// when the system does not tell.
bool WritesToStandardError(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  in >> number >> fd;
  return number == SYS_write && fd == "0x2";
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Command {
  std::vector<std::string> args;  // run in a directory holding sample.las and sample.mrx
  const char* label;
  bool writes;  // a file, begun by the time progress shows
};

const Command kCommands[] = {
    {{"compress", "-T", "1", "sample.las", "out.mrx"}, "compress sample.las: ", true},
    {{"decompress", "-T", "1", "sample.mrx", "out.las"}, "decompress sample.mrx: ", true},
    {{"verify", "sample.mrx"}, "verify sample.mrx: ", false},
    {{"extract", "--bbox", "630000", "210000", "640000", "220000", "sample.mrx", "part.mrx"}, "extract sample.mrx: ", true},
    {{"index", "sample.mrx"}, "index sample.mrx: ", true},
};

class TerminalProgressTest : public ::testing::Test {
 protected:
  // A fresh directory with the sample as LAS and as MRX.
  static std::string Inputs(const std::string& name) {
    const std::string dir = FreshDir(name);
    fs::copy_file(TestData("sample.las"), dir + "/sample.las");
    const std::string mrx = dir + "/sample.mrx";
    morlix_POINTER reader = nullptr, writer = nullptr;
    morlix_create(&reader);
    morlix_create(&writer);
    morlix_BOOL compressed = 0;
    morlix_header_struct* header = nullptr;
    morlix_point_struct* point = nullptr;
    EXPECT_EQ(morlix_open_reader(reader, (dir + "/sample.las").c_str(), &compressed), 0);
    morlix_get_header_pointer(reader, &header);
    morlix_get_point_pointer(reader, &point);
    EXPECT_EQ(morlix_set_header(writer, header), 0);
    EXPECT_EQ(morlix_open_writer(writer, mrx.c_str(), 1), 0);
    for (morlix_U32 i = 0; i < header->number_of_point_records; i++) {
      if (morlix_read_point(reader) || morlix_set_point(writer, point) || morlix_write_point(writer)) break;
    }
    EXPECT_EQ(morlix_close_writer(writer), 0);
    morlix_close_reader(reader);
    morlix_destroy(reader);
    morlix_destroy(writer);
    return dir;
  }

  // Runs |command| in |dir| with standard error on |terminal|.
  static ToolResult Run(const Command& command, const std::string& dir, Terminal* terminal, bool interrupt) {
    std::vector<std::string> args = command.args;
    for (std::string& arg : args) {
      if (arg.find(".las") != std::string::npos || arg.find(".mrx") != std::string::npos) arg = dir + "/" + arg;
    }
    ToolSetup setup;
    setup.stderr_fd = terminal->terminal();
    ToolProcess tool(args, setup);
    EXPECT_TRUE(tool.started());
    if (interrupt) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!WritesToStandardError(tool.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      EXPECT_TRUE(WritesToStandardError(tool.pid())) << "the tool never waited to show its progress";
      if (command.writes) {
        EXPECT_GT(Files(dir).size(), 2u) << "no output begun";
      }
      tool.Signal(SIGINT);
    }
    return tool.Wait();
  }
};

TEST_F(TerminalProgressTest, LongCommandsShowTheirProgress) {
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.label);
    Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    const std::string dir = Inputs("progress-shown");
    const ToolResult run = Run(command, dir, &terminal, false);
    EXPECT_EQ(run.exit_code, 0);
    const std::string shown = terminal.Shown();
    EXPECT_NE(shown.find(command.label), std::string::npos) << shown;
    EXPECT_NE(shown.find("%"), std::string::npos) << shown;
  }
}

TEST_F(TerminalProgressTest, CtrlCWhileWorkingLeavesNothingBehind) {
  std::ifstream syscall("/proc/self/syscall");
  std::string state;
  if (!(syscall >> state)) GTEST_SKIP() << "the system does not tell which call a process waits in";
  for (const Command& command : kCommands) {
    SCOPED_TRACE(command.label);
    Terminal terminal;
    ASSERT_TRUE(terminal.ok());
    const std::string dir = Inputs("progress-interrupted");
    terminal.Type('\x13');  // Ctrl-S: the terminal takes no more output
    const ToolResult run = Run(command, dir, &terminal, true);
    terminal.Type('\x11');  // Ctrl-Q
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"sample.las", "sample.mrx"}));
  }
}

}  // namespace
}  // namespace morlix_test
