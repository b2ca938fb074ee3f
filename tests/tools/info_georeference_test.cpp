// What info tells beyond the header's fields: the coordinate system, the
// extra-bytes attributes, the index beside the file, numbers without float
// noise, and with --stats the points recounted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/json_value.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Checks the JSON and text reports of the info command against known properties of sample files.
// InfoJson runs the command with --json, expects success and parsable output, and returns the
// parsed value for the tests to pick fields from. It returns a value, so it can use only the
// non-fatal EXPECT checks: after a failure the calling test goes on with whatever was parsed. Text
// reports come from separate runs and are searched for fixed pieces. Tests that change a header or
// add an index work on copies in a fresh directory.
JsonValue InfoJson(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"info", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  const ToolResult run = RunTool(all);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  JsonValue value;
  std::string error;
  EXPECT_TRUE(ParseJson(run.out, &value, &error)) << error;
  return value;
}

TEST(InfoGeoreferenceTest, EveryRealFileNamesItsCoordinateSystem) {
  const std::vector<std::string> tiles = ListFiles(SharedData("real/mrx"), ".mrx");
  const std::vector<std::string> las = ListFiles(SharedData("real/las"), ".las");
  if (tiles.empty() || las.empty()) GTEST_SKIP() << "no real data";
  for (const std::string& tile : tiles) {
    SCOPED_TRACE(tile);
    const ToolResult run = RunTool({"info", tile});
    // The run of spaces after the label belongs to the expected text, so a change in the report's
    // column width fails here too.
    EXPECT_NE(run.out.find("coordinate system                    EPSG:2264 'NAD83 / North Carolina (ftUS)' "
                           "(from the GeoTIFF keys)"),
              std::string::npos)
        << run.out;
  }
  // Older files carry GeoTIFF keys, LAS 1.4 files a WKT.
  for (const std::string& file : las) {
    SCOPED_TRACE(file);
    // Held by value, because the whole object returned by InfoJson is gone after this statement.
    const JsonValue crs = InfoJson({file})["coordinate_system"];
    EXPECT_EQ(crs["epsg"].number, 6676);
    EXPECT_EQ(crs["name"].text, "JGD2011 / Japan Plane Rectangular CS VIII");
    // The file name tells the version: v4d1.las starts with v4 and must report a WKT, while
    // v2d0.las must report GeoTIFF keys and a null wkt.
    const bool las14 = fs::path(file).filename().string().rfind("v4", 0) == 0;
    EXPECT_EQ(crs["source"].text, las14 ? "WKT" : "GeoTIFF keys");
    EXPECT_EQ(crs["wkt"].is_null(), !las14);
  }
}

TEST(InfoGeoreferenceTest, ExtraBytesAttributesAndTheIndexBesideTheFile) {
  const std::string tile = SharedData("real/mrx/nc-3-2-0-4.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::string dir = FreshDir("info-attributes");
  // The index is written beside the file, so the tile is copied to a fresh directory where none
  // exists yet.
  fs::copy_file(tile, dir + "/tile.mrx");
  JsonValue info = InfoJson({dir + "/tile.mrx"});
  ASSERT_EQ(info["extra_bytes"].items.size(), 1u);
  // Refers into info, so it must not be used after info is assigned again below.
  const JsonValue& attribute = info["extra_bytes"].items[0];
  EXPECT_EQ(attribute["name"].text, "OriginId");
  EXPECT_EQ(attribute["type"].text, "U32");
  EXPECT_EQ(attribute["size"].number, 4);
  EXPECT_TRUE(attribute["scale"].is_null());
  // Without an index the field is null; the same field is filled once the index command has run.
  EXPECT_TRUE(info["spatial_index"].is_null());

  ASSERT_EQ(RunTool({"index", dir + "/tile.mrx"}).exit_code, 0);
  info = InfoJson({dir + "/tile.mrx"});
  const JsonValue& index = info["spatial_index"];
  EXPECT_EQ(index["path"].text, dir + "/tile.lax");
  EXPECT_EQ(index["size"].number, static_cast<double>(fs::file_size(dir + "/tile.lax")));
  EXPECT_GT(index["levels"].number, 0);
  EXPECT_GT(index["cells"].number, 0);
  const ToolResult text = RunTool({"info", dir + "/tile.mrx"});
  EXPECT_NE(text.out.find("'OriginId' U32 at byte 0"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("spatial index                        " + dir + "/tile.lax ("), std::string::npos);
}

// Bounds computed as X * scale + offset may lie a rounding step away from
// the decimal they stand for; an offset may be -0.
TEST(InfoGeoreferenceTest, NumbersShowWithoutFloatNoise) {
  Bytes las = ReadFile(SharedData("golden/src-f1-x0.las"));
  if (las.empty()) GTEST_SKIP() << "no golden data";
  // The x scale. The max x written below is 848899.7 plus a rounding error far smaller than one
  // step of 0.01.
  WriteF64(&las, 131, 0.01);
  WriteF64(&las, 155, -0.0);                // x offset
  WriteF64(&las, 179, 848899.7000000001);  // max x
  const std::string dir = FreshDir("info-numbers");
  WriteFile(dir + "/noisy.las", las);
  const ToolResult run = RunTool({"info", dir + "/noisy.las"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("848899.7000000001"), std::string::npos) << run.out;
  // The two spaces after the number end the column, so 848899.70 or a longer form would not match.
  EXPECT_NE(run.out.find("max x y z                            848899.7  "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("offset x y z                         0  "), std::string::npos) << run.out;
  // The trailing space limits the search to a bare negative zero; a value such as -0.5 would not
  // match.
  EXPECT_EQ(run.out.find("-0 "), std::string::npos) << run.out;
}

TEST(InfoGeoreferenceTest, StatsRecountThePointsAndFlagTheHeader) {
  const std::string source = SharedData("golden/src-f1-x0.las");
  if (!FileExists(source)) GTEST_SKIP() << "no golden data";
  const JsonValue sound = InfoJson({"--stats", source})["stats"];
  // Plain info supplies the yardstick that the recount, and the sums below, must meet.
  const double points = InfoJson({source})["point_count"].number;
  EXPECT_EQ(sound["point_count"].number, points);
  double returns = 0;
  // A point has one return number and one class, so the counts of either table must add up to the
  // number of points.
  for (const auto& member : sound["points_by_return"].members) returns += member.second.number;
  double classes = 0;
  for (const auto& member : sound["points_by_class"].members) classes += member.second.number;
  EXPECT_EQ(returns, points);
  EXPECT_EQ(classes, points);
  EXPECT_TRUE(sound["header_disagreements"].items.empty());
  // Equal bounds are allowed, since a field may hold the same value in all points.
  for (const char* field : {"x", "y", "z", "intensity", "gps_time"}) {
    EXPECT_LE(sound["ranges"][field]["min"].number, sound["ranges"][field]["max"].number) << field;
  }

  Bytes las = ReadFile(source);
  // Clears the header's five counts of points by return, at bytes 111, 115, 119, 123 and 127. The
  // total at byte 107 stays, so the points are still read and the recount has something to
  // contradict.
  for (size_t at = 111; at < 131; at += 4) WriteU32(&las, at, 0);
  const std::string dir = FreshDir("info-stats");
  WriteFile(dir + "/zero-returns.las", las);
  const JsonValue flagged = InfoJson({"--stats", dir + "/zero-returns.las"})["stats"];
  // Fatal on failure, because the next line takes the first item.
  ASSERT_FALSE(flagged["header_disagreements"].items.empty());
  // Return 1 must be reported first. Only the text up to the comma is compared, which leaves the
  // recounted number and its wording open.
  EXPECT_EQ(flagged["header_disagreements"].items[0].text.rfind("the header counts 0 points of return 1, ", 0), 0u);
  const ToolResult text = RunTool({"info", "--stats", dir + "/zero-returns.las"});
  EXPECT_NE(text.out.find("header disagrees"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace morlix_test
