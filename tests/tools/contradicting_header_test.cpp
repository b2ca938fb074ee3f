// Headers that contradict themselves or their points, through the tool:
// decompress must not lose points or EVLRs without a word, and verify must
// not call such a file OK.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/test_paths.h"
#include "tools/json_value.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

using Bytes = std::vector<unsigned char>;

class ContradictingHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A plain file of |points| points: LAS 1.4 for point format 6 or with
  // |las14|, else LAS 1.2.
  Bytes WrittenLas(int format, int points, bool las14 = false) const {
    const std::string path = Path("written.las");
    morlix_POINTER handle = nullptr;
    morlix_create(&handle);
    morlix_header_struct* h = nullptr;
    morlix_point_struct* point = nullptr;
    morlix_get_header_pointer(handle, &h);
    morlix_get_point_pointer(handle, &point);
    if (format == 6 || las14) {
      h->version_minor = 4;
      h->header_size = 375;
      h->offset_to_point_data = 375;
      h->extended_number_of_point_records = static_cast<morlix_U64>(points);
    }
    if (format != 6) {
      h->number_of_point_records = static_cast<morlix_U32>(points);
    }
    EXPECT_EQ(morlix_set_point_type_and_size(handle, static_cast<morlix_U8>(format), format == 6 ? 30 : 28), 0);
    EXPECT_EQ(morlix_open_writer(handle, path.c_str(), 0), 0);
    for (int i = 0; i < points; ++i) {
      point->X = i * 3;
      point->Y = i % 17;
      point->gps_time = i * 0.5;
      if (format == 6) point->extended_return_number = 1;
      EXPECT_EQ(morlix_write_point(handle), 0);
    }
    EXPECT_EQ(morlix_close_writer(handle), 0);
    morlix_destroy(handle);
    return ReadFile(path);
  }

  std::string Store(const std::string& name, const Bytes& bytes) const {
    WriteFile(Path(name), bytes);
    return Path(name);
  }

  static bool Says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  std::string dir_;
};

// Copies the bytes because header offsets such as 235 and 247 are not aligned for a 64-bit read.
// The caller must make sure that at + 8 lies within the file.
unsigned long long U64At(const Bytes& file, size_t at) {
  unsigned long long value = 0;
  std::memcpy(&value, &file[at], 8);
  return value;
}

void WriteU64(Bytes* file, size_t at, unsigned long long value) { std::memcpy(file->data() + at, &value, 8); }

// Point format 6 counts its points in the extended field only; a legacy
// count that says otherwise is reported, and the output agrees with itself
// (verify judges such files below).
TEST_F(ContradictingHeaderTest, Las14PointsAreCountedByTheExtendedField) {
  Bytes las = WrittenLas(6, 300);
  WriteU32(&las, 107, 17);
  const std::string input = Store("counts.las", las);

  ToolResult run = RunTool({"decompress", input, Path("out.las")});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Says(run.err, "warning: number_of_point_records 17 and extended_number_of_point_records 300 disagree"))
      << run.err;
  const Bytes out = ReadFile(Path("out.las"));
  EXPECT_EQ(PointBlock(out).size(), 300u * 30);
  EXPECT_EQ(ReadU32(out, 107), 0u);
  EXPECT_EQ(U64At(out, 247), 300u);
}

// A LAS 1.4 header counts its points twice, and readers go by the extended
// count. When the points and the chunk table are those of the extended
// count, a legacy count that says otherwise is a stale statistic: a
// warning, a failure only with --strict. When the file may hold the legacy
// count's points, reading by the extended count would lose some: that fails.
TEST_F(ContradictingHeaderTest, DisagreeingLegacyCountIsStaleOnlyWhenTheFileBearsItOut) {
  struct Case {
    const char* name;
    int format;
    int points;
    const char* chunk_size;  // of the compressed file; null: plain
    unsigned legacy;
    unsigned extended;
    bool decode_only;
    bool stale;  // else damage
  };
  const Case cases[] = {
      {"format 6, legacy count below", 6, 300, nullptr, 17, 300, false, true},
      {"format 6 compressed, legacy count below", 6, 300, "100", 17, 300, false, true},
      {"legacy count beyond the point block", 1, 300, nullptr, 400, 300, false, true},
      {"point block of the legacy count", 1, 300, nullptr, 300, 250, false, false},
      {"legacy count needs more chunks than the table lists", 1, 300, "100", 1000, 300, false, true},
      {"last chunk re-encoded as stored", 1, 250, "100", 280, 250, false, true},
      {"last chunk not re-encoded", 1, 250, "100", 280, 250, true, false},
      {"last chunk of the legacy count", 1, 300, "100", 300, 250, false, false},
      {"last chunk of the legacy count, not re-encoded", 1, 300, "100", 300, 250, true, false},
      {"variable chunks of the extended count", 1, 300, "variable", 400, 300, false, true},
      {"variable chunks of the legacy count", 1, 300, "variable", 300, 250, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = Store("source.las", WrittenLas(c.format, c.points, true));
    if (c.chunk_size) {
      ASSERT_EQ(RunTool({"compress", "-qf", "--chunk-size", c.chunk_size, input, Path("source.mrx")}).exit_code, 0);
      input = Path("source.mrx");
    }
    Bytes file = ReadFile(input);
    WriteU32(&file, 107, c.legacy);
    WriteU64(&file, 247, c.extended);
    input = Store(c.chunk_size ? "counts.mrx" : "counts.las", file);
    std::vector<std::string> args = {"verify", input};
    if (c.decode_only) args.insert(args.begin() + 1, "--decode-only");
    ToolResult run = RunTool(args);
    const std::string stale = input + ": warning: the header's legacy point count is " + std::to_string(c.legacy) +
                              ", its extended count and the points " + std::to_string(c.extended) + "\n";
    if (c.stale) {
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_TRUE(Says(run.out, stale)) << run.out;
      EXPECT_TRUE(Says(run.out, ": OK (" + std::to_string(c.extended) + " points")) << run.out;
      args.insert(args.begin() + 1, "--strict");
      run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1) << run.out;
    } else {
      EXPECT_EQ(run.exit_code, 1) << run.out;
      EXPECT_TRUE(Says(run.out, "disagree")) << run.out;
      EXPECT_TRUE(Says(run.out, "FAILED (")) << run.out;
    }
  }
}

// A count below what the chunk table's chunks hold would cut the points
// off at the count: every command that reads points refuses the file in
// the same words, and those that report on it name the problem.
TEST_F(ContradictingHeaderTest, CountBelowTheChunksIsRefusedByEveryCommand) {
  const std::string source = Store("source.las", WrittenLas(1, 300));
  ASSERT_EQ(RunTool({"compress", "-q", "--chunk-size", "100", source, Path("source.mrx")}).exit_code, 0);
  const Bytes mrx = ReadFile(Path("source.mrx"));
  for (unsigned count : {0u, 150u}) {
    SCOPED_TRACE(count);
    Bytes fewer = mrx;
    WriteU32(&fewer, 107, count);
    const std::string input = Store("fewer.mrx", fewer);
    const std::string problem = "the header counts " + std::to_string(count) +
                                " points, but the 3 chunks of the chunk table hold at least 201: the points beyond "
                                "the count would be lost";
    const std::string out = Path("out");
    const std::vector<std::vector<std::string>> readers = {
        {"decompress", input, out + ".las"},
        {"compress", "-o", out + ".mrx", input},
        {"extract", "--bbox", "-1e9", "-1e9", "1e9", "1e9", input, out + ".las"},
        {"dump", input},
        {"index", input},
        {"merge", input, input, out + ".las"},
        {"thin", "--every", "2", input, out + ".las"},
        {"tile", "--size", "1000", input, out},
        {"sort", input, out + ".las"},
    };
    for (const std::vector<std::string>& args : readers) {
      SCOPED_TRACE(args[0]);
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1) << run.err;
      EXPECT_TRUE(Says(run.err, "morlix " + args[0] + ": " + input + ": " + problem)) << run.err;
      EXPECT_FALSE(FileExists(out + ".las") || FileExists(out + ".mrx") || FileExists(Path("fewer.lax")));
      EXPECT_FALSE(Says(run.out, "X,") || Says(run.out, ",Y")) << "dump printed points: " << run.out;
    }
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"verify", input}, {"info", input}, {"info", "--stats", input}}) {
      SCOPED_TRACE(args.back() == input && args.size() == 3 ? "info --stats" : args[0]);
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1) << run.out;
      EXPECT_TRUE(Says(run.out, problem)) << run.out;
    }
    const ToolResult json = RunTool({"info", "--stats", "--json", input});
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_TRUE(Says(json.out, "\"problem\": \"" + problem + "\"")) << json.out;
    // The chunk table's own section names it, and invents no last chunk.
    JsonValue parsed;
    std::string error;
    ASSERT_TRUE(ParseJson(RunTool({"info", "--json", input}).out, &parsed, &error)) << error;
    const JsonValue& table = parsed.items.empty() ? parsed["chunk_table"] : parsed.items[0]["chunk_table"];
    EXPECT_EQ(table["problem"].text, problem);
    EXPECT_TRUE(table["last_chunk_points"].is_null());
    EXPECT_FALSE(Says(RunTool({"info", input}).out, "(last chunk -")) << "a negative last chunk";
  }
}

// EVLRs that cannot be where the header says are lost to the copy: the
// tool says so, and verify reports them.
TEST_F(ContradictingHeaderTest, EvlrsThatCannotBeReadAreReported) {
  // The file is a 375-byte header and 10 records of 30 bytes, 675 bytes together, so the second
  // case puts the EVLRs at byte 775.
  const Bytes las = WrittenLas(6, 10);
  struct Case {
    const char* name;
    unsigned long long start;
    const char* problem;
  };
  const Case cases[] = {
      {"at byte 0", 0, "the header declares 2 EVLRs at byte 0, in front of the point block at byte 375"},
      {"beyond the end", las.size() + 100, "the header declares 2 EVLRs but only 0 are in the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a new copy, so damage from one does not carry over into the next.
    Bytes damaged = las;
    WriteU64(&damaged, 235, c.start);
    WriteU32(&damaged, 243, 2);
    const std::string input = Store("evlrs.las", damaged);
    const std::string out = Path(std::string("evlrs-") + c.name + ".las");
    ToolResult run = RunTool({"decompress", input, out});
    // The points are unharmed, so the copy succeeds with a warning and holds all 10 of them;
    // verify still fails the input.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(Says(run.err, "warning: the EVLRs are damaged and are not copied (" + std::string(c.problem) + ")"))
        << run.err;
    EXPECT_EQ(PointBlock(ReadFile(out)).size(), 10u * 30);
    run = RunTool({"verify", input});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(Says(run.out, c.problem)) << run.out;
  }
}

TEST_F(ContradictingHeaderTest, VerifyReportsInvalidHeaders) {
  const std::string source = Store("source.las", WrittenLas(1, 50));
  ASSERT_EQ(RunTool({"compress", "-q", source, Path("source.mrx")}).exit_code, 0);
  const Bytes mrx = ReadFile(Path("source.mrx"));
  struct Case {
    const char* name;
    size_t at;
    unsigned char value;
    const char* problem;
  };
  // 0x8B is format 11 with the 0x80 compression bit kept, so the format number is the only thing
  // wrong. The scale factor is an 8-byte double at 131, and its entry names a byte inside it.
  const Case cases[] = {
      {"LAS 2.2", 24, 2, "LAS version 2.2 is not supported"},
      {"point format 11", 104, 0x8B, "point_data_format 11 is not a LAS point format"},
      {"x scale factor 0", 131 + 6, 0, "header.x_scale_factor 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = mrx;
    damaged[c.at] = c.value;
    // The table holds one byte per case, so the two cases that need more are completed here. The
    // minor version is set to make the message read 2.2, and all 8 bytes of the scale are cleared
    // to make it exactly 0.
    if (c.at == 24) damaged[25] = 2;
    if (c.at == 137) std::memset(&damaged[131], 0, 8);
    const ToolResult run = RunTool({"verify", Store("damaged.mrx", damaged)});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_TRUE(Says(run.out, c.problem)) << run.out;
    EXPECT_TRUE(Says(run.out, "FAILED (")) << run.out;
  }
}

}  // namespace
}  // namespace morlix_test
