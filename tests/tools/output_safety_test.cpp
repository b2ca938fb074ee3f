// Outputs of compress and decompress under pressure: another process
// creating the output, signals, closed pipes, full disks and file size
// limits. No case may leave a temporary file behind, pass for success, or
// blame the input for what the output refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_common.h"
#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

class OutputSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = FreshDir(name);
    temp_dir_ = FreshDir(name + "-tmp");
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
  }

  // A plain file of random points of format 1, which compress to about 13
  // bytes each: enough points outgrow any pipe and stdio buffer.
  std::string NoisyLas(int points) const {
    const std::string path = Path("noisy.las");
    morlix_POINTER handle = nullptr;
    morlix_create(&handle);
    morlix_header_struct* header = nullptr;
    morlix_point_struct* point = nullptr;
    morlix_get_header_pointer(handle, &header);
    morlix_get_point_pointer(handle, &point);
    header->number_of_point_records = static_cast<morlix_U32>(points);
    EXPECT_EQ(morlix_open_writer(handle, path.c_str(), 0), 0);
    std::mt19937 random(7);
    for (int i = 0; i < points; ++i) {
      point->X = static_cast<morlix_I32>(random());
      point->Y = static_cast<morlix_I32>(random());
      point->Z = static_cast<morlix_I32>(random());
      point->intensity = static_cast<morlix_U16>(random());
      point->gps_time = static_cast<double>(random());
      EXPECT_EQ(morlix_write_point(handle), 0);
    }
    EXPECT_EQ(morlix_close_writer(handle), 0);
    morlix_destroy(handle);
    return path;
  }

  std::string Compressed(const std::string& las) const {
    const std::string mrx = Path("noisy.mrx");
    const ToolResult run = RunTool({"compress", "-q", las, mrx});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return mrx;
  }

  std::string dir_;
  std::string temp_dir_;  // the tool's TMPDIR, where it stages standard output
};

// Two compressions to one output without --force: the one that finishes
// second must fail instead of silently replacing the first one's file.
TEST_F(OutputSafetyTest, OutputCreatedMeanwhileIsNotReplacedWithoutForce) {
  const std::string out = Path("out.mrx");
  const Bytes first = {'f', 'i', 'r', 's', 't'};
  const Bytes second = {'s', 'e', 'c', 'o', 'n', 'd'};
  {
    morlix_cli::PendingOutput pending;
    std::string error;
    ASSERT_TRUE(pending.Prepare(out, "-", false, &error)) << error;
    WriteFile(pending.temporary_path(), second);
    WriteFile(out, first);  // the other compression finished meanwhile
    EXPECT_FALSE(pending.Commit(&error));
    EXPECT_NE(error.find("output '" + out + "' already exists"), std::string::npos) << error;
  }
  EXPECT_TRUE(ReadFile(out) == first);
  EXPECT_EQ(Files(dir_), std::vector<std::string>{"out.mrx"}) << "the temporary file is gone";

  morlix_cli::PendingOutput forced;
  std::string error;
  ASSERT_TRUE(forced.Prepare(out, "-", true, &error)) << error;
  WriteFile(forced.temporary_path(), second);
  EXPECT_TRUE(forced.Commit(&error)) << error;
  EXPECT_TRUE(ReadFile(out) == second);
}

// With --force the output replaces whatever stands at its name as a rename
// does: a file (its other hard links keep what it held), a symbolic link
// (not its target), or nothing (removed meanwhile); a directory that
// appeared meanwhile stays and the output is refused. No temporary file is
// left either way.
TEST_F(OutputSafetyTest, ForcedOutputReplacesWhatStandsAtItsNameAsARenameDoes) {
  const Bytes old_bytes = {'o', 'l', 'd'};
  const Bytes new_bytes = {'n', 'e', 'w', '!'};
  enum class Standing { kFile, kHardLink, kSymlink, kNothing, kDirectory };
  const struct {
    const char* name;
    Standing standing;
  } cases[] = {
      {"file", Standing::kFile},         {"hard link", Standing::kHardLink}, {"symbolic link", Standing::kSymlink},
      {"nothing", Standing::kNothing},   {"directory", Standing::kDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string out = Path("out.las");
    const std::string other = Path("other.las");
    WriteFile(out, old_bytes);
    std::vector<std::string> left = {"out.las"};
    bool committed = false;
    std::string error;
    {
      morlix_cli::PendingOutput pending;
      ASSERT_TRUE(pending.Prepare(out, "-", true, &error)) << error;
      WriteFile(pending.temporary_path(), new_bytes);
      switch (c.standing) {
        case Standing::kFile:
          break;
        case Standing::kHardLink:
          fs::create_hard_link(out, other);
          left.push_back("other.las");
          break;
        case Standing::kSymlink:
          fs::rename(out, other);
          fs::create_symlink("other.las", out);
          left.push_back("other.las");
          break;
        case Standing::kNothing:
          fs::remove(out);
          break;
        case Standing::kDirectory:
          fs::remove(out);
          fs::create_directory(out);
          break;
      }
      committed = pending.Commit(&error);
    }
    EXPECT_EQ(committed, c.standing != Standing::kDirectory) << error;
    if (committed) {
      EXPECT_FALSE(fs::is_symlink(out));
      EXPECT_TRUE(ReadFile(out) == new_bytes);
    } else {
      EXPECT_TRUE(fs::is_directory(out));
      EXPECT_NE(error.find(out), std::string::npos) << error;
    }
    if (c.standing == Standing::kHardLink || c.standing == Standing::kSymlink) {
      EXPECT_TRUE(ReadFile(other) == old_bytes);
    }
    std::vector<std::string> files = Files(dir_);
    std::sort(files.begin(), files.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files, left);
  }
}

// The compressed output for standard output is staged in a temporary file
// and then copied to a pipe that nobody reads: the tool waits there until
// the signal ends it.
TEST_F(OutputSafetyTest, SignalsEndTheToolWithoutLeavingTemporaryFiles) {
  const std::string las = NoisyLas(20000);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    ToolSetup setup;
    setup.stdout_fd = pipe_fds[1];
    setup.temp_dir = temp_dir_;
    ToolProcess tool({"compress", "-q", las, "-"}, setup);
    close(pipe_fds[1]);
    ASSERT_TRUE(tool.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Files(temp_dir_).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(Files(temp_dir_).empty()) << "the tool staged nothing";
    tool.Signal(signal_number);
    const ToolResult run = tool.Wait();
    close(pipe_fds[0]);
    EXPECT_EQ(run.signal, signal_number) << run.err;
    EXPECT_TRUE(Files(temp_dir_).empty());
  }
}

// A full device is a failed write with its reason, for points streamed
// straight out and for staged ones alike; a reader that went away (as
// `| head` does) ends the tool quietly, by SIGPIPE as gzip ends, whatever
// the command printed.
TEST_F(OutputSafetyTest, ClosedOrFullStandardOutput) {
  const std::string las = NoisyLas(20000);
  const std::string mrx = Compressed(las);
  struct Case {
    std::vector<std::string> args;
    bool closed_pipe;  // else /dev/full
  };
  const Case cases[] = {
      {{"decompress", "-q", mrx, "-"}, true}, {{"compress", "-q", las, "-"}, true},
      {{"dump", mrx}, true},                  {{"info", mrx}, true},
      {{"verify", mrx}, true},                {{"decompress", "-q", mrx, "-"}, false},
      {{"compress", "-q", las, "-"}, false},  {{"info", mrx}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.closed_pipe ? " to a closed pipe" : " to /dev/full"));
    int fd = -1;
    if (c.closed_pipe) {
      int pipe_fds[2];
      ASSERT_EQ(pipe(pipe_fds), 0);
      close(pipe_fds[0]);
      fd = pipe_fds[1];
    } else {
      fd = open("/dev/full", O_WRONLY);
      if (fd < 0) GTEST_SKIP() << "no /dev/full";
    }
    ToolSetup setup;
    setup.stdout_fd = fd;
    setup.temp_dir = temp_dir_;
    ToolProcess tool(c.args, setup);
    close(fd);
    const ToolResult run = tool.Wait();
    if (c.closed_pipe) {
      EXPECT_EQ(run.signal, SIGPIPE) << "exit " << run.exit_code << ": " << run.err;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
      const std::string reason = std::strerror(ENOSPC);
      EXPECT_NE(run.err.find("cannot write to standard output: " + reason), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(c.args.back() == "-" ? c.args[2] : "the input"), std::string::npos)
          << "the input is not to blame: " << run.err;
    }
    EXPECT_TRUE(Files(temp_dir_).empty());
  }
}

// A file size limit refuses writes as a full disk does. On one thread the
// writer stops at the point whose bytes were refused, long before closing;
// on several, a chunk's bytes are written once it is coded, so the point
// write or the closing after that fails. The message names the output and
// the reason.
TEST_F(OutputSafetyTest, RefusedFileWritesStopAtThatPointAndNameTheOutput) {
  const std::string las = NoisyLas(40000);
  const std::string mrx = Compressed(las);
  struct Case {
    const char* command;
    std::string input;
    const char* threads;
  };
  const Case cases[] = {{"compress", las, "1"}, {"decompress", mrx, "1"}, {"compress", las, "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " -T " + c.threads);
    const std::string out_dir = FreshDir(std::string("limited-") + c.command + c.threads);
    const std::string out = out_dir + "/out";
    ToolSetup setup;
    setup.file_size_limit = 65536;
    ToolProcess tool({c.command, "-q", "-T", c.threads, c.input, out}, setup);
    const ToolResult run = tool.Wait();
    EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
    const std::string reason = " (" + std::string(std::strerror(EFBIG)) + ")";
    if (std::string(c.threads) == "1") {
      EXPECT_NE(run.err.find(out + ": writing point "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(" of 40000 total points" + reason), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(out + ": "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
    EXPECT_TRUE(Files(out_dir).empty()) << "neither the output nor its temporary file";
  }
}

// Decompressing on several threads, chunks are decoded ahead of the blocks
// of points written. A refused write or a damaged chunk in a later block
// must still fail as on one thread: the same message and exit status, and
// no output left behind.
TEST_F(OutputSafetyTest, FailuresInALaterBlockOfPointsAreThoseOfOneThread) {
  const std::string las = NoisyLas(100000);  // three blocks of records
  const std::string mrx = Path("chunked.mrx");
  const ToolResult compressed = RunTool({"compress", "-q", "--chunk-size", "10000", las, mrx});
  ASSERT_EQ(compressed.exit_code, 0) << compressed.err;
  Bytes damaged = ReadFile(mrx);
  ASSERT_GT(damaged.size(), 1000u);
  // Inside the last chunk but one, which workers decode ahead, in the third block.
  damaged[damaged.size() * 85 / 100] ^= 0x20;
  const std::string bad = Path("damaged.mrx");
  WriteFile(bad, damaged);
  struct Case {
    const char* what;
    std::string input;
    long long file_size_limit;
  };
  const Case cases[] = {{"a refused write", mrx, 1500000}, {"a damaged chunk", bad, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolResult runs[2];
    const char* threads[2] = {"1", "4"};
    for (int i = 0; i < 2; i++) {
      const std::string out_dir = FreshDir(std::string("later-block-") + threads[i]);
      ToolSetup setup;
      setup.file_size_limit = c.file_size_limit;
      ToolProcess tool({"decompress", "-q", "-T", threads[i], c.input, out_dir + "/out.las"}, setup);
      runs[i] = tool.Wait();
      EXPECT_EQ(runs[i].exit_code, 1) << "signal " << runs[i].signal << ": " << runs[i].err;
      EXPECT_TRUE(Files(out_dir).empty()) << "neither the output nor its temporary file";
      // The messages name the output directory, which differs by run.
      const size_t at = runs[i].err.find(out_dir);
      if (at != std::string::npos) runs[i].err.replace(at, out_dir.size(), "DIR");
    }
    EXPECT_NE(runs[0].err, "");
    EXPECT_EQ(runs[1].err, runs[0].err);
  }
}

// An output in a directory that does not exist: every command names the
// output asked for, not the temporary file beside it, and makes nothing.
TEST_F(OutputSafetyTest, MissingOutputDirectoryIsNamedAsTheOutput) {
  const std::string las = NoisyLas(50);
  const std::string mrx = Compressed(las);
  const std::string out = Path("missing/out.mrx");
  const std::vector<std::vector<std::string>> commands = {
      {"compress", las, "-o", out},
      {"decompress", mrx, "-o", out},
      {"extract", "--bbox", "-1e12", "-1e12", "1e12", "1e12", las, out},
      {"merge", las, mrx, out},
      {"thin", "--every", "2", las, out},
      {"sort", las, out},
      {"quicklook", las, out},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args.front());
    const ToolResult run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("cannot create '" + out + "': " + std::strerror(ENOENT)), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("XXXXXX"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(Path("missing")));
}

// An output that is a directory is refused, with --force too, naming it;
// what the directory holds stays.
TEST_F(OutputSafetyTest, AnOutputThatIsADirectoryIsRefusedEvenWithForce) {
  const std::string las = NoisyLas(50);
  const std::string out = Path("directory.mrx");
  fs::create_directory(out);
  WriteFile(out + "/kept", {1, 2, 3});
  const std::vector<std::vector<std::string>> commands = {
      {"extract", "--bbox", "-1e12", "-1e12", "1e12", "1e12", las, out},
      {"merge", las, las, out},
      {"thin", "--every", "2", las, out},
      {"sort", las, out},
      {"quicklook", las, out},
      {"organise", las, out},
  };
  for (std::vector<std::string> args : commands) {
    SCOPED_TRACE(args.front());
    args.insert(args.begin() + 1, "--force");
    const ToolResult run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("output '" + out + "' is a directory"), std::string::npos) << run.err;
    EXPECT_EQ(ListFiles(out, ""), std::vector<std::string>{out + "/kept"});
  }
}

}  // namespace
}  // namespace morlix_test
