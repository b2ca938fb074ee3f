// Bad inputs get one message per kind, the same in every subcommand, and
// decompress --salvage keeps what a damaged file still holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

using Bytes = std::vector<unsigned char>;

// The text after "NAME: " on the first line of |text| that has it.
std::string ReasonFor(const std::string& name, const std::string& text) {
  const std::string key = name + ": ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size();
  // Without a newline, find() gives npos and substr() takes the rest of the text. For "a.mrx:
  // bad\nmore" and the name "a.mrx" the result is "bad".
  return text.substr(start, text.find('\n', start) - start);
}

TEST(BadInputTest, EachKindOfBadInputHasOneMessageInEverySubcommand) {
  const Bytes las = ReadFile(SharedData("golden/src-f1-x0.las"));
  Bytes mrx = ReadFile(SharedData("golden/f6-x0-v3-c1000.mrx"));
  if (las.empty() || mrx.empty()) GTEST_SKIP() << "no golden data";
  const std::string tag = "morlix encoded";
  // The user ID stands 2 bytes into its record header, so stepping back 2 from the match gives the
  // start of the record.
  const auto user_id = std::search(mrx.begin(), mrx.end(), tag.begin(), tag.end());
  ASSERT_NE(user_id, mrx.end());
  // The first item's type, in the payload after the 54-byte record header.
  *(user_id - 2 + 54 + 34) = 99;
  // Valid text but no LAS signature, so it must fail on the first bytes and not on the header's
  // length.
  const std::string text = "x,y,z\n1,2,3\n";
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;
  };
  // Only the type is altered in the "items" case, so the expected message still shows the item's
  // own size 30 and version 3 beside the 99.
  const Case cases[] = {
      {"empty", Bytes(), "the file is empty, not a LAS or MRX file"},
      {"text", Bytes(text.begin(), text.end()), "not a LAS or MRX file (it does not start with 'LASF')"},
      {"short", Bytes(las.begin(), las.begin() + 100), "the file is truncated: it ends inside the LAS header"},
      {"items", mrx, "its points use compressed items this version cannot decode: item unknown (99,30,3)"},
  };
  const std::string dir = FreshDir("bad-input-kinds");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir + "/" + c.name;
    WriteFile(input, c.bytes);
    const std::vector<std::vector<std::string>> commands = {
        {"compress", input, "-o", dir + "/out.mrx"},
        {"decompress", input, "-o", dir + "/out.las"},
        {"info", input},
        {"info", "--json", input},
        {"verify", input},
    };
    // The info command runs twice because its JSON output must carry the same reason as its plain
    // one.
    for (const std::vector<std::string>& args : commands) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1);
      // The streams are joined because the reason may be printed on either one.
      const std::string reason = ReasonFor(input, run.err + run.out);
      // Only the start has to match, so a command may add words after the reason.
      EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << run.err << run.out;
      // Names from inside the library mean nothing to a user and must not reach the message.
      for (const char* internal : {"LASread", "header.", "morlix_dll", "setup of"}) {
        EXPECT_EQ(reason.find(internal), std::string::npos) << reason;
      }
    }
    // Checked after all commands of a case: a failed compress or decompress must not leave a
    // partial output behind.
    EXPECT_FALSE(FileExists(dir + "/out.mrx"));
    EXPECT_FALSE(FileExists(dir + "/out.las"));
  }
}

// The parameter is a file name below golden/.
class SalvageTest : public ::testing::TestWithParam<const char*> {};

// A damaged chunk costs exactly its points: the salvaged file holds every
// other point as an intact decompression gives it, and its header counts
// what it holds.
TEST_P(SalvageTest, KeepsExactlyThePointsOfTheIntactChunks) {
  const std::string golden = SharedData(std::string("golden/") + GetParam());
  if (!FileExists(golden)) GTEST_SKIP() << "no golden data";
  const std::string dir = FreshDir(std::string("salvage-") + GetParam());
  // This undamaged decompression is the reference for both comparisons below.
  ASSERT_EQ(RunTool({"decompress", "-q", golden, "-o", dir + "/whole.las"}).exit_code, 0);
  const Bytes whole = ReadFile(dir + "/whole.las");

  Bytes damaged = ReadFile(golden);
  // The LAS header keeps the offset of the point data at byte 96. With point data from 500 to
  // 30500 the damage would start at 15500; it has to fall into the second of the three chunks.
  const size_t middle = ReadU32(damaged, 96) + (damaged.size() - ReadU32(damaged, 96)) / 2;
  // XOR with a nonzero value changes each of the 64 bytes, whatever it held.
  for (size_t i = middle; i < middle + 64; ++i) damaged[i] ^= 0x5A;
  WriteFile(dir + "/damaged.mrx", damaged);

  // With no output named, the result would go to damaged.las beside the input. This run comes
  // before the salvage, which does create that file.
  const ToolResult plain = RunTool({"decompress", "-q", dir + "/damaged.mrx"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_FALSE(FileExists(dir + "/damaged.las")) << "without --salvage nothing is kept";

  const ToolResult run = RunTool({"decompress", "--salvage", dir + "/damaged.mrx"});
  // The status stays 1 even though a file is written, so scripts notice the loss.
  EXPECT_EQ(run.exit_code, 1) << "points were lost";
  // Chunks as users count them, the reason once.
  const std::string lost = "chunk 2 of 3 (points 1000 to 1999) lost: it is corrupt\n";
  EXPECT_NE(run.err.find(dir + "/damaged.mrx: " + lost), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("index"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("salvaged 2000 of 3000 points"), std::string::npos) << run.err;

  const Bytes salvaged = ReadFile(dir + "/damaged.las");
  const Bytes all = PointBlock(whole);
  // With 28-byte records the block is 84000 bytes. Bytes 0 to 27999 and 56000 to 83999 are
  // expected back, which leaves out points 1000 to 1999.
  const size_t record = all.size() / 3000;
  Bytes expected(all.begin(), all.begin() + static_cast<long>(1000 * record));
  expected.insert(expected.end(), all.begin() + static_cast<long>(2000 * record), all.end());
  EXPECT_TRUE(PointBlock(salvaged) == expected);
  const ToolResult check = RunTool({"verify", "-q", dir + "/damaged.las"});
  EXPECT_EQ(check.exit_code, 0) << "counts and bounds fit the kept points: " << check.out;

  // An intact file salvages to what decompress gives, with status 0.
  const ToolResult intact = RunTool({"decompress", "-q", "--salvage", golden, "-o", dir + "/intact.las"});
  EXPECT_EQ(intact.exit_code, 0) << intact.err;
  // Compares whole files, headers included, not just the points.
  EXPECT_TRUE(ReadFile(dir + "/intact.las") == whole);
}

// A file of one chunk cut short: every command that reads points numbers
// the chunk as users count chunks (1 of 1, not "index 0 of 2"), gives the
// reason once and says which points it concerns.
TEST(ChunkMessagesTest, CutOffChunkIsNamedAsUsersCountChunks) {
  const Bytes tile = ReadFile(SharedData("real/mrx/nc-3-2-0-4.mrx"));  // 36430 points in one chunk
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  const std::string dir = FreshDir("chunk-messages");
  const std::string cut = dir + "/cut.mrx";
  // Reading fails at point 36414, so the last 16 of the points 0 to 36429 are out of reach.
  WriteFile(cut, Bytes(tile.begin(), tile.end() - 100));
  const std::string chunk = "chunk 1 of 1 (points 0 to 36429)";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Most texts end in a newline, so nothing may follow the reason. Salvage names no single point
  // because it drops the whole chunk, and index adds that it wrote nothing.
  const Case cases[] = {
      {{"verify", cut}, cut + ": point 36414: the file ends inside " + chunk + "\n"},
      {{"decompress", "-q", cut, dir + "/plain.las"}, cut + ": point 36414: the file ends inside " + chunk + "\n"},
      {{"decompress", "-q", "--salvage", cut, dir + "/salvaged.las"}, cut + ": " + chunk + " lost: the file ends inside it\n"},
      {{"info", "--stats", cut}, "point 36414: the file ends inside " + chunk + "\n"},
      {{"dump", cut}, cut + ": point 36414: the file ends inside " + chunk + "\n"},
      {{"extract", "-q", "--bbox", "0", "0", "1e9", "1e9", cut, dir + "/box.las"},
       cut + ": point 36414: the file ends inside " + chunk + "\n"},
      {{"extract", "-q", "--class", "2", cut, dir + "/class.las"},
       cut + ": point 36414: the file ends inside " + chunk + "\n"},
      {{"index", "-q", cut}, cut + ": point 36414: the file ends inside " + chunk + "; no index written\n"},
      {{"thin", "-q", "--every", "2", cut, dir + "/thin.las"},
       cut + ": point 36414: the file ends inside " + chunk + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 1);
    const std::string printed = run.out + run.err;
    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    // Wording of the library that must have been translated for the user.
    for (const char* library_words : {"with index", "while reading", "end-of-file"}) {
      EXPECT_EQ(printed.find(library_words), std::string::npos) << printed;
    }
  }
}

// Both files must hold 3000 points in chunks of 1000, since the test's expected message and byte
// ranges are fixed to those numbers.
INSTANTIATE_TEST_SUITE_P(PointwiseAndLayered, SalvageTest,
                         ::testing::Values("f1-x0-v2-c1000.mrx", "f6-x0-v3-c1000.mrx"));

}  // namespace
}  // namespace morlix_test
