// morlix compress and decompress, run as a separate process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Files of |dir| other than |keep|: what a failed run must not leave.
  static std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string dir_;
};

std::vector<std::string> RealTiles() { return ListFiles(SharedData("real/mrx"), ".mrx"); }

// A decompressed tile compressed again gives back the tile's point block
// byte for byte: the points, item versions and chunk size fix the coded
// bytes, and the tiles use the default chunk size.
TEST_F(ConvertTest, RealTilesRoundTripToTheirOwnPointBlocks) {
  const std::vector<std::string> tiles = RealTiles();
  if (tiles.empty()) GTEST_SKIP() << "no real tiles in " << SharedData("real/mrx");
  for (const std::string& tile : tiles) {
    SCOPED_TRACE(tile);
    const std::string las = Path(fs::path(tile).stem().string() + ".las");
    const std::string mrx = Path(fs::path(tile).stem().string() + ".mrx");
    ToolResult run = RunTool({"decompress", "--quiet", tile, las});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Without the checksum record, which the tiles' writer did not add.
    run = RunTool({"compress", "--quiet", "--no-checksum", las});  // default name: beside the input
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const Bytes original = ReadFile(tile);
    const Bytes plain = ReadFile(las);
    ASSERT_GE(plain.size(), 227u);
    const unsigned points = ReadU32(original, 107);
    EXPECT_EQ(ReadU32(plain, 107), points);
    EXPECT_EQ(plain[104], 3) << "point format without the compression bit";
    EXPECT_EQ(PointBlock(plain).size(), static_cast<size_t>(points) * 38);
    EXPECT_TRUE(PointBlock(ReadFile(mrx)) == PointBlock(original));
  }
}

// tests/data/README.md says where the bundled sample comes from.
TEST_F(ConvertTest, BundledSampleHoldsThePointsOfItsTile) {
  const std::string tile = SharedData("real/mrx/nc-3-2-0-4.mrx");
  if (!FileExists(tile) || !FileExists(TestData("sample.las"))) GTEST_SKIP() << "no sample or tile";
  const ToolResult run = RunTool({"decompress", "-q", tile, Path("tile.las")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(PointBlock(ReadFile(Path("tile.las"))) == PointBlock(ReadFile(TestData("sample.las"))));
}

// The chunk size option reaches the library: independent encodings with
// chunks of 1000 points and of variable size are reproduced exactly.
TEST_F(ConvertTest, ChunkSizeOptionReproducesGoldenEncodings) {
  struct Case {
    const char* source;
    const char* chunk_size;  // nullptr: the default
    const char* golden;
  };
  const Case cases[] = {
      {"src-f1-x0.las", "1000", "f1-x0-v2-c1000.mrx"},
      {"src-f1-x0.las", "variable", "f1-x0-v2-cvar.mrx"},
      {"src-f3-x3.las", nullptr, "f3-x3-v2-c50000.mrx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string source = SharedData(std::string("golden/") + c.source);
    if (!FileExists(source)) GTEST_SKIP() << "no golden files";
    const std::string out = Path(c.golden);
    std::vector<std::string> args = {"compress", "-q", "--no-checksum", source, out};
    if (c.chunk_size != nullptr) args.insert(args.end(), {"--chunk-size", c.chunk_size});
    const ToolResult run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(PointBlock(ReadFile(out)) == PointBlock(ReadFile(SharedData(std::string("golden/") + c.golden))));
  }
}

// Points with wave packets (formats 4 and 5; the packets mostly back to
// back, some far apart) compress to the independent encodings and
// decompress to the source's point block.
TEST_F(ConvertTest, WavePacketFormatsRoundTripAndReproduceGoldenEncodings) {
  for (const char* name : {"f4-x0", "f5-x3"}) {
    SCOPED_TRACE(name);
    const std::string source = SharedData(std::string("golden/src-") + name + ".las");
    if (!FileExists(source)) GTEST_SKIP() << "no golden files";
    const std::string mrx = Path(std::string(name) + ".mrx");
    const std::string las = Path(std::string(name) + ".las");
    ToolResult run = RunTool({"compress", "-q", "--no-checksum", source, mrx, "--chunk-size", "1000"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(PointBlock(ReadFile(mrx)) ==
                PointBlock(ReadFile(SharedData(std::string("golden/") + name + "-v2-c1000.mrx"))));
    run = RunTool({"decompress", "-q", mrx, las});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(PointBlock(ReadFile(las)) == PointBlock(ReadFile(source)));
  }
}

// The LAS 1.4 core alone (point format 6) compresses to the independent
// encoding and decompresses to the source's point block.
TEST_F(ConvertTest, Las14CoreRoundTripsAndReproducesTheGoldenEncoding) {
  const std::string source = SharedData("golden/src-f6-x0.las");
  if (!FileExists(source)) GTEST_SKIP() << "no golden files";
  const std::string mrx = Path("f6-x0.mrx");
  const std::string las = Path("f6-x0.las");
  ToolResult run = RunTool({"compress", "-q", "--no-checksum", source, mrx, "--chunk-size", "1000"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(PointBlock(ReadFile(mrx)) == PointBlock(ReadFile(SharedData("golden/f6-x0-v3-c1000.mrx"))));
  run = RunTool({"decompress", "-q", mrx, las});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(PointBlock(ReadFile(las)) == PointBlock(ReadFile(source)));
}

// "-" reads standard input into memory and writes standard output; the
// results equal those of named files, compressed ones included, although
// standard output cannot seek back to the chunk table position.
TEST_F(ConvertTest, StandardInputAndOutputGiveTheSameBytesAsNamedFiles) {
  const std::string tile = SharedData("real/mrx/nc-2-2-2-1.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::string named = Path("named.las");
  ASSERT_EQ(RunTool({"decompress", "-q", tile, named}).exit_code, 0);
  ASSERT_EQ(RunTool({"compress", "-q", named, Path("named.mrx")}).exit_code, 0);

  ToolResult run = RunTool({"decompress", "-q", "-", "-"}, tile);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == ReadFile(named));

  run = RunTool({"compress", "-q", "-"}, named);  // with "-" the default output is "-"
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Bytes(run.out.begin(), run.out.end()) == ReadFile(Path("named.mrx")));
}

// EVLRs of LAS 1.4 follow the points, whose size changes: they must move
// along and the header must point to their new place.
TEST_F(ConvertTest, EvlrsFollowThePointsBothWays) {
  Bytes las = ReadFile(SharedData("real/las/v4d1.las"));
  if (las.empty()) GTEST_SKIP() << "no real LAS files";
  Bytes evlr(60 + 100, 0);
  const std::string user_id = "morlix test";
  std::copy(user_id.begin(), user_id.end(), evlr.begin() + 2);
  evlr[18] = 42;   // record id
  evlr[20] = 100;  // payload length (U64)
  for (size_t i = 0; i < 100; ++i) evlr[60 + i] = static_cast<unsigned char>(i * 7);
  WriteU32(&las, 235, static_cast<unsigned>(las.size()));  // start of the first EVLR
  WriteU32(&las, 243, 1);                                  // number of EVLRs
  las.insert(las.end(), evlr.begin(), evlr.end());
  const std::string source = Path("with-evlr.las");
  WriteFile(source, las);

  // An MRX file counts its own record of chunk checksums first.
  auto evlr_of = [](const Bytes& file, unsigned own = 0) {
    size_t start = ReadU32(file, 235);
    EXPECT_EQ(ReadU32(file, 239), 0u);
    EXPECT_EQ(ReadU32(file, 243), 1u + own);
    for (unsigned i = 0; i < own && start + 60 <= file.size(); ++i) start += 60 + ReadU32(file, start + 20);
    if (start + 160 > file.size()) return Bytes();
    return Bytes(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start) + 160);
  };
  ToolResult run = RunTool({"compress", "-q", source});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Bytes mrx = ReadFile(Path("with-evlr.mrx"));
  EXPECT_TRUE(evlr_of(mrx, 1) == evlr);
  run = RunTool({"verify", Path("with-evlr.mrx")});
  EXPECT_EQ(run.exit_code, 0) << run.out;

  run = RunTool({"decompress", "-q", Path("with-evlr.mrx"), Path("back.las")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Bytes back = ReadFile(Path("back.las"));
  EXPECT_TRUE(evlr_of(back) == evlr);
  EXPECT_TRUE(PointBlock(back) == PointBlock(las)) << "points and EVLR as in the source";
}

TEST_F(ConvertTest, ExistingOutputIsKeptUnlessForced) {
  const std::string source = SharedData("real/las/v2d1.las");
  if (!FileExists(source)) GTEST_SKIP() << "no real LAS files";
  const std::string out = Path("out.mrx");
  const Bytes kept = {'k', 'e', 'e', 'p'};
  WriteFile(out, kept);

  ToolResult run = RunTool({"compress", source, out});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(out) == kept);
  EXPECT_EQ(Leftovers(dir_).size(), 1u) << "no temporary file stays behind";

  run = RunTool({"compress", "--force", source, out});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(out).size() > 4, true);

  // Not even --force replaces the input with its own output.
  const Bytes before = ReadFile(out);
  run = RunTool({"compress", "--force", out, out});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(out) == before);
}

// Runs the tools started meanwhile in |directory|, so that names can be
// relative to it.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& directory) : previous_(fs::current_path()) {
    fs::current_path(directory);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Another spelling of the input, or a link to it, names the input as much
// as its own name does: it is refused as the output even with --force, and
// two spellings of one input would both be written to one output.
TEST_F(ConvertTest, AnotherNameOfTheInputIsStillTheInput) {
  const std::string tile = SharedData("real/mrx/nc-3-4-6-3.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  fs::copy_file(tile, Path("x.mrx"));
  fs::create_symlink("x.mrx", Path("link.mrx"));
  const Bytes input = ReadFile(tile);
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  } cases[] = {
      {{"compress", "--force", "x.mrx", "./x.mrx"}, 1, "output './x.mrx' is the input file"},
      {{"compress", "--force", "x.mrx", Path("x.mrx")}, 1, "is the input file"},
      {{"compress", "--force", "x.mrx", "link.mrx"}, 1, "output 'link.mrx' is the input file"},
      {{"decompress", "--force", "x.mrx", "./x.mrx"}, 2, "inputs 'x.mrx' and './x.mrx' would both be written to"},
      {{"decompress", "--force", Path("x.mrx"), "x.mrx"}, 2, "would both be written to"},
  };
  const WorkingDirectory here(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + c.args[3]);
    const ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_TRUE(ReadFile(Path("x.mrx")) == input);
    EXPECT_TRUE(fs::is_symlink(Path("link.mrx")));
    EXPECT_EQ(Leftovers(dir_).size(), 2u) << "nothing was written";
  }
}

TEST_F(ConvertTest, SeveralInputsGoBesideThemOrIntoTheOutputDirectory) {
  const std::string a = SharedData("real/las/v2d0.las");
  const std::string b = SharedData("real/las/v3d1.las");
  if (!FileExists(a) || !FileExists(b)) GTEST_SKIP() << "no real LAS files";
  const std::string out_dir =
      FreshDir(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-out");
  ToolResult run = RunTool({"compress", "-q", a, b, "-o", out_dir});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(FileExists(out_dir + "/v2d0.mrx"));
  EXPECT_TRUE(FileExists(out_dir + "/v3d1.mrx"));

  // Two inputs without -o: the second is no output, as it has the input
  // extension; each output lands beside its input.
  fs::copy_file(a, Path("one.las"));
  fs::copy_file(b, Path("two.las"));
  run = RunTool({"compress", "-q", Path("one.las"), Path("two.las")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(FileExists(Path("one.mrx")));
  EXPECT_TRUE(FileExists(Path("two.mrx")));
  run = RunTool({"decompress", "-q", Path("one.mrx"), Path("two.mrx"), "-o", out_dir});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(PointBlock(ReadFile(out_dir + "/one.las")) == PointBlock(ReadFile(a)));
  EXPECT_TRUE(PointBlock(ReadFile(out_dir + "/two.las")) == PointBlock(ReadFile(b)));
}

// Every bad input fails with exit status 1 and its name in the message,
// leaves no output behind, and does not stop the other inputs.
TEST_F(ConvertTest, BadInputsFailWithTheirNameAndLeaveNoOutput) {
  const Bytes las = ReadFile(SharedData("golden/src-f1-x0.las"));
  const Bytes mrx = ReadFile(SharedData("real/mrx/nc-3-2-0-4.mrx"));
  if (las.empty() || mrx.empty()) GTEST_SKIP() << "no shared data";
  struct Case {
    const char* name;
    const char* command;
    Bytes bytes;
  };
  const std::string text = "x,y,z\n1,2,3\n";
  const Case cases[] = {
      {"text.las", "compress", Bytes(text.begin(), text.end())},
      {"header-cut.las", "compress", Bytes(las.begin(), las.begin() + 100)},
      {"points-cut.las", "compress", Bytes(las.begin(), las.begin() + 227 + 28 * 1500 + 3)},
      {"chunk-cut.mrx", "decompress", Bytes(mrx.begin(), mrx.begin() + mrx.size() / 2)},
      {"empty.mrx", "decompress", Bytes()},
  };
  const std::string good = Path("good.las");
  WriteFile(good, las);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in_dir = FreshDir(std::string("bad-in-") + c.name);
    const std::string out_dir = FreshDir(std::string("bad-out-") + c.name);
    const std::string input = in_dir + "/" + c.name;
    WriteFile(input, c.bytes);
    const std::string other = std::string(c.command) == "compress" ? good : SharedData("real/mrx/nc-3-3-5-4.mrx");
    const ToolResult run = RunTool({c.command, "-q", input, other, "-o", out_dir});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(input), std::string::npos) << run.err;
    const std::vector<std::string> left = Leftovers(out_dir);
    ASSERT_EQ(left.size(), 1u) << "only the good input's output";
    EXPECT_EQ(fs::path(left[0]).stem().string(), fs::path(other).stem().string());
  }
  const ToolResult missing = RunTool({"decompress", Path("absent.mrx")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("absent.mrx"), std::string::npos) << missing.err;
  const ToolResult directory = RunTool({"compress", dir_});
  EXPECT_EQ(directory.exit_code, 1);
  EXPECT_NE(directory.err.find("directory"), std::string::npos) << directory.err;
}

}  // namespace
}  // namespace morlix_test
