// tile and sort: the points of every tile and the sorted order compared
// with brute-force computations over the decoded points, the spatial order
// answering rectangle queries from fewer stretches of the file, and memory
// that stays bounded when the points do not fit in the memory allowed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"
#include "tools/verb_files.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using TileKey = std::pair<long long, long long>;

struct TileCase {
  std::vector<std::string> inputs;
  double size;
  double buffer;
  bool withheld;
  std::vector<std::string> extra_args;
};

// Every tile's points, in input order, by brute force over the decoded points.
std::map<TileKey, std::vector<Record>> TilesByHand(const TileCase& c) {
  std::map<TileKey, std::vector<Record>> tiles;
  std::map<TileKey, bool> owns;
  for (const std::string& input : c.inputs) {
    const PointFile file = ReadPoints(input);
    for (const Record& r : file.records) {
      const RecordFields p = FieldsOf(file.header, r);
      const long long own_i = static_cast<long long>(std::floor(p.x / c.size));
      const long long own_j = static_cast<long long>(std::floor(p.y / c.size));
      for (long long i = own_i - 2; i <= own_i + 2; ++i) {
        for (long long j = own_j - 2; j <= own_j + 2; ++j) {
          const bool own = i == own_i && j == own_j;
          const bool near = i * c.size - c.buffer <= p.x && p.x < (i + 1) * c.size + c.buffer &&
                            j * c.size - c.buffer <= p.y && p.y < (j + 1) * c.size + c.buffer;
          if (!own && !near) continue;
          Record copy = r;
          if (!own && c.withheld) copy[15] = static_cast<char>(copy[15] | (file.header.point_data_format >= 6 ? 4 : 128));
          tiles[{i, j}].push_back(copy);
          owns[{i, j}] = owns[{i, j}] || own;
        }
      }
    }
  }
  for (auto it = tiles.begin(); it != tiles.end();) it = owns[it->first] ? std::next(it) : tiles.erase(it);
  return tiles;
}

TEST(TileVerbTest, EveryTileHoldsThePointsOfItsSquareAndBuffer) {
  const std::string synthetic = FreshDir("tile-inputs");
  WriteSynthetic(synthetic + "/a.mrx", 6, 6000, 11);
  WriteSynthetic(synthetic + "/b.mrx", 6, 4000, 12);
  std::vector<TileCase> cases = {
      {{synthetic + "/a.mrx", synthetic + "/b.mrx"}, 50, 0, false, {}},
      {{synthetic + "/a.mrx"}, 37.5, 5, false, {"--suffix", "las"}},
  };
  for (const std::string& input : VerbInputs()) {
    if (input.find("/real/") != std::string::npos) {
      // Points of 38 bytes, far more than 64K of them: tiles are written
      // from the temporary file.
      cases.push_back({{input}, 500, 20, true, {"--memory", "64K"}});
    } else if (input.find("f8") != std::string::npos || input.find("f1") != std::string::npos) {
      cases.push_back({{input}, 60, 3, true, {"--suffix", "mrx", "--memory", "64K"}});
    }
  }
  int n = 0;
  for (const TileCase& c : cases) {
    const std::string dir = FreshDir("tiles-" + std::to_string(n++));
    std::vector<std::string> args = {"tile", "--size", std::to_string(c.size), "--buffer", std::to_string(c.buffer)};
    if (c.withheld) args.push_back("--buffer-withheld");
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    args.push_back(dir + "/out");
    const ToolResult run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << Join(args) << run.err;
    const std::map<TileKey, std::vector<Record>> expected = TilesByHand(c);
    const std::vector<std::string> written = ListFiles(dir + "/out", "");
    EXPECT_EQ(written.size(), expected.size()) << Join(args);
    for (const std::string& path : written) {
      // X_Y.las: the lower-left corner.
      const std::string name = path.substr(path.rfind('/') + 1);
      const double x = std::strtod(name.c_str(), nullptr);
      const double y = std::strtod(name.c_str() + name.find('_') + 1, nullptr);
      const TileKey key{std::llround(x / c.size), std::llround(y / c.size)};
      ASSERT_TRUE(expected.count(key)) << name;
      EXPECT_TRUE(ReadPoints(path).records == expected.at(key)) << Join(args) << ": " << name;
      ExpectVerifies(path);
    }
    const ToolResult again = RunTool(args);
    EXPECT_EQ(again.exit_code, 1) << "existing tiles are kept without --force";
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  }
}

TEST(TileVerbTest, RefusesInputsThatCannotShareTiles) {
  const std::string dir = FreshDir("tile-refused");
  WriteSynthetic(dir + "/one.las", 1, 100, 1);
  WriteSynthetic(dir + "/three.las", 3, 100, 2);
  ToolResult run = RunTool({"tile", "--size", "10", dir + "/one.las", dir + "/three.las", dir + "/out"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("three.las: point format 3, not the 1 of " + dir + "/one.las"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir + "/out"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tile", dir + "/one.las", dir + "/out"},
           {"tile", "--size", "-1", dir + "/one.las", dir + "/out"},
           {"tile", "--size", "10", "--buffer", "11", dir + "/one.las", dir + "/out"},
           {"tile", "--size", "10", "--memory", "1K", dir + "/one.las", dir + "/out"},
           {"tile", "--size", "10", "--prefix", "../x", dir + "/one.las", dir + "/out"},
       }) {
    EXPECT_EQ(RunTool(args).exit_code, 2) << Join(args);
  }
}

// Squares so small beside the coordinates that their numbers cannot be
// counted are refused naming the input, with nothing written; a file without
// points thins, sorts and tiles to nothing.
TEST(GridVerbTest, UncountableSquaresAreRefusedAndEmptyInputsPass) {
  const std::string dir = FreshDir("grid-extremes");
  const std::string points = dir + "/points.las";
  WriteSynthetic(points, 3, 50, 3);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{"thin", "--cell", "1e-300", points, dir + "/out.las"}, 1},
      {{"thin", "--cell", "1e-12", "--keep", "central", points, dir + "/out.mrx"}, 1},
      {{"tile", "--size", "1e-300", points, dir + "/tiles"}, 1},
      {{"tile", "--size", "1e-12", "--buffer", "1e-13", points, dir + "/tiles"}, 1},
  };
  for (const Case& c : cases) {
    const ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << Join(c.args) << run.err;
    EXPECT_NE(run.err.find(points), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("too far"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ListFiles(dir, "").size(), 1u) << "only the input";

  for (const char* name : {"/empty.las", "/empty.mrx"}) {
    const std::string empty = dir + name;
    WriteSynthetic(empty, 6, 0, 1);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"thin", "--cell", "5", empty, dir + "/thin.las"},
             {"thin", "--cell", "5", "--keep", "central", empty, dir + "/thin.mrx"},
             {"sort", empty, dir + "/sort.mrx"},
             {"sort", "--gps-time", empty, dir + "/sort.las"},
         }) {
      std::vector<std::string> forced = args;
      forced.insert(forced.begin() + 1, "-f");
      const ToolResult run = RunTool(forced);
      ASSERT_EQ(run.exit_code, 0) << Join(forced) << run.err;
      EXPECT_TRUE(ReadPoints(forced.back()).records.empty());
      ExpectVerifies(forced.back());
    }
    const ToolResult tiled = RunTool({"tile", "--size", "5", empty, dir + "/no-tiles"});
    EXPECT_EQ(tiled.exit_code, 0) << tiled.err;
    EXPECT_TRUE(ListFiles(dir + "/no-tiles", "").empty());
  }
}

// Points on the corners of squares whose side is no binary fraction (0.3 /
// 0.1 is 2.9999999999999996) lie in the square above and right of them, the
// square named after that corner, as extract --bbox counts them.
TEST(GridVerbTest, PointsOnEdgesBelongToTheSquareAboveThem) {
  const std::string dir = FreshDir("grid-edges");
  const std::string points = dir + "/edges.las";
  const std::vector<int32_t> stored = {29, 30, 60, 70, -30};  // hundredths
  WriteSynthetic(points, 1, static_cast<int>(stored.size()), 5);
  std::vector<unsigned char> bytes = ReadFile(points);
  WriteF64(&bytes, 155, 0);  // offsets x and y of 0
  WriteF64(&bytes, 163, 0);
  for (const size_t at : {179, 195}) WriteF64(&bytes, at, 0.7);   // max x, max y
  for (const size_t at : {187, 203}) WriteF64(&bytes, at, -0.3);  // min x, min y
  const size_t first = ReadU32(bytes, 96);  // offset to the points
  for (size_t n = 0; n < stored.size(); ++n) {
    std::memcpy(&bytes[first + n * 32], &stored[n], 4);
    std::memcpy(&bytes[first + n * 32 + 4], &stored[n], 4);
  }
  WriteFile(points, bytes);

  const ToolResult tiled = RunTool({"tile", "--size", "0.1", points, dir + "/tiles"});
  ASSERT_EQ(tiled.exit_code, 0) << tiled.err;
  std::vector<std::string> names;
  for (const std::string& tile : ListFiles(dir + "/tiles", ".las")) {
    names.push_back(tile.substr(tile.rfind('/') + 1));
    EXPECT_EQ(ReadPoints(tile).records.size(), 1u) << tile;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"-0.3_-0.3.las", "0.2_0.2.las", "0.3_0.3.las", "0.6_0.6.las",
                                             "0.7_0.7.las"}));
  const ToolResult thinned = RunTool({"thin", "--cell", "0.1", points, dir + "/thin.las"});
  ASSERT_EQ(thinned.exit_code, 0) << thinned.err;
  EXPECT_EQ(ReadPoints(dir + "/thin.las").records.size(), stored.size()) << "each point alone in its square";
}

// Tiles that would land on inputs are refused, with --force too, before any
// tile is written.
TEST(TileVerbTest, NoTileReplacesAnInput) {
  const std::string dir = FreshDir("tile-over-inputs");
  WriteSynthetic(dir + "/scan.las", 1, 3000, 4);
  ASSERT_EQ(RunTool({"tile", "--size", "50", dir + "/scan.las", dir + "/first"}).exit_code, 0);
  std::vector<std::string> tiles = ListFiles(dir + "/first", ".las");
  ASSERT_GE(tiles.size(), 3u);
  std::sort(tiles.begin(), tiles.end());
  // The last tile (by name, as by corner here) is an input: the others
  // would be written before it.
  const std::string last = tiles.back();
  for (size_t n = 0; n + 1 < tiles.size(); ++n) std::remove(tiles[n].c_str());
  const std::vector<unsigned char> before = ReadFile(last);
  const std::vector<std::string> args = {"tile", "-f", "--size", "50", dir + "/scan.las", last, dir + "/first"};
  const ToolResult run = RunTool(args);
  EXPECT_EQ(run.exit_code, 1) << Join(args);
  EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(last) == before);
  EXPECT_EQ(ListFiles(dir + "/first", "").size(), 1u) << "no other tile written";
}

// Inputs whose extra bytes mean other things are not joined under the
// first one's names and types.
TEST(TileVerbTest, MergeAndTileRefuseOtherExtraBytesAttributes) {
  const std::string dir = FreshDir("other-extra-bytes");
  WriteSynthetic(dir + "/first.las", 1, 100, 6);
  const std::vector<unsigned char> first = ReadFile(dir + "/first.las");
  const std::string text(first.begin(), first.end());
  const size_t name = text.find("weight");
  ASSERT_NE(name, std::string::npos);
  const struct {
    const char* what;
    size_t at;
    unsigned char value;
  } changes[] = {{"another name", name, 'h'}, {"another type", name - 2, 9}};
  for (const auto& change : changes) {
    std::vector<unsigned char> other = first;
    other[change.at] = change.value;
    WriteFile(dir + "/other.las", other);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"merge", dir + "/first.las", dir + "/other.las", dir + "/merged.las"},
             {"merge", "--rescale", dir + "/first.las", dir + "/other.las", dir + "/merged.mrx"},
             {"tile", "--size", "50", dir + "/first.las", dir + "/other.las", dir + "/tiles"},
         }) {
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1) << change.what << ": " << Join(args);
      EXPECT_NE(run.err.find("other.las: other extra-bytes attributes than"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ListFiles(dir, "").size(), 2u) << change.what << ": nothing written";
  }
}

std::vector<Record> Sorted(std::vector<Record> records) {
  std::sort(records.begin(), records.end());
  return records;
}

// The stretches of consecutive points inside each of a grid of rectangles:
// what an index needs at least to answer the queries.
size_t StretchesForQueries(const PointFile& file) {
  const morlix_header_struct& h = file.header;
  size_t stretches = 0;
  const int kSide = 5;
  for (int qi = 0; qi < kSide; ++qi) {
    for (int qj = 0; qj < kSide; ++qj) {
      const double x0 = h.min_x + (h.max_x - h.min_x) * qi / kSide, x1 = h.min_x + (h.max_x - h.min_x) * (qi + 1) / kSide;
      const double y0 = h.min_y + (h.max_y - h.min_y) * qj / kSide, y1 = h.min_y + (h.max_y - h.min_y) * (qj + 1) / kSide;
      bool inside_before = false;
      for (const Record& r : file.records) {
        const RecordFields p = FieldsOf(h, r);
        const bool inside = x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1;
        if (inside && !inside_before) ++stretches;
        inside_before = inside;
      }
    }
  }
  return stretches;
}

// "index intervals A -> B" of the report.
std::pair<long, long> ReportedIntervals(const std::string& report) {
  const size_t at = report.find("index intervals ");
  if (at == std::string::npos) return {-1, -1};
  char* end = nullptr;
  const long before = std::strtol(report.c_str() + at + 16, &end, 10);
  const long after = std::strtol(end + 4, nullptr, 10);
  return {before, after};
}

TEST(SortVerbTest, SpatialOrderKeepsThePointsAndNeedsFewerStretchesPerQuery) {
  const std::string dir = FreshDir("sort");
  int n = 0;
  for (const std::string& input : VerbInputs()) {
    const PointFile source = ReadPoints(input);
    const std::string out = dir + "/sorted" + std::to_string(n) + ".mrx";
    const std::string spilled = dir + "/spilled" + std::to_string(n++) + ".mrx";
    const ToolResult run = RunTool({"sort", input, out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const PointFile sorted = ReadPoints(out);
    EXPECT_TRUE(Sorted(sorted.records) == Sorted(source.records)) << input;
    ExpectVerifies(out);
    ASSERT_EQ(RunTool({"sort", "--memory", "64K", input, spilled}).exit_code, 0);
    EXPECT_TRUE(ReadFile(spilled) == ReadFile(out)) << input << ": sorted through the temporary file alike";
    if (input.find("/real/") == std::string::npos) continue;
    EXPECT_LT(StretchesForQueries(sorted), StretchesForQueries(source)) << input;
    const std::pair<long, long> intervals = ReportedIntervals(run.err);
    EXPECT_GT(intervals.second, 0) << run.err;
    EXPECT_LT(intervals.second, intervals.first) << run.err;
    EXPECT_NE(run.err.find("compressed size"), std::string::npos) << run.err;
  }
}

TEST(SortVerbTest, GpsTimeOrderIsStableAndFiltersApply) {
  const std::string dir = FreshDir("sort-time");
  for (const std::string& input : VerbInputs()) {
    const PointFile source = ReadPoints(input);
    std::vector<Record> expected;
    for (const Record& r : source.records) {
      if (FieldsOf(source.header, r).classification != 9) expected.push_back(r);
    }
    std::stable_sort(expected.begin(), expected.end(), [&](const Record& a, const Record& b) {
      return FieldsOf(source.header, a).gps_time < FieldsOf(source.header, b).gps_time;
    });
    for (const char* memory : {"256M", "64K"}) {
      const std::string out = dir + "/by-time-" + memory + ".las";
      const ToolResult run =
          RunTool({"sort", "-f", "--gps-time", "--memory", memory, "--class", "0,1,2,3,6", input, out});
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(ReadPoints(out).records == expected) << input << " " << memory;
      ExpectVerifies(out);
    }
  }
  WriteSynthetic(dir + "/no-time.las", 2, 10, 1);
  EXPECT_EQ(RunTool({"sort", "--gps-time", dir + "/no-time.las", dir + "/x.las"}).exit_code, 1);
  EXPECT_EQ(RunTool({"sort", "--gps-time", "--cell", "2", dir + "/no-time.las", dir + "/x.las"}).exit_code, 2);
}

// A header whose bounding box no grid can divide (not finite, or beyond
// 32 bits of index cells) gives no spatial order: sort and index refuse it
// naming the input, in the tool's words only (the library's index would
// print its own line); by GPS time it sorts, warning that no intervals can
// be reported.
TEST(SortVerbTest, AbsurdHeaderBoundsAreRefusedNamingTheInput) {
  const std::string dir = FreshDir("sort-absurd-bounds");
  WriteSynthetic(dir + "/scan.las", 1, 200, 4);
  const std::vector<unsigned char> source = ReadFile(dir + "/scan.las");
  const double infinity = HUGE_VAL;
  const struct {
    double min_x, max_x;
    const char* words;
  } boxes[] = {{-1e308, 1e308, "too large to divide into cells"},
               {-1e20, 10, "too large to divide into cells"},
               {-infinity, infinity, "not finite"},
               {std::nan(""), 10, "not finite"}};
  for (const auto& box : boxes) {
    SCOPED_TRACE(box.min_x);
    std::vector<unsigned char> bytes = source;
    WriteF64(&bytes, 179, box.max_x);
    WriteF64(&bytes, 187, box.min_x);
    const std::string input = dir + "/absurd.las";
    WriteFile(input, bytes);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"sort", input, dir + "/sorted.las"}, {"index", input}}) {
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1) << Join(args) << run.err;
      EXPECT_EQ(run.err.rfind("morlix " + args[0] + ": " + input + ": the header's bounding box [", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(box.words), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(FileExists(dir + "/sorted.las"));
    EXPECT_FALSE(FileExists(dir + "/absurd.lax"));
    const ToolResult by_time = RunTool({"sort", "-f", "--gps-time", input, dir + "/by-time.las"});
    EXPECT_EQ(by_time.exit_code, 0) << by_time.err;
    EXPECT_NE(by_time.err.find(input + ": warning: no index intervals to report"), std::string::npos) << by_time.err;
    EXPECT_EQ(by_time.err.find("ERROR"), std::string::npos) << by_time.err;
    EXPECT_EQ(ReadPoints(dir + "/by-time.las").records.size(), 200u);
  }
}

// Users merge and tile thousands of tiles: more inputs than the process
// may hold open files give the same output as without the limit. (Each
// input held two descriptors open till the end: 40 inputs failed.)
TEST(ManyInputsTest, MergeAndTileReadMoreInputsThanTheOpenFileLimit) {
  const std::string dir = FreshDir("many-inputs");
  constexpr int kInputs = 80;
  constexpr long long kOpenFiles = 48;
  std::vector<std::string> inputs;
  std::vector<Record> expected;
  for (int i = 0; i < kInputs; ++i) {
    inputs.push_back(dir + "/in" + std::to_string(i) + (i % 2 ? ".mrx" : ".las"));
    WriteSynthetic(inputs.back(), 3, 5, static_cast<unsigned>(i));
    const std::vector<Record> records = ReadPoints(inputs.back()).records;
    expected.insert(expected.end(), records.begin(), records.end());
  }
  const struct {
    std::string command;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {{"merge", {}, "-merged.mrx"}, {"merge", {"--class", "2"}, "-ground.las"},
               {"tile", {"--size", "0.5"}, "-tiles"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + c.out);
    std::vector<std::string> args = {c.command};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::vector<std::string> unlimited = args;
    args.push_back(dir + "/limited" + c.out);
    unlimited.push_back(dir + "/unlimited" + c.out);
    ToolSetup setup;
    setup.open_files_limit = kOpenFiles;
    ToolProcess tool(args, setup);
    const ToolResult run = tool.Wait();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_EQ(RunTool(unlimited).exit_code, 0);
    if (c.command == "tile") {
      const std::vector<std::string> tiles = ListFiles(dir + "/unlimited" + c.out, "");
      EXPECT_GT(tiles.size(), 1u);
      EXPECT_EQ(ListFiles(dir + "/limited" + c.out, "").size(), tiles.size());
      size_t points = 0;
      for (const std::string& tile : tiles) {
        const std::string name = tile.substr(tile.rfind('/'));
        EXPECT_TRUE(ReadFile(tile) == ReadFile(dir + "/limited" + c.out + name)) << name;
        points += ReadPoints(tile).records.size();
      }
      EXPECT_EQ(points, expected.size());
      continue;
    }
    EXPECT_TRUE(ReadFile(args.back()) == ReadFile(unlimited.back()));
    std::vector<Record> wanted;
    const PointFile merged = ReadPoints(args.back());
    for (const Record& r : expected) {
      if (c.options.empty() || FieldsOf(merged.header, r).classification == 2) wanted.push_back(r);
    }
    EXPECT_TRUE(merged.records == wanted);
    ExpectVerifies(args.back());
  }
}

// An input is checked when the command starts and read again when its turn
// comes: one replaced in between by a file of the same layout but another
// scale, offset or count is refused, not read under the header checked
// (tile put such points into tiles they are not in). Standard input, the
// last input, holds the command after the checks: its bytes go through a
// pipe that fills, and the second input is replaced while the pipe waits.
TEST(ManyInputsTest, AnInputReplacedBeforeItsTurnIsRefused) {
  const std::string dir = FreshDir("replaced-input");
  const std::string first = dir + "/first.las", second = dir + "/second.las", piped = dir + "/piped.las";
  WriteSynthetic(first, 3, 50, 1);
  WriteSynthetic(second, 3, 50, 2);
  WriteSynthetic(piped, 3, 4000, 3);  // beyond what a pipe holds
  const std::vector<unsigned char> original = ReadFile(second), stdin_bytes = ReadFile(piped);
  const auto changed = [&](size_t at, double value) {
    std::vector<unsigned char> bytes = original;
    WriteF64(&bytes, at, value);
    return bytes;
  };
  std::vector<unsigned char> fewer = original;
  WriteU32(&fewer, 107, 40);  // the points counted; the rest of the file as it was
  const struct {
    const char* what;
    std::vector<unsigned char> replacement;
    bool refused;
  } replacements[] = {
      {"the same bytes", original, false},
      {"another scale", changed(131, 0.1), true},
      {"another offset", changed(155, 7.0), true},
      {"another count", fewer, true},
  };
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);  // a tool that ends early fails the write, not the test
  for (const char* command : {"merge", "tile"}) {
    for (const auto& r : replacements) {
      SCOPED_TRACE(std::string(command) + ", " + r.what);
      WriteFile(second, original);
      const std::string out = dir + "/out-" + command + (std::string(command) == "tile" ? "" : ".las");
      std::vector<std::string> args = {command};
      if (std::string(command) == "tile") args.insert(args.end(), {"--size", "50"});
      args.insert(args.end(), {first, second, "-", out});
      int pipe_ends[2];
      ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);  // the tool holds no write end: it sees the end
      ToolSetup setup;
      setup.stdin_fd = pipe_ends[0];
      ToolProcess tool(args, setup);
      close(pipe_ends[0]);
      const size_t half = stdin_bytes.size() / 2;
      // Returns once the tool reads standard input: the inputs before it are checked.
      EXPECT_EQ(write(pipe_ends[1], stdin_bytes.data(), half), static_cast<ssize_t>(half));
      WriteFile(second + ".new", r.replacement);
      ASSERT_EQ(std::rename((second + ".new").c_str(), second.c_str()), 0);
      const size_t rest = stdin_bytes.size() - half;
      EXPECT_EQ(write(pipe_ends[1], stdin_bytes.data() + half, rest), static_cast<ssize_t>(rest));
      close(pipe_ends[1]);
      const ToolResult run = tool.Wait();
      if (r.refused) {
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find("second.las: the file changed while the command ran"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out));
      } else {
        EXPECT_EQ(run.exit_code, 0) << run.err;
      }
      std::filesystem::remove_all(out);
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// sort, tile and organise keep what does not fit in --memory in a
// temporary file: one that cannot be created (TMPDIR where no file can be
// made) or written (a file size limit as on a full disk) fails the command
// with the reason, and nothing is left where the output was to go.
TEST(SpillFileTest, ATemporaryFileThatCannotBeMadeOrWrittenFailsTheCommand) {
  const std::string dir = FreshDir("spill");
  WriteSynthetic(dir + "/points.las", 1, 40000, 3);  // 1.1 MB of points
  const struct {
    const char* what;
    std::string temp_dir;
    long long file_size_limit;
    std::string message;
  } failures[] = {
      {"no temporary file", "/proc", -1, "cannot create a temporary file in '/proc': " + std::string(strerror(ENOENT))},
      {"a full disk", "", 256 << 10, "cannot write a temporary file: " + std::string(strerror(EFBIG))},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"sort", "--memory", "64K", dir + "/points.las", dir + "/out/sorted.las"},
      {"tile", "--size", "20", "--memory", "64K", dir + "/points.las", dir + "/out/tiles"},
      {"organise", "--limit", "1000", "--memory", "64K", dir + "/points.las", dir + "/out/organised.mrx"},
  };
  for (const auto& failure : failures) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(std::string(failure.what) + ": " + command[0]);
      fs::create_directory(dir + "/out");
      ToolSetup setup;
      setup.temp_dir = failure.temp_dir;
      setup.file_size_limit = failure.file_size_limit;
      ToolProcess tool(command, setup);
      const ToolResult run = tool.Wait();
      EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
      EXPECT_NE(run.err.find("morlix " + command[0] + ": " + failure.message), std::string::npos) << run.err;
      EXPECT_TRUE(fs::is_empty(dir + "/out")) << "nothing is left of the output";
      fs::remove_all(dir + "/out");
    }
  }
}

// Threads that the system will not start (each takes its stack from the
// tool's data) fail organise with the reason, leaving no output, where it
// ended the process.
TEST(ReorderMemoryTest, ThreadsThatCannotStartFailOrganise) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more memory than the limit allows";
#endif
  const std::string dir = FreshDir("threads");
  WriteSynthetic(dir + "/points.las", 1, 40000, 3);
  fs::create_directory(dir + "/out");
  ToolSetup limited;
  limited.data_limit = 1LL << 30;  // room for fewer than 4096 stacks
  ToolProcess tool({"organise", "-T", "4096", "--limit", "100", dir + "/points.las", dir + "/out/organised.mrx"},
                   limited);
  const ToolResult run = tool.Wait();
  EXPECT_EQ(run.exit_code, 1) << "signal " << run.signal << ": " << run.err;
  EXPECT_NE(run.err.find("morlix organise: cannot start a thread: "), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir + "/out")) << "nothing is left of the output";
}

// Memory stays bounded: under a limit on the tool's data far below the
// size of the points, holding them fails, and a small budget finishes with
// the same result. (Sanitizers reserve more than any such limit allows.)
TEST(ReorderMemoryTest, SortAndTileFinishUnderALimitBelowTheSizeOfThePoints) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more memory than the limit allows";
#endif
  const std::string dir = FreshDir("bounded");
  WriteSynthetic(dir + "/large.las", 1, 400000, 5);  // 16 MB of points
  constexpr long long kLimit = 12 << 20;
  const std::vector<std::vector<std::string>> commands = {
      {"sort", "-q", dir + "/large.las"},
      {"tile", "--size", "20", "--buffer", "1", dir + "/large.las"},
  };
  ToolSetup limited;
  limited.data_limit = kLimit;
  for (const std::vector<std::string>& command : commands) {
    const std::string suffix = command[0] == "sort" ? ".las" : "";
    std::vector<std::string> whole = command, bounded = command;
    whole.push_back(dir + "/whole-" + command[0] + suffix);
    bounded.insert(bounded.begin() + 1, {"--memory", "1M"});
    bounded.push_back(dir + "/bounded-" + command[0] + suffix);
    ToolProcess holding(whole, limited);
    const ToolResult refused = holding.Wait();
    EXPECT_EQ(refused.exit_code, 1) << command[0] << ": the limit is below what the points take";
    EXPECT_NE(refused.err.find("out of memory"), std::string::npos) << refused.err;
    EXPECT_FALSE(FileExists(whole.back())) << "a failed run leaves nothing behind";
    ToolProcess spilling(bounded, limited);
    const ToolResult run = spilling.Wait();
    ASSERT_EQ(run.exit_code, 0) << command[0] << ": " << run.err;
    ASSERT_EQ(RunTool(whole).exit_code, 0);
  }
  EXPECT_TRUE(ReadFile(dir + "/whole-sort.las") == ReadFile(dir + "/bounded-sort.las"));
  for (const std::string& tile : ListFiles(dir + "/whole-tile", "")) {
    const std::string name = tile.substr(tile.rfind('/'));
    EXPECT_TRUE(ReadFile(tile) == ReadFile(dir + "/bounded-tile" + name)) << name;
  }
}

}  // namespace
}  // namespace morlix_test
