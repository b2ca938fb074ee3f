// morlix info, in text and as JSON read back with a strict parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/json_value.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

// Holds no state between tests: the fixture only supplies a helper for runs that must succeed.
// Tests that expect a failure, or that read the text output, call RunTool themselves, because
// Json() counts a nonzero exit status as a test failure.
class InfoTest : public ::testing::Test {
 protected:
  // Runs "info --json" on |files| and parses what it prints.
  static JsonValue Json(const std::vector<std::string>& files) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const ToolResult run = RunTool(args);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. After a failure here the caller still gets a value and
    // goes on, so later mismatches may only be consequences of this one.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJson(run.out, &value, &error)) << error << "\n" << run.out;
    return value;
  }
};

// The expected numbers belong to this one tile and depend on each other, so replacing the tile
// means working all of them out again.
TEST_F(InfoTest, JsonOfARealTileHoldsHeaderRecordsAndCompression) {
  const std::string tile = SharedData("real/mrx/nc-2-2-2-1.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const JsonValue info = Json({tile});
  // The parser gives numbers as double, hence the cast; a file size of this order is exact in a
  // double.
  EXPECT_EQ(info["file_size"].number, static_cast<double>(ReadFile(tile).size()));
  EXPECT_TRUE(info["compressed"].boolean);
  EXPECT_EQ(info["point_count"].number, 65135);
  const JsonValue& header = info["header"];
  EXPECT_EQ(header["point_data_format"].number, 3);
  EXPECT_EQ(header["point_data_record_length"].number, 38);
  EXPECT_EQ(header["offset_to_point_data"].number, 880) << "as stored, with the compression VLR";
  // Compared for exact equality, so the digits printed must read back as the very double that the
  // literal 0.01 gives.
  EXPECT_EQ(header["x_scale_factor"].number, 0.01);
  EXPECT_LT(header["min_x"].number, header["max_x"].number);

  const JsonValue& vlrs = info["vlrs"];
  // Fatal, because the checks below index up to items[4].
  ASSERT_EQ(vlrs.items.size(), 5u);
  EXPECT_EQ(vlrs.items[0]["user_id"].text, "LASF_Spec");
  EXPECT_EQ(vlrs.items[0]["record_id"].number, 4);
  EXPECT_EQ(vlrs.items[0]["record_length_after_header"].number, 192);
  EXPECT_EQ(vlrs.items[4]["user_id"].text, "morlix encoded");
  EXPECT_TRUE(vlrs.items[4]["compression"].boolean);

  const JsonValue& compression = info["compression"];
  EXPECT_EQ(compression["compressor"].number, 2);
  EXPECT_EQ(compression["chunk_size"].number, 50000);
  // The items split one point record in stored order, so their sizes must add up to the record
  // length checked above: 20 + 8 + 6 + 4 = 38. Point format 3 takes the first 34 bytes, and the 4
  // extra bytes of each point form the BYTE item.
  const char* names[] = {"POINT10", "GPSTIME11", "RGB12", "BYTE"};
  const double sizes[] = {20, 8, 6, 4};
  ASSERT_EQ(compression["items"].items.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(compression["items"].items[i]["name"].text, names[i]);
    EXPECT_EQ(compression["items"].items[i]["size"].number, sizes[i]);
    EXPECT_EQ(compression["items"].items[i]["version"].number, 2);
  }
  const JsonValue& table = info["chunk_table"];
  // 65135 points in chunks of 50000 make one full chunk and a last one of 65135 - 50000 = 15135
  // points.
  EXPECT_EQ(table["chunk_count"].number, 2);
  EXPECT_EQ(table["version"].number, 0);
  EXPECT_EQ(table["last_chunk_points"].number, 15135);
  EXPECT_TRUE(table["problem"].is_null());
  // In this tile the chunk table takes the last 17 bytes of the file, so its position plus 17 is
  // the file size.
  EXPECT_EQ(table["position"].number + 17, info["file_size"].number);
  EXPECT_TRUE(info["problems"].items.empty());
}

TEST_F(InfoTest, JsonOfPlainFilesHasNoCompressionAndOneObjectPerFile) {
  const std::string v14 = SharedData("real/las/v4d6.las");
  const std::string v12 = SharedData("real/las/v2d3.las");
  if (!FileExists(v14) || !FileExists(v12)) GTEST_SKIP() << "no real LAS files";
  const JsonValue both = Json({v14, v12});
  // With two inputs the top level is an array in the order of the arguments; a single input gives
  // the bare object that the other tests index directly.
  ASSERT_EQ(both.kind, JsonValue::Kind::kArray);
  ASSERT_EQ(both.items.size(), 2u);
  const JsonValue& first = both.items[0];
  EXPECT_FALSE(first["compressed"].boolean);
  EXPECT_TRUE(first["compression"].is_null());
  EXPECT_TRUE(first["chunk_table"].is_null());
  EXPECT_EQ(first["header"]["version_minor"].number, 4);
  EXPECT_EQ(first["header"]["extended_number_of_point_records"].number, 10);
  EXPECT_EQ(first["header"]["extended_number_of_points_by_return"].items.size(), 15u);
  EXPECT_EQ(both.items[1]["header"]["point_data_format"].number, 3);
  // The extended counts exist only in the LAS 1.4 header, so for the older file the key itself
  // must be absent, not merely zero.
  EXPECT_FALSE(both.items[1]["header"].Has("extended_number_of_point_records"));
}

// Header texts are bytes: quotes, backslashes and control characters must
// come out escaped and read back unchanged.
TEST_F(InfoTest, JsonEscapesHeaderTexts) {
  std::vector<unsigned char> file = ReadFile(SharedData("real/las/v2d1.las"));
  if (file.empty()) GTEST_SKIP() << "no real LAS files";
  const std::string odd = "a\"b\\c\x01\td";
  // Clears the whole 32-byte field first. The new text has 8 characters, and without the zeros the
  // rest of the old identifier would follow it and be read as part of the text.
  std::fill(file.begin() + 26, file.begin() + 58, 0);
  std::copy(odd.begin(), odd.end(), file.begin() + 26);  // system identifier
  const std::string path = TempPath("odd-text.las");
  WriteFile(path, file);
  const JsonValue info = Json({path});
  EXPECT_EQ(info["header"]["system_identifier"].text, odd);
}

TEST_F(InfoTest, TextNamesTheItemsAndTheChunkTable) {
  const std::string tile = SharedData("real/mrx/nc-3-2-0-4.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const ToolResult run = RunTool({"info", tile});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Each piece is searched for on its own, so the order and layout of the text output may change
  // without breaking the test.
  for (const char* expected : {"POINT10 (20 bytes, version 2)", "BYTE (4 bytes, version 2)", "50000 points",
                               "pointwise chunked", "'morlix encoded'", "36430"}) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
}

// A file the library refuses (here: an item version it does not know) is
// still described from its stored bytes, and the exit status says 1.
TEST_F(InfoTest, FileTheLibraryRefusesIsShownAsStored) {
  std::vector<unsigned char> tile = ReadFile(SharedData("real/mrx/nc-3-3-5-4.mrx"));
  if (tile.empty()) GTEST_SKIP() << "no real tiles";
  const std::string user_id = "morlix encoded";
  const auto found = std::search(tile.begin(), tile.end(), user_id.begin(), user_id.end());
  // Must stop the test here: the offset computed next is meaningless if the user id was not found.
  ASSERT_NE(found, tile.end());
  // The user id starts 2 bytes into its VLR header, so going back 2 gives the start of the record,
  // and adding the header's 54 bytes gives its payload.
  const size_t payload = static_cast<size_t>(found - tile.begin()) - 2 + 54;
  // The item list starts 34 bytes into the payload, and an item's version lies 4 bytes into its
  // entry. Only the low byte of the little-endian number is changed.
  tile[payload + 34 + 4] = 9;  // the version of the first item, POINT10
  const std::string path = TempPath("unknown-version.mrx");
  WriteFile(path, tile);

  // Run directly, not through Json(), because the status must be 1 while standard output still
  // holds a complete JSON value.
  const ToolResult run = RunTool({"info", "--json", path});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
  JsonValue info;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &info, &error)) << error << "\n" << run.out;
  EXPECT_EQ(info["point_count"].number, 5);
  EXPECT_EQ(info["header"]["point_data_format"].number, 3) << "without the compression bit";
  EXPECT_EQ(info["compression"]["items"].items[0]["version"].number, 9);
  EXPECT_EQ(RunTool({"verify", path}).exit_code, 1);
}

TEST_F(InfoTest, NotALasFileFailsWithItsName) {
  const std::string path = TempPath("notes.txt");
  const std::string text = "just some notes, long enough to be mistaken for a header? no.";
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
  const ToolResult run = RunTool({"info", "--json", path});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
}

// Whatever the inputs, --json prints one valid value with an object per
// input, every problem in the object's "problems", and the status is 1
// whenever a problem is shown, in text as in JSON. A file cut short is a
// problem without decoding a point: a plain file whose points need more
// bytes than it holds, a compressed one whose chunk table lies beyond its end.
TEST_F(InfoTest, EveryProblemIsInTheJsonAndInTheExitStatus) {
  const std::string tile = SharedData("real/mrx/nc-2-2-2-1.mrx");
  if (!FileExists(tile)) GTEST_SKIP() << "no real tiles";
  const std::vector<unsigned char> whole = ReadFile(tile);
  const std::string truncated = TempPath("truncated.mrx");
  // This tile's chunk table lies at its very end, so the first half keeps the header but loses the
  // table.
  WriteFile(truncated, std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
  std::vector<unsigned char> moved = whole;
  // The U32 at 96 is the header's offset to the point data, and the point data opens with the
  // table position. The file keeps its length; only the position now points 1000 bytes past the
  // end.
  WriteU32(&moved, ReadU32(whole, 96), static_cast<unsigned>(whole.size() + 1000));  // the chunk table position
  const std::string table_beyond = TempPath("table-beyond.mrx");
  WriteFile(table_beyond, moved);
  const std::vector<unsigned char> las = ReadFile(TestData("sample.las"));
  const std::string cut_las = TempPath("cut-points.las");
  // The header still states the full point count, so the file holds fewer bytes than its points
  // need.
  WriteFile(cut_las, std::vector<unsigned char>(las.begin(), las.end() - 1000));
  const std::string text = TempPath("readme.txt");
  const std::string words = "not a point cloud at all, only a few words of text";
  WriteFile(text, std::vector<unsigned char>(words.begin(), words.end()));
  const std::string missing = TempPath("missing.mrx");
  struct Case {
    std::vector<std::string> files;
    int exit_code;
    std::vector<bool> troubled;  // per file: whether its "problems" list any
  };
  // The last case mixes a good file with bad ones: one bad input is enough for status 1, yet the
  // good file's own "problems" must stay empty.
  const Case cases[] = {
      {{tile}, 0, {false}},
      {{truncated}, 1, {true}},
      {{table_beyond}, 1, {true}},
      {{cut_las}, 1, {true}},
      {{text}, 1, {true}},
      {{missing}, 1, {true}},
      {{tile, missing, text, truncated}, 1, {false, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.back());
    for (const bool json : {true, false}) {
      std::vector<std::string> args = {"info"};
      if (json) args.push_back("--json");
      args.insert(args.end(), c.files.begin(), c.files.end());
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
      // For text output only the exit status is checked.
      if (!json) continue;
      JsonValue value;
      std::string error;
      ASSERT_TRUE(ParseJson(run.out, &value, &error)) << error << "\n" << run.out;
      // Wraps the bare object of a single input in a vector, so that the loop below handles one
      // file and several alike.
      const std::vector<JsonValue> objects = c.files.size() == 1 ? std::vector<JsonValue>{value} : value.items;
      // Fatal, because i also indexes c.files and c.troubled below.
      ASSERT_EQ(objects.size(), c.files.size()) << run.out;
      for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i].kind, JsonValue::Kind::kObject);
        EXPECT_EQ(objects[i]["file"].text, c.files[i]);
        EXPECT_EQ(objects[i]["problems"].items.empty(), !c.troubled[i]) << c.files[i] << "\n" << run.out;
      }
    }
  }
}

// With --stats every point is decoded: a plain LAS file cut inside its
// points is a problem then, in text as in JSON, and the status says so.
TEST_F(InfoTest, StatsOfALasFileCutInsideItsPointsAreAProblem) {
  const std::vector<unsigned char> whole = ReadFile(TestData("sample.las"));
  // Also guards the subtraction from end() below.
  ASSERT_GT(whole.size(), 100000u);
  const std::string cut = TempPath("cut.las");
  // A record has 38 bytes: 26 * 38 = 988, and the other 12 bytes come off the point before those.
  // Of 36430 points, 36403 stay whole, so counting from 0 the first incomplete one is 36403, the
  // number expected in the message.
  WriteFile(cut, std::vector<unsigned char>(whole.begin(), whole.end() - 1000));  // 26 points and a piece
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {"info", "--stats"};
    if (json) args.push_back("--json");
    args.push_back(cut);
    const ToolResult run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    // Looked for in standard output, not standard error: the report itself must name the point in
    // both forms.
    EXPECT_NE(run.out.find("point 36403"), std::string::npos) << run.out;
    if (!json) continue;
    JsonValue value;
    std::string error;
    ASSERT_TRUE(ParseJson(run.out, &value, &error)) << error << "\n" << run.out;
    EXPECT_FALSE(value["problems"].items.empty()) << run.out;
  }
}

}  // namespace
}  // namespace morlix_test
