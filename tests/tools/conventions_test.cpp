// The habits of general-purpose compressors that compress and decompress
// follow: output naming, suffixes, -c, --rm, -v, bundled options.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "output_file.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Fixture for tests that run the tool on real files. SetUp puts a private copy of a golden LAS
// file in the test's own directory and compresses it once with default options; tests then hold
// other runs against those bytes. The expected bytes thus come from the tool itself, so a match
// shows that two runs agree, not that the encoding is right.
class ConventionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = SharedData("golden/src-f1-x0.las");
    // A skip or a failed ASSERT in SetUp also keeps the test body from running, so the bodies may
    // use the members below without checking them.
    if (!FileExists(source_)) GTEST_SKIP() << "no golden data";
    // The tests reuse file names such as t.mrx and back.las, so the directory carries the test's
    // name to keep them apart.
    dir_ = FreshDir(std::string("conventions-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    las_ = Path("t.las");
    // Without an overwrite option copy_file throws if the target exists, so the directory must not
    // hold a t.las yet.
    fs::copy_file(source_, las_);
    ASSERT_EQ(RunTool({"compress", "-q", las_, Path("reference.mrx")}).exit_code, 0);
    reference_ = ReadFile(Path("reference.mrx"));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The shared golden file, which the tests only read. What they change or remove is the copy,
  // las_.
  std::string source_;
  std::string dir_;
  std::string las_;
  // Held in memory, so a test can still compare with it after removing reference.mrx.
  Bytes reference_;
};

TEST_F(ConventionsTest, EveryWayOfNamingTheOutputGivesTheSameFile) {
  const std::string sub = Path("sub");
  // Must exist before the cases run: two of them expect t.mrx to appear inside it.
  fs::create_directory(sub);
  struct Case {
    std::vector<std::string> args;
    std::string output;  // empty: standard output
  };
  const Case cases[] = {
      {{"compress", las_}, Path("t.mrx")},
      {{"compress", "-o", Path("named.mrx"), las_}, Path("named.mrx")},
      {{"compress", "--output=" + Path("eq.mrx"), las_}, Path("eq.mrx")},
      {{"compress", las_, "--output-dir", sub}, sub + "/t.mrx"},
      {{"compress", "-fo", sub, las_}, sub + "/t.mrx"},  // an existing directory, as -o always took
      {{"compress", "-c", las_}, ""},
      {{"compress", "--stdout", las_}, ""},
      {{"compress", "-qkc", las_}, ""},
      {{"compress", "--stdout", "-T", "1", las_}, ""},  // any number of threads writes the same bytes
      {{"compress", "-qkcT3", las_}, ""},
      {{"compress", "--threads=0", "-o", Path("all.mrx"), las_}, Path("all.mrx")},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const ToolResult run = RunTool(c.args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // An empty output name stands for standard output, whose captured text is turned into bytes so
    // that both kinds of case meet the same whole-file comparison.
    const Bytes written = c.output.empty() ? Bytes(run.out.begin(), run.out.end()) : ReadFile(c.output);
    EXPECT_TRUE(written == reference_);
    EXPECT_TRUE(FileExists(las_)) << "inputs are kept";
    if (!c.output.empty()) {
      EXPECT_TRUE(run.out.empty());
      // Two cases write sub/t.mrx. If the first one's file stayed, it would pass for the second
      // one's output even if that run wrote nothing.
      fs::remove(c.output);
    }
  }
}

// Without an output name, an input must carry the extension its command
// replaces; named, it may have any.
TEST_F(ConventionsTest, AnInputWithoutTheExpectedExtensionNeedsAnOutputName) {
  // Names and contents are crossed on purpose: t2.mrx holds plain LAS data and packed.dat holds a
  // compressed file. The contents suit the commands below, so a refusal can come from the name
  // alone.
  fs::copy_file(las_, Path("t2.mrx"));
  fs::copy_file(Path("reference.mrx"), Path("packed.dat"));
  struct Case {
    std::vector<std::string> args;
    std::string refused;
  };
  const Case cases[] = {
      {{"decompress", las_}, "already has the extension .las"},
      {{"compress", Path("t2.mrx")}, "already has the extension .mrx"},
      {{"decompress", Path("packed.dat")}, "does not end in .mrx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ToolResult run = RunTool(c.args);
    // Exit code 1, not the 2 that the usage error test expects: the command line is well formed,
    // but this input cannot be given an output name.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.args[1] + ": " + c.refused), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-o FILE"), std::string::npos) << run.err;
  }
  // These are the names that would result if the tool simply appended its extension to the input's
  // name.
  EXPECT_FALSE(FileExists(Path("t.las.las")));
  EXPECT_FALSE(FileExists(Path("t2.mrx.mrx")));
  EXPECT_FALSE(FileExists(Path("packed.dat.las")));

  const ToolResult named = RunTool({"decompress", "-q", Path("packed.dat"), "-o", Path("unpacked")});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // Only the point blocks are compared, because the headers may differ: compress, for one,
  // replaces the generating software unless told to keep it.
  EXPECT_TRUE(PointBlock(ReadFile(Path("unpacked"))) == PointBlock(ReadFile(las_)));
}

TEST_F(ConventionsTest, OutputsThatCannotBeMeantAreUsageErrors) {
  // A second real input, so that the cases with two inputs are refused for their arguments and not
  // for a missing file.
  fs::copy_file(las_, Path("u.las"));
  const std::vector<std::vector<std::string>> cases = {
      {"compress", las_, Path("x.mrx"), Path("y.mrx")},
      {"compress", las_, Path("u.las"), Path("x.mrx")},
      {"compress", "-o", Path("one.mrx"), las_, Path("u.las")},
      {"compress", "-c", las_, Path("u.las")},
      {"compress", "-c", "-o", Path("one.mrx"), las_},
      {"compress", "--rm", "-c", las_},
      {"compress", "--rm", "-", "-o", Path("one.mrx")},
      {"compress", "--rm", "--keep", las_},
      {"compress", "-T", "many", las_},
      {"compress", "-qx", las_},
      {"decompress", "--rm", "--salvage", Path("reference.mrx")},
      {"decompress", "--chunk-size", "10", Path("reference.mrx")},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const ToolResult run = RunTool(args);
    // A usage error has exit code 2 and points to --help, unlike a conversion that fails with 1.
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
  // The first three names are those given in the cases, the last two those that compress would
  // derive from t.las and u.las. A refused command must not have written any of them before it
  // stopped.
  for (const char* name : {"x.mrx", "y.mrx", "one.mrx", "t.mrx", "u.mrx"}) {
    EXPECT_FALSE(FileExists(Path(name))) << name;
  }
}

TEST_F(ConventionsTest, RemoveTakesTheInputOnlyOnceTheOutputIsComplete) {
  ToolResult run = RunTool({"compress", "-q", "--rm", las_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(FileExists(las_));
  EXPECT_TRUE(ReadFile(Path("t.mrx")) == reference_);

  run = RunTool({"decompress", "-q", "--rm", Path("t.mrx")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(FileExists(Path("t.mrx")));
  // The first step removed las_ and this one wrote it anew from t.mrx, so the untouched golden
  // file has to serve as the reference.
  EXPECT_TRUE(PointBlock(ReadFile(las_)) == PointBlock(ReadFile(source_)));

  // A failed conversion keeps its input.
  const Bytes cut(reference_.begin(), reference_.begin() + static_cast<long>(reference_.size() / 2));
  WriteFile(Path("cut.mrx"), cut);
  run = RunTool({"decompress", "-q", "--rm", Path("cut.mrx")});
  EXPECT_EQ(run.exit_code, 1);
  // The input must survive byte for byte, and the failed output must not remain under its final
  // name.
  EXPECT_TRUE(ReadFile(Path("cut.mrx")) == cut);
  EXPECT_FALSE(FileExists(Path("cut.las")));
}

TEST_F(ConventionsTest, VerboseSummarizesEachFileAndQuietSilencesIt) {
  ToolResult run = RunTool({"compress", "-v", las_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The part of the summary that can be known in advance: both paths, the point count from byte
  // 107 of the LAS header, and both sizes. The ratio and the speed after it vary, so just their
  // form is checked.
  const std::string expected = "morlix compress: " + las_ + " -> " + Path("t.mrx") + ": " +
                               std::to_string(ReadU32(reference_, 107)) + " points, " +
                               std::to_string(fs::file_size(las_)) + " -> " + std::to_string(reference_.size()) +
                               " bytes (";
  // Searching backwards from position 0 can match at the start alone, which makes this a test for
  // a prefix.
  EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(":1), "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" M points/s\n"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());

  // Here -q follows -v and must win. The f is there because t.las, the derived output, still
  // exists.
  run = RunTool({"decompress", "-vqf", Path("t.mrx")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(ConventionsTest, KeepSoftwareKeepsTheInputsGeneratingSoftware) {
  Bytes las = ReadFile(las_);
  const std::string software = "survey pipeline 7";
  // The generating software field is the 32 bytes from 58 to 89. It is cleared first so that
  // nothing of the old text follows the 17 new characters and a zero byte ends them.
  std::fill(las.begin() + 58, las.begin() + 90, 0);
  std::copy(software.begin(), software.end(), las.begin() + 58);
  WriteFile(Path("s.las"), las);
  // Reads up to the first zero byte, so it suits text shorter than the field; a full 32 characters
  // would run on into the next field.
  auto software_of = [](const Bytes& file) { return std::string(reinterpret_cast<const char*>(&file[58])); };

  ASSERT_EQ(RunTool({"compress", "-q", Path("s.las")}).exit_code, 0);
  EXPECT_NE(software_of(ReadFile(Path("s.mrx"))), software);
  // The run before left s.mrx behind, hence the f.
  ASSERT_EQ(RunTool({"compress", "-qf", "--keep-software", Path("s.las")}).exit_code, 0);
  const Bytes kept = ReadFile(Path("s.mrx"));
  EXPECT_EQ(software_of(kept), software);
  EXPECT_TRUE(PointBlock(kept) == PointBlock(reference_));
  ASSERT_EQ(RunTool({"decompress", "-q", "--keep-software", Path("s.mrx"), Path("back.las")}).exit_code, 0);
  EXPECT_EQ(software_of(ReadFile(Path("back.las"))), software);
}

// As gzip: an output gets its input's permission bits and modification
// time, whatever the umask; while it is written, its owner alone may read it.
// The spatial index written beside a file is one of its outputs.
TEST_F(ConventionsTest, OutputsKeepTheInputsPermissionsAndTime) {
  const timespec old_time = {1234567890, 0};
  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    const std::string las = Path("private.las");
    fs::copy_file(las_, las, fs::copy_options::overwrite_existing);
    const timespec times[2] = {old_time, old_time};
    // Set after the copy, which would otherwise leave a fresh modification time. The chmod that
    // follows does not alter that time.
    ASSERT_EQ(utimensat(AT_FDCWD, las.c_str(), times, 0), 0);
    ASSERT_EQ(chmod(las.c_str(), mode), 0);
    ASSERT_EQ(RunTool({"compress", "-qf", las}).exit_code, 0);
    ASSERT_EQ(RunTool({"decompress", "-qf", Path("private.mrx"), Path("back.las")}).exit_code, 0);
    ASSERT_EQ(RunTool({"index", "-qf", las}).exit_code, 0);
    for (const char* name : {"private.mrx", "back.las", "private.lax"}) {
      struct stat written = {};
      ASSERT_EQ(stat(Path(name).c_str(), &written), 0);
      EXPECT_EQ(written.st_mode & 0777, mode) << name;
      EXPECT_EQ(written.st_mtim.tv_sec, old_time.tv_sec) << name;
    }
    chmod(Path("private.mrx").c_str(), 0600);
    // Gives the owner write permission again, since an ordinary user could not overwrite a 0444
    // copy in a later round. This keeps the loop independent of the order of the modes.
    chmod(las.c_str(), 0600);
  }
  // The temporary file is hard to catch while the tool runs, so the class behind it is used
  // directly: after Prepare the file exists and its mode can be read.
  morlix_cli::PendingOutput pending;
  std::string error;
  ASSERT_TRUE(pending.Prepare(Path("pending.mrx"), las_, false, &error)) << error;
  struct stat temporary = {};
  ASSERT_EQ(stat(pending.temporary_path().c_str(), &temporary), 0);
  // The mask 077 covers all permission bits of group and others.
  EXPECT_EQ(temporary.st_mode & 077, 0u);
}

// An output of several inputs (merge, tile) is no more readable than any
// of them and as new as the newest; none of them, however named, is ever
// the output, even with --force.
TEST_F(ConventionsTest, OutputsOfSeveralInputsExposeNoneOfThem) {
  const std::string a = Path("a.las");
  const std::string b = Path("b.las");
  fs::copy_file(las_, a);
  fs::copy_file(las_, b);
  ASSERT_EQ(chmod(a.c_str(), 0604), 0);
  ASSERT_EQ(chmod(b.c_str(), 0640), 0);
  const timespec old_time[2] = {{1234567890, 0}, {1234567890, 0}};
  const timespec new_time[2] = {{1334567890, 0}, {1334567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), old_time, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), new_time, 0), 0);
  ASSERT_EQ(RunTool({"merge", "-q", a, b, Path("both.las")}).exit_code, 0);
  struct stat written = {};
  ASSERT_EQ(stat(Path("both.las").c_str(), &written), 0);
  // The modes are combined bit by bit: 0604 lets others read, 0640 lets the group read, and 0604 &
  // 0640 = 0600 leaves the owner alone.
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  EXPECT_EQ(written.st_mtim.tv_sec, new_time[1].tv_sec);

  const Bytes before = ReadFile(b);
  // The last name is the output. It is the same file as the second input, which is spelled with an
  // extra "/./", so comparing the names as text would not reveal it.
  const ToolResult run = RunTool({"merge", "-qf", a, dir_ + "/./b.las", b});
  EXPECT_NE(run.exit_code, 0) << run.out;
  EXPECT_TRUE(ReadFile(b) == before) << "an input was replaced by the merge";
}

// An index appears only once complete: one that fails part way, and one
// the writer declines (points outside the header's box), leave no file.
TEST_F(ConventionsTest, IndexAppearsOnlyWhenComplete) {
  const Bytes whole = ReadFile(Path("reference.mrx"));
  // The directory listing below is compared exactly, so the reference file has to go first.
  fs::remove(Path("reference.mrx"));
  Bytes narrow = whole;
  double min_y = 0;
  // In a LAS header max y is the double at byte 195 and min y the one at 203. Setting max y to min
  // y + 1 leaves a box one unit high, with points above it.
  std::memcpy(&min_y, &whole[203], 8);
  WriteF64(&narrow, 195, min_y + 1);  // max y, 299 below the points' top
  const struct {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"cut.mrx", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)), "no index written"},
      {"narrow.mrx", narrow, "no index was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), c.bytes);
    const ToolResult run = RunTool({"index", "-q", Path(c.name)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorted, both input names come before t.las, which is the
    // order expected below; a leftover temporary file would show up as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{c.name, "t.las"}));
    fs::remove(Path(c.name));
  }
}

// As gzip: with no file name, standard input is read when it is not a
// terminal, and the result goes to standard output.
TEST_F(ConventionsTest, NoFileNameReadsStandardInput) {
  ToolResult run = RunTool({"compress", "-q"}, las_);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The command names no output either, so the whole compressed file must arrive on standard
  // output.
  EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == reference_);
  run = RunTool({"decompress", "-q"}, Path("reference.mrx"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(PointBlock(Bytes(run.out.begin(), run.out.end())) == PointBlock(ReadFile(las_)));
}

// A terminal on both ends: binary data goes to one only with --force, and a
// terminal is no input to read without a file name.
TEST_F(ConventionsTest, TerminalsTakeBinaryDataOnlyWhenForced) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  // This side stays open here through all the cases. If the tool held the last descriptor to it,
  // its exit would hang up the terminal, and on Linux reads from the master could then fail.
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios raw = {};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);  // bytes as written, no newline translation
  tcsetattr(terminal, TCSANOW, &raw);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const Case cases[] = {
      {{"compress", "-c", las_}, 2, "refusing to write binary data to a terminal"},
      {{"compress", "-q"}, 2, "no input file given"},
      {{"decompress", "-q"}, 2, "no input file given"},
      {{"compress", "-cf", las_}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    // The terminal holds a few kilobytes: read it while the tool writes.
    Bytes received;
    std::atomic<bool> finished{false};
    // Without a reader running alongside, the tool would block once the terminal's buffer was
    // full, and Wait would not return.
    std::thread reader([&] {
      unsigned char block[4096];
      for (;;) {
        pollfd ready = {master, POLLIN, 0};
        // The 20 ms limit lets the loop look at the flag now and then. The flag counts only when
        // no data is ready, so bytes still in the terminal after the tool has ended are read
        // before the loop stops.
        if (poll(&ready, 1, 20) == 1 && (ready.revents & POLLIN) != 0) {
          const ssize_t got = read(master, block, sizeof block);
          if (got <= 0) break;
          received.insert(received.end(), block, block + got);
        } else if (finished) {
          break;
        }
      }
    });
    ToolSetup setup;
    setup.stdin_fd = terminal;
    setup.stdout_fd = terminal;
    ToolProcess tool(c.args, setup);
    const ToolResult run = tool.Wait();
    finished = true;
    // The reader thread alone touches received until this join; only afterwards may it be
    // compared.
    reader.join();
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    // The forced case has an empty message, which find locates in any text, so it puts no
    // condition on the error output.
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // A refused command must not have sent a single byte to the terminal; the forced one must
    // deliver the reference file unaltered.
    EXPECT_TRUE(c.exit_code != 0 ? received.empty() : received == reference_) << received.size() << " bytes";
  }
  close(terminal);
  close(master);
}

TEST(ConventionsVersion, ShortAndLongVersionAgree) {
  const ToolResult short_form = RunTool({"-V"});
  EXPECT_EQ(short_form.exit_code, 0);
  EXPECT_EQ(short_form.out, RunTool({"--version"}).out);
  // Just the prefix is fixed, so a new version number needs no change here.
  EXPECT_EQ(short_form.out.rfind("morlix ", 0), 0u);
}

}  // namespace
}  // namespace morlix_test
