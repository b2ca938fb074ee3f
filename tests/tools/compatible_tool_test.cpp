// The tool's compatibility mode: compress --compatible stores LAS 1.4
// points as LAS 1.2/1.3 points, decompress gives back the LAS 1.4 file (or,
// with --compatible, the stored form).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/las_bytes.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

using Bytes = std::vector<unsigned char>;

// The parameter is the LAS 1.4 point format; the input file is picked by it.
class CompatibleTool : public testing::TestWithParam<int> {};

TEST_P(CompatibleTool, DecompressGivesBackTheLas14File) {
  const int format = GetParam();
  const std::string dir = FreshDir("compatible_tool_" + std::to_string(format));
  const std::string input = TestData("las14/v4d" + std::to_string(format) + ".las");
  const std::string stored = dir + "/stored.mrx", restored = dir + "/restored.las";
  const std::string native = dir + "/native.mrx", reference = dir + "/reference.las";
  const std::string old_form = dir + "/old.las", again = dir + "/again.las";
  // The order matters, as later commands read what earlier ones wrote: stored feeds restored and
  // old_form, native feeds reference, and old_form feeds again.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"compress", "--compatible", input, stored},
           {"decompress", stored, restored},
           {"compress", input, native},
           {"decompress", native, reference},
           {"decompress", "--compatible", stored, old_form},
           {"decompress", old_form, again, "--compatible"},
       }) {
    const ToolResult run = RunTool(args);
    ASSERT_EQ(run.exit_code, 0) << args[0] << " " << args[1] << ": " << run.err;
  }
  const Bytes mrx = ReadFile(stored);
  EXPECT_EQ(mrx[25], 2) << "LAS 1.2";
  // Byte 104 is the point format, with bit 0x80 set in compressed files. Format 6 is stored as 1,
  // giving 0x81; formats 7 and 8 are stored as 3, giving 0x83.
  EXPECT_EQ(mrx[104], 0x80 | (format == 6 ? 1 : 3));
  // The reference is the native round trip and not the input, so a header change that both paths
  // make does not count as a difference.
  EXPECT_TRUE(ReadFile(restored) == ReadFile(reference)) << "the LAS 1.4 file, as the native path gives it";
  const Bytes old_file = ReadFile(old_form);
  // This file is not compressed, so the format stands without the 0x80 bit.
  EXPECT_EQ(old_file[104], format == 6 ? 1 : 3);
  EXPECT_TRUE(ReadFile(again) == old_file) << "restored and stored again, the stored form is unchanged";

  // Compressing the stored form without the option keeps it as stored;
  // decompressing that restores it.
  const std::string packed = dir + "/packed.mrx", unpacked = dir + "/unpacked.las";
  ASSERT_EQ(RunTool({"compress", old_form, packed}).exit_code, 0);
  EXPECT_EQ(ReadFile(packed)[104], 0x80 | (format == 6 ? 1 : 3));
  ASSERT_EQ(RunTool({"decompress", packed, unpacked}).exit_code, 0);
  EXPECT_TRUE(ReadFile(unpacked) == ReadFile(reference));
}

INSTANTIATE_TEST_SUITE_P(Formats, CompatibleTool, testing::Values(6, 7, 8));

TEST(CompatibleToolLimits, EvlrsAreDroppedWithAWarningAndSalvageIsRefused) {
  const std::string dir = FreshDir("compatible_tool_evlrs");
  const Bytes las = WithEvlr(ReadFile(TestData("las14/v4d6.las")));
  const std::string input = dir + "/evlr.las";
  WriteFile(input, las);

  const ToolResult run = RunTool({"compress", "--compatible", input, dir + "/evlr.mrx"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("the EVLRs are not copied: compatibility mode has no place for them"), std::string::npos)
      << run.err;
  const ToolResult back = RunTool({"decompress", dir + "/evlr.mrx", dir + "/back.las"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  EXPECT_EQ(ReadU32(ReadFile(dir + "/back.las"), 243), 0u) << "no EVLR";

  const ToolResult refused = RunTool({"decompress", "--compatible", "--salvage", dir + "/evlr.mrx", dir + "/s.las"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("--compatible cannot be used with --salvage"), std::string::npos) << refused.err;
}

// The counts of a file stored in compatibility mode are those of its LAS
// 1.4 points, returns up to 15 among them: verify recounts the restored
// points, so a sound file passes --strict, compressed or plain; a count
// that is out of date is still found.
TEST(CompatibleToolVerify, CountsAreThoseOfTheLas14Points) {
  const std::string dir = FreshDir("compatible_tool_verify");
  for (const char* source : {"golden/src-f6-x0.las", "golden/src-f8-x3.las", "las14/v4d7.las"}) {
    SCOPED_TRACE(source);
    const std::string stored = dir + "/stored.mrx", plain = dir + "/stored.las";
    ASSERT_EQ(RunTool({"compress", "-f", "--compatible", TestData(source), stored}).exit_code, 0);
    ASSERT_EQ(RunTool({"decompress", "-f", "--compatible", stored, plain}).exit_code, 0);
    for (const std::string& file : {stored, plain}) {
      const ToolResult run = RunTool({"verify", "--strict", file});
      EXPECT_EQ(run.exit_code, 0) << run.out;
      EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
    }
  }
  // The LAS 1.4 count of first returns, kept in the compatibility record
  // (its 15 counts begin 36 bytes into the record's data), one too many.
  const std::string stored = dir + "/stale.las";
  ASSERT_EQ(RunTool({"decompress", "-f", "--compatible", dir + "/stored.mrx", stored}).exit_code, 0);
  Bytes stale = ReadFile(stored);
  const std::string id = "lascompatible";
  const auto found = std::search(stale.begin(), stale.end(), id.begin(), id.end());
  ASSERT_NE(found, stale.end());
  const size_t first_returns = static_cast<size_t>(found - stale.begin()) - 2 + 54 + 36;
  uint64_t first = 0;
  std::memcpy(&first, stale.data() + first_returns, 8);
  ++first;
  std::memcpy(stale.data() + first_returns, &first, 8);
  WriteFile(stored, stale);
  const ToolResult run = RunTool({"verify", stored});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("warning"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace morlix_test
