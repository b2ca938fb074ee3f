// The record of chunk checksums through the tool: compress writes it (or
// leaves it out), info tells whether it is there and whole, verify names
// every chunk whose bytes differ from their checksum, salvage drops those
// chunks, and copies get a record of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/json_value.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

using Bytes = std::vector<unsigned char>;

uint64_t U64At(const Bytes& file, size_t at) {
  uint64_t value = 0;
  std::memcpy(&value, file.data() + at, 8);
  return value;
}
uint32_t U32At(const Bytes& file, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, file.data() + at, 4);
  return value;
}

// A golden source of |format| compressed in chunks of 1000 points: 3000
// points in 3 chunks.
std::string Compressed(int format, const std::string& dir, bool checksums = true) {
  const std::string source = SharedData("golden/src-f" + std::to_string(format) + "-x0.las");
  if (!FileExists(source)) return std::string();
  const std::string out = dir + "/f" + std::to_string(format) + (checksums ? ".mrx" : "-plain.mrx");
  std::vector<std::string> args = {"compress", "-q", "-f", "--chunk-size", "1000", source, out};
  if (!checksums) args.push_back("--no-checksum");
  const ToolResult run = RunTool(args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return out;
}

std::string ChecksumsInInfo(const std::string& path) {
  const ToolResult run = RunTool({"info", "--json", path});
  JsonValue info;
  std::string error;
  if (run.exit_code != 0 || !ParseJson(run.out, &info, &error)) return "info failed: " + run.err + error;
  return info["chunk_table"]["checksums"].text;
}

TEST(ChecksumTool, InfoTellsWhetherTheRecordIsThereAndWhole) {
  const std::string dir = FreshDir("checksum-info");
  const std::string with = Compressed(1, dir), without = Compressed(1, dir, false);
  if (with.empty()) GTEST_SKIP() << "no golden files";
  EXPECT_EQ(ChecksumsInInfo(with), "whole");
  EXPECT_EQ(ChecksumsInInfo(without), "absent");
  const ToolResult text = RunTool({"info", with});
  EXPECT_NE(text.out.find("chunk checksums                      present and whole"), std::string::npos) << text.out;

  Bytes damaged = ReadFile(with);
  damaged[damaged.size() - 30] ^= 0x01;  // inside the record, which ends the file
  const std::string bad = dir + "/bad-record.mrx";
  WriteFile(bad, damaged);
  EXPECT_EQ(ChecksumsInInfo(bad), "damaged");
  const ToolResult verify = RunTool({"verify", bad});
  EXPECT_EQ(verify.exit_code, 1) << "a damaged record is reported";
  EXPECT_NE(verify.out.find("checksum record is damaged"), std::string::npos) << verify.out;

  // Copies of the points are new chunks with a record of their own.
  const std::string las = dir + "/back.las", again = dir + "/again.mrx", part = dir + "/part.mrx";
  ASSERT_EQ(RunTool({"decompress", "-q", with, las}).exit_code, 0);
  ASSERT_EQ(RunTool({"compress", "-q", las, again}).exit_code, 0);
  ASSERT_EQ(RunTool({"extract", "-q", "--class", "2", with, part}).exit_code, 0);
  EXPECT_EQ(ChecksumsInInfo(again), "whole");
  EXPECT_EQ(ChecksumsInInfo(part), "whole");
}

// Flips in the first and the last byte of the chunks, and in the middle of
// the point block, of formats 1, 3, 6 and 8: verify fails on the checksum
// of the chunk that holds the byte, and salvage keeps every other chunk.
TEST(ChecksumTool, VerifyNamesTheChunkWhoseChecksumFailsAndSalvageDropsIt) {
  const std::string dir = FreshDir("checksum-verify");
  for (int format : {1, 3, 6, 8}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const std::string path = Compressed(format, dir);
    if (path.empty()) GTEST_SKIP() << "no golden files";
    const Bytes file = ReadFile(path);
    const size_t block = U32At(file, 96);
    const size_t table = static_cast<size_t>(U64At(file, block));
    const struct {
      size_t at;
      const char* chunk;
    } flips[] = {{block + 8, "chunk 1 of 3 (points 0 to 999)"},
                 {table - 1, "chunk 3 of 3 (points 2000 to 2999)"}};
    for (const auto& flip : flips) {
      SCOPED_TRACE(flip.at);
      Bytes damaged = file;
      damaged[flip.at] ^= 0x40;
      const std::string bad = dir + "/bad.mrx";
      WriteFile(bad, damaged);
      const ToolResult verify = RunTool({"verify", bad});
      EXPECT_EQ(verify.exit_code, 1);
      EXPECT_NE(verify.out.find(std::string(flip.chunk) + " is corrupt: its stored bytes do not match their checksum"),
                std::string::npos)
          << verify.out;
      const ToolResult salvage = RunTool({"decompress", "-q", "-f", "--salvage", bad, dir + "/salvaged.las"});
      EXPECT_EQ(salvage.exit_code, 1) << salvage.err;
      EXPECT_NE(salvage.err.find(flip.chunk), std::string::npos) << salvage.err;
      const Bytes salvaged = ReadFile(dir + "/salvaged.las");
      ASSERT_GE(salvaged.size(), 255u);
      EXPECT_EQ(format >= 6 ? U64At(salvaged, 247) : U32At(salvaged, 107), 2000u) << "the other chunks' points";
    }
    Bytes damaged = file;
    damaged[(block + 8 + table) / 2] ^= 0x01;
    WriteFile(dir + "/middle.mrx", damaged);
    const ToolResult verify = RunTool({"verify", dir + "/middle.mrx"});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.out.find("do not match their checksum"), std::string::npos) << verify.out;
  }
}

// Where the chunk holding point |first| begins in the compressed |file|: its
// first point is stored as the source's record.
size_t RecordLength(const Bytes& las) { return U32At(las, 105) & 0xFFFF; }

size_t ChunkStart(const Bytes& file, const Bytes& source, size_t first) {
  const size_t record = RecordLength(source);
  const size_t at = U32At(source, 96) + first * record;
  const auto found = std::search(file.begin() + U32At(file, 96), file.end(), source.begin() + at,
                                 source.begin() + at + record);
  EXPECT_NE(found, file.end());
  return static_cast<size_t>(found - file.begin());
}

// A damaged chunk table and a chunk that cannot be decoded: nothing says
// where the chunk after it begins, so verify, decompress and info report
// the rest of the file as lost and fail, and salvage keeps the chunk before.
TEST(ChecksumTool, DamagedTableAndUndecodableChunkLoseTheRestOfTheFile) {
  const std::string dir = FreshDir("checksum-table");
  for (int format : {1, 6}) {
    SCOPED_TRACE("format " + std::to_string(format));
    const std::string path = Compressed(format, dir);
    if (path.empty()) GTEST_SKIP() << "no golden files";
    const Bytes source = ReadFile(SharedData("golden/src-f" + std::to_string(format) + "-x0.las"));
    Bytes damaged = ReadFile(path);
    const size_t second = ChunkStart(damaged, source, 1000), third = ChunkStart(damaged, source, 2000);
    damaged[static_cast<size_t>(U64At(damaged, U32At(damaged, 96)))] ^= 0x04;  // the table's version
    std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(second + RecordLength(source)),
              damaged.begin() + static_cast<std::ptrdiff_t>(third), 0xFF);
    const std::string bad = dir + "/bad.mrx";
    WriteFile(bad, damaged);
    const std::string lost = "chunk 2 of 3 (points 1000 to 1999) is corrupt; the chunk table does not give where the "
                             "next chunk begins: the rest of the file cannot be read (2000 points lost)";
    const ToolResult verify = RunTool({"verify", bad});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.out.find(lost), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("2000 of 3000 points could not be decoded"), std::string::npos) << verify.out;
    const ToolResult decompress = RunTool({"decompress", "-q", "-f", bad, dir + "/out.las"});
    EXPECT_EQ(decompress.exit_code, 1);
    EXPECT_NE(decompress.err.find(lost), std::string::npos) << decompress.err;
    EXPECT_EQ(RunTool({"info", bad}).exit_code, 1);
    const ToolResult salvage = RunTool({"decompress", "-q", "-f", "--salvage", bad, dir + "/salvaged.las"});
    EXPECT_EQ(salvage.exit_code, 1) << salvage.err;
    const Bytes salvaged = ReadFile(dir + "/salvaged.las");
    ASSERT_GE(salvaged.size(), 255u);
    EXPECT_EQ(format >= 6 ? U64At(salvaged, 247) : U32At(salvaged, 107), 1000u) << "the first chunk's points";
  }
}

}  // namespace
}  // namespace morlix_test
