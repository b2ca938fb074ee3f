// The tool on LAS 1.4 files of point formats 6 to 10: compress and
// decompress give back the points and the EVLRs that follow them, verify
// accepts the result, and info shows the items, their versions and the bytes
// of every layer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/las_bytes.h"
#include "support/test_paths.h"
#include "tools/json_value.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

// How many separately stored layers an item adds to each chunk. BYTE14 has one per extra byte, so
// a size of 3 gives 3, and names not listed count as one. A file with POINT14 and RGBNIR14 has 9 +
// 2 = 11.
size_t LayerCount(const JsonValue& item) {
  const std::string name = item["name"].text;
  if (name == "POINT14") return 9;
  if (name == "RGBNIR14") return 2;
  if (name == "BYTE14") return static_cast<size_t>(item["size"].number);
  return 1;
}

TEST(Las14Tool, CompressesDecompressesVerifiesAndShowsLayers) {
  const char* sources[] = {"src-f6-x20.las", "src-f7-x3.las", "src-f8-x3.las", "src-f9-x3.las", "src-f10-x3.las"};
  for (const char* name : sources) {
    SCOPED_TRACE(name);
    const std::string source = SharedData(std::string("golden/") + name);
    if (!FileExists(source)) GTEST_SKIP() << "no golden data";
    const std::string dir = FreshDir(std::string("las14-") + name);
    const std::string las = dir + "/in.las";
    WriteFile(las, WithEvlr(ReadFile(source)));

    ToolResult run = RunTool({"compress", "-q", las});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string mrx = dir + "/in.mrx";
    run = RunTool({"verify", mrx});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::filesystem::create_directory(dir + "/back");
    run = RunTool({"decompress", "-q", "--output-dir", dir + "/back", mrx});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(PointBlock(ReadFile(dir + "/back/in.las")) == PointBlock(ReadFile(las))) << "points or EVLRs differ";

    run = RunTool({"info", "--json", mrx});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    JsonValue info;
    std::string error;
    ASSERT_TRUE(ParseJson(run.out, &info, &error)) << error;
    EXPECT_EQ(info["compression"]["compressor_name"].text, "layered chunked");
    // The file's own record of chunk checksums, then the EVLR copied.
    ASSERT_EQ(info["evlrs"].items.size(), 2u);
    EXPECT_EQ(info["evlrs"].items[0]["user_id"].text, "morlix");
    size_t layers = 0;
    for (const JsonValue& item : info["compression"]["items"].items) {
      EXPECT_EQ(item["version"].number, 3);
      layers += LayerCount(item);
    }
    // The chunks hold their raw first point, point count, layer sizes and
    // layer bytes, and nothing else.
    const JsonValue& summary = info["layers"];
    ASSERT_EQ(summary["layers"].items.size(), layers);
    EXPECT_TRUE(summary["problem"].is_null());
    const double chunks = summary["chunks"].number;
    EXPECT_EQ(chunks, info["chunk_table"]["chunk_count"].number);
    double bytes = chunks * (info["header"]["point_data_record_length"].number + 4 + 4.0 * static_cast<double>(layers));
    for (const JsonValue& layer : summary["layers"].items) bytes += layer["bytes"].number;
    EXPECT_EQ(bytes, info["chunk_table"]["compressed_bytes"].number);
  }
}

// A CRS or other EVLR must survive extraction like it survives conversion:
// a rectangle around every point gives back the points and EVLRs as stored,
// into plain LAS and into MRX.
TEST(Las14Tool, ExtractKeepsTheEvlrs) {
  const std::string source = SharedData("golden/src-f6-x20.las");
  if (!FileExists(source)) GTEST_SKIP() << "no golden data";
  const std::string dir = FreshDir("las14-extract-evlrs");
  const std::string las = dir + "/in.las";
  WriteFile(las, WithEvlr(ReadFile(source)));
  ASSERT_EQ(RunTool({"compress", "-q", las}).exit_code, 0);
  const std::vector<std::string> box = {"--bbox", "-1e300", "-1e300", "1e300", "1e300"};
  for (const char* output : {"/out.las", "/out.mrx"}) {
    SCOPED_TRACE(output);
    std::vector<std::string> args = {"extract"};
    args.insert(args.end(), box.begin(), box.end());
    args.insert(args.end(), {dir + "/in.mrx", dir + output});
    const ToolResult run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // A warning, for instance about records left out, would fail the test here even with exit
    // status 0.
    EXPECT_EQ(run.err, "");
  }
  // The points in out.mrx are compressed, so they can only be compared byte by byte after a
  // decompression.
  ASSERT_EQ(RunTool({"decompress", "-q", "-o", dir + "/back.las", dir + "/out.mrx"}).exit_code, 0);
  EXPECT_TRUE(PointBlock(ReadFile(dir + "/out.las")) == PointBlock(ReadFile(las))) << "plain output";
  EXPECT_TRUE(PointBlock(ReadFile(dir + "/back.las")) == PointBlock(ReadFile(las))) << "compressed output";
}

// The payload of the compression VLR in |file|, or npos.
size_t CompressionPayload(const Bytes& file) {
  // The LAS header holds its own size at byte 94 and the number of VLRs at byte 100. Both are read
  // unchecked, so |file| must have at least 104 bytes.
  uint32_t vlrs = 0;
  uint16_t header_size = 0;
  std::memcpy(&header_size, file.data() + 94, 2);
  std::memcpy(&vlrs, file.data() + 100, 4);
  size_t at = header_size;
  // The second condition ends the walk when the next 54-byte VLR header would not fit, whatever
  // count the file claims.
  for (uint32_t i = 0; i < vlrs && at + 54 <= file.size(); i++) {
    uint16_t length = 0;
    std::memcpy(&length, file.data() + at + 20, 2);
    if (std::memcmp(file.data() + at + 2, "morlix encoded", 14) == 0) return at + 54;
    // Steps over header and payload: a VLR at 375 with 100 payload bytes puts the next one at 529.
    at += 54 + length;
  }
  return std::string::npos;
}

TEST(Las14Tool, InfoWalksNoLayersOfAnItemItDoesNotKnow) {
  const std::string source = SharedData("golden/f7-x0-v3-c1000.mrx");
  if (!FileExists(source)) GTEST_SKIP() << "no golden data";
  Bytes file = ReadFile(source);
  const size_t payload = CompressionPayload(file);
  ASSERT_NE(payload, std::string::npos);
  const uint16_t unknown = 99;
  // Items are 6 bytes each and follow 34 bytes of other fields. The first 2 bytes of an item are
  // its type, which is what gets replaced.
  std::memcpy(file.data() + payload + 34 + 6, &unknown, 2);  // the second item, RGB14
  const std::string path = FreshDir("las14-unknown-item") + "/unknown.mrx";
  WriteFile(path, file);
  const ToolResult run = RunTool({"info", "--json", path});
  JsonValue info;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &info, &error)) << error << run.err;
  // The exit status is left open; what counts is that no layers are listed and that a problem is
  // given.
  EXPECT_TRUE(info["layers"]["layers"].items.empty());
  EXPECT_FALSE(info["layers"]["problem"].is_null());
}

}  // namespace
}  // namespace morlix_test
