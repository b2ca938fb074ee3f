// The shapes of real files (see real_shapes.h) through compress, decompress
// and extract: a waveform record is kept byte for byte or the file is
// refused, and a LAS version the tool cannot write is refused up front.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "tools/real_shapes.h"
#include "tools/run_tool.h"

namespace morlix_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

uint64_t U64(const Bytes& file, size_t at) {
  return ReadU32(file, at) | static_cast<uint64_t>(ReadU32(file, at + 4)) << 32;
}

// The waveform record the header of |file| points at, as long as |expected|.
Bytes WaveformAt(const Bytes& file, size_t length) {
  const uint64_t start = U64(file, 227);
  if (start == 0 || start + length > file.size()) return {};
  return Bytes(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + length));
}

// Both directions keep the record and point at it; with the generating
// software kept, the LAS file comes back byte for byte.
TEST(RealShapesTest, WaveformRecordsAreKeptInBothDirections) {
  const struct {
    Shape shape;
    const char* name;
  } shapes[] = {{Shape::kWaveform13, "LAS 1.3 format 4"},
                {Shape::kWaveform14, "LAS 1.4 format 4"},
                {Shape::kWaveform14Format9, "LAS 1.4 format 9"}};
  for (const auto& [shape, name] : shapes) {
    const bool las14 = shape != Shape::kWaveform13;
    SCOPED_TRACE(name);
    const std::string dir = FreshDir(std::string("waveform ") + name);
    const ShapeFile las = WriteShape(shape, dir, "wave.las");
    const std::string mrx = dir + "/wave.mrx";
    const std::string back = dir + "/back.las";
    ToolResult run = RunTool({"compress", "--keep-software", las.path, mrx});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "") << "nothing dropped, nothing to warn of";
    const Bytes compressed = ReadFile(mrx);
    EXPECT_TRUE(WaveformAt(compressed, las.waveform.size()) == las.waveform);
    if (las14) {
      // The first EVLR is the file's own record of chunk checksums.
      const uint64_t first = U64(compressed, 235);
      EXPECT_EQ(first + 60 + U64(compressed, static_cast<size_t>(first) + 20), U64(compressed, 227))
          << "the record is the EVLR after the chunk checksums";
    }
    EXPECT_EQ(RunTool({"verify", mrx}).exit_code, 0);
    EXPECT_NE(RunTool({"info", mrx}).out.find("present and whole"), std::string::npos)
        << "the chunks' checksums are found in front of the waveform record";
    run = RunTool({"decompress", "--keep-software", mrx, back});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(ReadFile(back) == ReadFile(las.path));

    // The copied points keep their offsets into the record.
    const std::string part = dir + "/part.mrx";
    run = RunTool({"extract", "--bbox", "0", "0", "10000", "10000", las.path, part});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(WaveformAt(ReadFile(part), las.waveform.size()) == las.waveform);
  }
}

// A record that cannot be carried over fails the file, with what would be
// lost, and nothing is written.
TEST(RealShapesTest, WaveformRecordThatCannotBeKeptIsRefused) {
  struct Case {
    const char* name;
    Shape shape;
    size_t field;  // patched to |value|
    uint64_t value;
    int bytes;
    const char* why;
    bool compatible;  // compress --compatible
  };
  const Case cases[] = {
      {"cut off", Shape::kWaveform13, 227, 1u << 30, 8, "the file holds no whole record there", false},
      {"damaged EVLRs", Shape::kWaveform14, 243, 2, 4, "it is an EVLR and the EVLRs cannot be copied", false},
      {"compatibility mode", Shape::kWaveform14Format9, 0, 0, 0, "compatibility mode has no place for it", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = FreshDir(std::string("waveform-refused-") + c.name);
    const ShapeFile las = WriteShape(c.shape, dir, "wave.las");
    Bytes file = ReadFile(las.path);
    for (int i = 0; i < c.bytes; ++i) file[c.field + i] = static_cast<unsigned char>(c.value >> (8 * i));
    WriteFile(las.path, file);
    std::vector<std::vector<std::string>> runs = {{"compress", "-q", las.path, dir + "/out.mrx"}};
    if (c.compatible) {
      runs[0].insert(runs[0].begin() + 1, "--compatible");
    } else {
      runs.push_back({"extract", "-q", "--bbox", "0", "0", "10000", "10000", las.path, dir + "/out.mrx"});
    }
    for (const std::vector<std::string>& args : runs) {
      SCOPED_TRACE(args[0]);
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_NE(run.err.find(las.path + ": the waveform data packet record at byte "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(std::string("would be lost: ") + c.why), std::string::npos) << run.err;
      EXPECT_FALSE(FileExists(dir + "/out.mrx"));
    }
  }
}

// A newer LAS version is refused before anything is written, naming the
// input and the versions the tool converts.
TEST(RealShapesTest, NewerLasVersionIsRefusedUpFront) {
  const std::string dir = FreshDir("las15");
  const ShapeFile las = WriteShape(Shape::kLas15, dir, "new.las");
  Bytes as14 = ReadFile(las.path);
  as14[25] = 4;
  WriteFile(dir + "/as14.las", as14);
  ASSERT_EQ(RunTool({"compress", "-q", dir + "/as14.las", dir + "/new.mrx"}).exit_code, 0);
  Bytes mrx = ReadFile(dir + "/new.mrx");
  mrx[25] = 5;
  WriteFile(dir + "/new.mrx", mrx);
  const std::vector<std::vector<std::string>> runs = {
      {"compress", las.path, dir + "/out.mrx"},
      {"decompress", dir + "/new.mrx", dir + "/out.las"},
      {"extract", "--bbox", "0", "0", "10000", "10000", las.path, dir + "/out.las"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[0]);
    const ToolResult run = RunTool(args);
    EXPECT_EQ(run.exit_code, 1);
    const std::string input = args[args.size() - 2];
    EXPECT_NE(run.err.find(input + ": LAS 1.5 is not supported: only LAS 1.0 to 1.4 files can be converted"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("out."), std::string::npos) << "the output is not to blame: " << run.err;
    EXPECT_FALSE(FileExists(args.back()));
  }
}

}  // namespace
}  // namespace morlix_test
