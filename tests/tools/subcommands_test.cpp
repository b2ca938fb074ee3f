// morlix index, extract and dump, and verify's recount of the header.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

double F64(const Bytes& file, size_t at) {
  double value = 0;
  // Copied bytewise because header fields such as the one at 131 are not aligned for a double. The
  // caller must make sure that at + 8 is within the file.
  std::memcpy(&value, &file[at], 8);
  return value;
}

// Stored coordinates are signed: four bytes of FF give -1, not 4294967295.
int32_t I32(const Bytes& file, size_t at) { return static_cast<int32_t>(ReadU32(file, at)); }

// Writes |mrx| again through the library with an index, as an application
// asking the writer for one does; returns the index it wrote.
Bytes IndexAsTheWriterMakesIt(const std::string& mrx, const std::string& copy) {
  morlix_POINTER reader = nullptr;
  morlix_POINTER writer = nullptr;
  morlix_create(&reader);
  morlix_create(&writer);
  morlix_BOOL compressed = 0;
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  // ok gathers the outcome: after the first failure the remaining copy steps are skipped, yet the
  // reader and both handles are still released below.
  bool ok = morlix_open_reader(reader, mrx.c_str(), &compressed) == 0;
  morlix_get_header_pointer(reader, &header);
  morlix_get_point_pointer(reader, &point);
  // The index is requested before the writer opens, and the points then go through
  // morlix_write_indexed_point.
  ok = ok && morlix_set_header(writer, header) == 0 && morlix_create_spatial_index(writer, 1, 0) == 0 &&
       morlix_open_writer(writer, copy.c_str(), 1) == 0;
  for (uint32_t i = 0; ok && i < header->number_of_point_records; ++i) {
    // point was fetched once, before the loop; each read refills the same struct, which is then
    // handed to the writer.
    ok = morlix_read_point(reader) == 0 && morlix_set_point(writer, point) == 0 &&
         morlix_write_indexed_point(writer) == 0;
  }
  ok = ok && morlix_close_writer(writer) == 0;
  morlix_close_reader(reader);
  morlix_destroy(reader);
  morlix_destroy(writer);
  // EXPECT and not ASSERT, since a gtest ASSERT returns without a value and cannot stand in a
  // function that returns Bytes.
  EXPECT_TRUE(ok);
  // The index lies beside the copy under the same stem: reference.mrx gives reference.lax. It is
  // read only after the writer has closed.
  return ReadFile(fs::path(copy).replace_extension(".lax").string());
}

TEST(IndexCommandTest, WritesTheIndexTheWriterWouldAndKeepsAnExistingOne) {
  const std::string tile = SharedData("real/mrx/nc-3-2-0-4.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::string dir = FreshDir("index-command");
  const Bytes expected = IndexAsTheWriterMakesIt(tile, dir + "/reference.mrx");
  // Without this, an empty reference could match an index file that is just as empty.
  ASSERT_GT(expected.size(), 8u);
  fs::copy_file(tile, dir + "/tile.mrx");
  // The same tile with an upper-case extension: its index is expected as TILE.LAX, so the test
  // needs a file system that tells case apart.
  fs::copy_file(tile, dir + "/TILE.MRX");

  ToolResult run = RunTool({"index", dir + "/tile.mrx", dir + "/TILE.MRX"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(ReadFile(dir + "/tile.lax") == expected);
  EXPECT_TRUE(ReadFile(dir + "/TILE.LAX") == expected);
  // The six are reference.mrx, tile.mrx and TILE.MRX with one index each, so a leftover temporary
  // file would show.
  EXPECT_EQ(ListFiles(dir, "").size(), 6u) << "nothing else is left in the directory";

  // Three bytes that no real index equals: the size check after the refused run shows that the old
  // file was left untouched.
  WriteFile(dir + "/tile.lax", {'o', 'l', 'd'});
  run = RunTool({"index", dir + "/tile.mrx"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(dir + "/tile.lax").size(), 3u);
  run = RunTool({"index", "-qf", dir + "/tile.mrx"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(ReadFile(dir + "/tile.lax") == expected);
}

// The points of a plain LAS file whose x and y lie in [min, max).
Bytes InsideRectangle(const Bytes& las, double min_x, double min_y, double max_x, double max_y) {
  // Offsets of the LAS header: 96 holds the start of the points, 105 the record length in two
  // bytes, 131 and 139 the x and y scales, 155 and 163 their offsets.
  const size_t offset = ReadU32(las, 96);
  const size_t record = las[105] | (las[106] << 8);
  const double sx = F64(las, 131), sy = F64(las, 139), ox = F64(las, 155), oy = F64(las, 163);
  Bytes inside;
  // Steps by whole records and ignores a shorter tail. The record length must not be 0, or the
  // loop would not advance.
  for (size_t at = offset; at + record <= las.size(); at += record) {
    // A stored 150 with scale 0.01 and offset 1000 stands for 1001.5.
    const double x = I32(las, at) * sx + ox;
    const double y = I32(las, at + 4) * sy + oy;
    if (min_x <= x && x < max_x && min_y <= y && y < max_y) {
      inside.insert(inside.end(), las.begin() + static_cast<long>(at), las.begin() + static_cast<long>(at + record));
    }
  }
  return inside;
}

TEST(ExtractCommandTest, CopiesExactlyThePointsInsideWithOrWithoutTheIndex) {
  const std::string tile = SharedData("real/mrx/nc-3-2-2-4.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::string dir = FreshDir("extract-command");
  fs::copy_file(tile, dir + "/tile.mrx");
  ASSERT_EQ(RunTool({"decompress", "-q", dir + "/tile.mrx"}).exit_code, 0);
  const Bytes whole = ReadFile(dir + "/tile.las");
  // The header stores the maximum before the minimum on each axis: max x at 179, min x at 187, max
  // y at 195, min y at 203.
  const double min_x = F64(whole, 187), max_x = F64(whole, 179), min_y = F64(whole, 203), max_y = F64(whole, 195);
  const double mid_x = (min_x + max_x) / 2, mid_y = (min_y + max_y) / 2;
  // The quarter with low x and high y. Upper edges are exclusive, so max_y + 1 keeps the points
  // that lie exactly on max_y. The expected bytes come from the decompressed tile, not from
  // extract itself.
  const Bytes expected = InsideRectangle(whole, min_x, mid_y, mid_x, max_y + 1);
  ASSERT_FALSE(expected.empty());
  const std::vector<std::string> box = {"--bbox", std::to_string(min_x), std::to_string(mid_y),
                                        std::to_string(mid_x), std::to_string(max_y + 1)};
  auto extract = [&](const std::string& output) {
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), box.begin(), box.end());
    args.insert(args.end(), {dir + "/tile.mrx", output});
    return RunTool(args);
  };
  ToolResult run = extract(dir + "/plain.las");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Bytes plain = ReadFile(dir + "/plain.las");
  EXPECT_TRUE(PointBlock(plain) == expected);
  // Dividing by the record length turns bytes into points: 380 bytes would be 10 points.
  EXPECT_EQ(ReadU32(plain, 107), expected.size() / 38) << "the header counts the copied points";
  EXPECT_EQ(RunTool({"verify", "-q", dir + "/plain.las"}).exit_code, 0);

  // Built only now, so the extraction above ran without an index and the next one finds tile.lax
  // beside the tile. Both must give the same records in the same order.
  ASSERT_EQ(RunTool({"index", dir + "/tile.mrx"}).exit_code, 0);
  run = extract(dir + "/indexed.mrx");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Decompressed first, because only plain records can be compared byte for byte with the expected
  // ones.
  ASSERT_EQ(RunTool({"decompress", "-q", dir + "/indexed.mrx"}).exit_code, 0);
  EXPECT_TRUE(PointBlock(ReadFile(dir + "/indexed.las")) == expected);

  const std::vector<std::vector<std::string>> mistakes = {
      {"extract", dir + "/tile.mrx", dir + "/x.las"},
      {"extract", "--bbox", "1", "2", "3", dir + "/tile.mrx", dir + "/x.las"},
      {"extract", "--bbox", "3", "0", "1", "5", dir + "/tile.mrx", dir + "/x.las"},
      {"extract", "--bbox", "1", "0", "1", "5", dir + "/tile.mrx", dir + "/x.las"},  // no width
      {"extract", "--bbox", "0", "5", "1", "5", dir + "/tile.mrx", dir + "/x.las"},  // no height
      {"extract", "--bbox", "0", "0", "1", "one", dir + "/tile.mrx", dir + "/x.las"},
  };
  for (const std::vector<std::string>& args : mistakes) {
    // Mistakes in the arguments end with 2, whereas a refused overwrite or an absent input ends
    // with 1.
    EXPECT_EQ(RunTool(args).exit_code, 2) << args[2];
  }
  // All the faulty calls name the same output, so one check shows that none of them created it.
  EXPECT_FALSE(FileExists(dir + "/x.las"));
}

// A rectangle that holds no point gives a file of no point: its header
// counts none and bounds nothing, and verify accepts it.
TEST(ExtractCommandTest, RectangleWithoutPointsGivesAValidEmptyFile) {
  const std::string tile = SharedData("real/mrx/nc-3-2-2-4.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::string dir = FreshDir("extract-empty");
  for (const char* name : {"empty.las", "empty.mrx"}) {
    SCOPED_TRACE(name);
    const std::string out = dir + "/" + name;
    // Relies on the tile having no points in the unit square at the origin.
    const ToolResult run = RunTool({"extract", "--bbox", "0", "0", "1", "1", tile, out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Bytes file = ReadFile(out);
    EXPECT_EQ(ReadU32(file, 107), 0u);
    // Five counts of four bytes from 111 on, one for each return: return 2 is at 115. The same
    // offsets serve the .mrx file, whose header is read here without decompressing.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ReadU32(file, 111 + 4 * i), 0u) << "return " << i + 1;
    // Six doubles from 179 to 219, the maximum and minimum of x, y and z.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(F64(file, 179 + 8 * i), 0.0) << "bound " << i;
    const ToolResult verify = RunTool({"verify", out});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  }
}

TEST(DumpCommandTest, PrintsScaledCoordinatesAndChosenFields) {
  const std::string source = SharedData("golden/src-f1-x0.las");
  if (!FileExists(source)) GTEST_SKIP() << "no golden data";
  const Bytes las = ReadFile(source);
  const size_t first = ReadU32(las, 96);
  const size_t record = las[105] | (las[106] << 8);
  ToolResult run = RunTool({"dump", "--fields", "x,y,Z,intensity,classification", "-n", "2", source});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ostringstream expected;
  expected << "x,y,Z,intensity,classification\n";
  for (size_t i = 0; i < 2; ++i) {
    const size_t at = first + i * record;
    char line[200];
    // Lower-case x and y are scaled and printed with two decimals, while upper-case Z is the
    // stored integer. Classification takes the low five bits of its byte, as the upper three are
    // flags: 34 prints as 2.
    std::snprintf(line, sizeof(line), "%.2f,%.2f,%d,%u,%u\n", I32(las, at) * F64(las, 131) + F64(las, 155),
                  I32(las, at + 4) * F64(las, 139) + F64(las, 163), I32(las, at + 8),
                  static_cast<unsigned>(las[at + 12] | (las[at + 13] << 8)), static_cast<unsigned>(las[at + 15] & 31));
    expected << line;
  }
  EXPECT_EQ(run.out, expected.str());

  run = RunTool({"dump", "--no-header", source});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  size_t lines = 0;
  // One line for each point; a line of field names would make the count one too high.
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(lines, ReadU32(las, 107));
  EXPECT_EQ(run.out.find(",gps_time"), std::string::npos);

  // Earlier names give the same values under the names asked for.
  run = RunTool({"dump", "--fields", "point_source_ID,synthetic_flag", "-n", "2", source});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ToolResult current = RunTool({"dump", "--fields", "point_source_id,synthetic", "-n", "2", source});
  // Everything from the first newline on is compared, which leaves out the line of names.
  EXPECT_EQ(run.out.substr(run.out.find('\n')), current.out.substr(current.out.find('\n')));
  // The heading shows the current names even when the earlier ones were asked for.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "point_source_id,synthetic");

  run = RunTool({"dump", "--fields", "x,red", source});  // format 1 has no colour
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("no field 'red'"), std::string::npos) << run.err;
}

TEST(VerifyRecountTest, ReportsEachHeaderCountAndBoundThePointsContradict) {
  const std::string source = SharedData("golden/src-f1-x0.las");
  if (!FileExists(source)) GTEST_SKIP() << "no golden data";
  Bytes las = ReadFile(source);
  const unsigned first_returns = ReadU32(las, 111);
  // The true count is kept before it is wiped. Were it 0 already, the zeroed header would agree
  // with the points and there would be nothing to report.
  ASSERT_GT(first_returns, 0u);
  // Clears the five counts per return at 111 to 127 and stops before 131, where the x scale
  // begins.
  for (size_t at = 111; at < 131; at += 4) WriteU32(&las, at, 0);
  // Raises the bound above the true maximum, so no point reaches it; the points themselves stay
  // unchanged.
  WriteF64(&las, 179, F64(las, 179) + 10);  // max x
  const std::string dir = FreshDir("verify-recount");
  WriteFile(dir + "/wrong.las", las);
  // The points are sound: the header's statistics are warned of, and fail
  // only under --strict.
  for (const bool strict : {false, true}) {
    const ToolResult run = strict ? RunTool({"verify", "--strict", dir + "/wrong.las"})
                                  : RunTool({"verify", dir + "/wrong.las"});
    EXPECT_EQ(run.exit_code, strict ? 1 : 0) << run.out;
    // The message must give both numbers, the header's 0 and the count from the points, in both
    // modes.
    EXPECT_NE(run.out.find("the header counts 0 points of return 1, the points " + std::to_string(first_returns)),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("the header's max x is "), std::string::npos) << run.out;
  }
}

TEST(SubcommandUsageTest, IndexExtractAndDumpRefuseMissingInputs) {
  for (const char* command : {"index", "extract", "dump"}) {
    SCOPED_TRACE(command);
    const ToolResult bare = RunTool({command});
    // No input at all is a usage mistake and ends with 2; a named input that does not exist, as
    // below, ends with 1.
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_NE(bare.err.find("--help"), std::string::npos) << bare.err;
  }
  const ToolResult missing = RunTool({"index", TempPath("absent.mrx")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("absent.mrx: no such file"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace morlix_test
