// The verbs that select and reorganise points (extract and dump with
// filters, merge, thin), each compared with the same selection computed
// here, by brute force, from the decoded points of real and synthetic files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"
#include "tools/run_tool.h"
#include "tools/verb_files.h"

namespace morlix_test {
namespace {

// Checks the point verbs and the short forms by running the tool and comparing its output files
// with results worked out here. A typical test reads an input with ReadPoints, picks or rewrites
// records by hand in Select, ThinByHand or Requantized, runs the verb, and compares the record
// bytes in order. Inputs come from VerbInputs, from the shared real tiles, or from WriteSynthetic
// in a fresh directory. Tests that need real tiles skip or shorten themselves when these are
// absent. Exit status 2 stands for a mistake in the call, 1 for a run that failed on its files.
std::vector<Record> Select(const PointFile& file, const std::function<bool(const RecordFields&)>& keep) {
  std::vector<Record> kept;
  for (const Record& r : file.records) {
    if (keep(FieldsOf(file.header, r))) kept.push_back(r);
  }
  return kept;
}

// One filter said twice, as options for the tool and as a test on decoded fields. The two must be
// changed together.
struct FilterCase {
  std::vector<std::string> args;
  std::function<bool(const RecordFields&)> passes;
};

// The bounds come from the header of the file under test, so the same cases cut real tiles and
// synthetic files alike.
std::vector<FilterCase> FilterCases(const morlix_header_struct& h) {
  const double mid_x = (h.min_x + h.max_x) / 2, mid_y = (h.min_y + h.max_y) / 2;
  const double mid_z = (h.min_z + h.max_z) / 2;
  // The box starts one unit below the smallest x and y and ends in the middle of the extent. Its
  // corners are kept as the text given to the tool, because to_string rounds to six decimals.
  const std::string box[] = {std::to_string(h.min_x - 1), std::to_string(h.min_y - 1), std::to_string(mid_x),
                             std::to_string(mid_y)};
  auto in_box = [=](const RecordFields& p) {
    // Reads the bounds back from that text, so both sides compare with the same rounded number.
    // The lower edges belong to the box and the upper ones do not: a point exactly at the middle x
    // is left out.
    return std::stod(box[0]) <= p.x && p.x < std::stod(box[2]) && std::stod(box[1]) <= p.y && p.y < std::stod(box[3]);
  };
  // Unlike the box, the z range includes both of its ends.
  const std::string low_z = std::to_string(-5.0), high_z = std::to_string(mid_z);
  return {
      {{"--class", "2,6"}, [](const RecordFields& p) { return p.classification == 2 || p.classification == 6; }},
      {{"--return", "last"}, [](const RecordFields& p) { return p.return_number == p.number_of_returns; }},
      {{"--return=first,3"}, [](const RecordFields& p) { return p.return_number == 1 || p.return_number == 3; }},
      {{"--return", "single"}, [](const RecordFields& p) { return p.number_of_returns == 1; }},
      {{"--z", low_z, high_z}, [=](const RecordFields& p) { return -5.0 <= p.z && p.z <= std::stod(high_z); }},
      {{"--intensity", "100", "30000"}, [](const RecordFields& p) { return p.intensity >= 100 && p.intensity <= 30000; }},
      {{"--drop-withheld"}, [](const RecordFields& p) { return !p.withheld; }},
      {{"--bbox", box[0], box[1], box[2], box[3]}, in_box},
      {{"--bbox", box[0], box[1], box[2], box[3], "--class", "2", "--drop-withheld", "--z", low_z, high_z},
       [=](const RecordFields& p) {
         return in_box(p) && p.classification == 2 && !p.withheld && p.z >= -5.0 && p.z <= std::stod(high_z);
       }},
  };
}

TEST(FilterVerbTest, ExtractAndDumpKeepExactlyThePointsThatPassEveryFilter) {
  const std::string dir = FreshDir("filters");
  int n = 0;
  for (const std::string& input : VerbInputs()) {
    const PointFile source = ReadPoints(input);
    for (const FilterCase& c : FilterCases(source.header)) {
      const std::vector<Record> expected = Select(source, c.passes);
      ++n;
      // Odd runs write .mrx and even ones .las, so both kinds of output are covered without
      // doubling the runs. The number also keeps the names apart.
      const std::string out = dir + "/out" + std::to_string(n) + (n % 2 ? ".mrx" : ".las");
      std::vector<std::string> args = {"extract"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {input, out});
      const ToolResult run = RunTool(args);
      ASSERT_EQ(run.exit_code, 0) << Join(args) << run.err;
      // Compared inside EXPECT_TRUE so that a mismatch prints the command and not thousands of
      // binary records.
      EXPECT_TRUE(ReadPoints(out).records == expected) << Join(args);
      ExpectVerifies(out);
      // One field and no header leave one line for each point, so counting line ends counts the
      // points. Values and order are checked on the extract side only.
      std::vector<std::string> dump = {"dump", "--no-header", "--fields", "X"};
      dump.insert(dump.end(), c.args.begin(), c.args.end());
      dump.push_back(input);
      const ToolResult printed = RunTool(dump);
      ASSERT_EQ(printed.exit_code, 0) << printed.err;
      EXPECT_EQ(static_cast<size_t>(std::count(printed.out.begin(), printed.out.end(), '\n')), expected.size())
          << Join(dump);
    }
  }
}

TEST(FilterVerbTest, RefusesMalformedFilters) {
  // The last input is synthetic and therefore exists on each machine, so a refusal cannot come
  // from a missing file.
  const std::string input = VerbInputs().back();
  // The mistakes include a class above 255, a return of 0, a range from 5 down to 1, and a single
  // z bound, after which the input path stands where the upper bound belongs.
  const std::vector<std::vector<std::string>> mistakes = {
      {"--class", "2,x"},    {"--class", "256"},  {"--return", "second"}, {"--return", "0"},
      {"--z", "5", "1"},     {"--z", "1"},        {"--intensity", "a", "9"}, {"--drop-withheld=1"},
  };
  for (const std::vector<std::string>& filter : mistakes) {
    for (const char* verb : {"extract", "dump", "thin"}) {
      std::vector<std::string> args = {verb};
      args.insert(args.end(), filter.begin(), filter.end());
      // Thin without --cell or --every is refused in any case, which would hide whether the filter
      // was noticed.
      if (std::string(verb) == "thin") args.insert(args.end(), {"--every", "2"});
      args.insert(args.end(), {input, TempPath("refused.las")});
      // Dump prints its points and takes no output file, so the output path added above is removed
      // again.
      if (std::string(verb) == "dump") args.pop_back();
      EXPECT_EQ(RunTool(args).exit_code, 2) << Join(args);
    }
  }
  EXPECT_FALSE(FileExists(TempPath("refused.las")));
  // With good paths and no filter, extract has nothing to select by and counts as called wrongly.
  EXPECT_EQ(RunTool({"extract", input, TempPath("refused.las")}).exit_code, 2) << "a filter is needed";
}

// A missing or foreign input is named, fails with status 1 and leaves no output.
TEST(VerbInputTest, BadInputsAreNamedAndLeaveNothing) {
  const std::string dir = FreshDir("verb-bad-inputs");
  // A file that exists but is not LAS; together with the absent one it covers failing to open and
  // failing to recognise.
  WriteFile(dir + "/text.las", {'n', 'o', 't', ' ', 'L', 'A', 'S', '\n'});
  for (const std::string& input : {dir + "/absent.las", dir + "/text.las"}) {
    const std::vector<std::vector<std::string>> runs = {
        {"merge", input, input, dir + "/out.las"},
        {"thin", "--every", "2", input, dir + "/out.las"},
        {"tile", "--size", "10", input, dir + "/tiles"},
        {"sort", input, dir + "/out.las"},
        {"quicklook", input, dir + "/out.png"},
    };
    for (const std::vector<std::string>& args : runs) {
      const ToolResult run = RunTool(args);
      EXPECT_EQ(run.exit_code, 1) << Join(args);
      EXPECT_NE(run.err.find(input), std::string::npos) << run.err;
      // The same verb without arguments must give 2, which keeps a wrong call apart from an input
      // that cannot be read.
      EXPECT_EQ(RunTool({args[0]}).exit_code, 2) << args[0] << " without arguments";
    }
  }
  EXPECT_EQ(ListFiles(dir, "").size(), 1u) << "only the text file";
  // Tile writes into a directory of its own, which must not be left behind either.
  EXPECT_FALSE(FileExists(dir + "/tiles"));
}

// The VLRs of |path| (user id, record id, payload), and its EVLRs as bytes.
std::pair<std::vector<std::string>, Bytes> RecordsAroundThePoints(const std::string& path) {
  std::vector<std::string> vlrs;
  morlix_POINTER reader = nullptr;
  morlix_create(&reader);
  morlix_BOOL compressed = 0;
  EXPECT_EQ(morlix_open_reader(reader, path.c_str(), &compressed), 0) << path;
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(reader, &h);
  for (uint32_t i = 0; i < h->number_of_variable_length_records; ++i) {
    const morlix_vlr_struct& v = h->vlrs[i];
    // The user id fills a field of 16 bytes and need not end in a zero, so the length is capped.
    const std::string user(v.user_id, strnlen(v.user_id, 16));
    // Compressed files carry this record and plain ones do not; counting it would make a .mrx
    // output differ from its .las input.
    if (user == "morlix encoded") continue;  // how the points are stored, not what the file says
    vlrs.push_back(user + "/" + std::to_string(v.record_id) + "/" +
                   std::string(reinterpret_cast<const char*>(v.data), v.record_length_after_header));
  }
  // Taken before the reader is closed, as the header belongs to the reader. An offset of 0 means
  // the file has no EVLRs.
  const uint64_t evlrs = h->start_of_first_extended_variable_length_record;
  morlix_close_reader(reader);
  morlix_destroy(reader);
  const Bytes file = ReadFile(path);
  // Takes the bytes from the first EVLR to the end of the file, so anything added behind them
  // shows as a difference too.
  return {vlrs, evlrs ? Bytes(file.begin() + static_cast<long>(evlrs), file.end()) : Bytes()};
}

// Every verb keeps the input's VLRs (coordinate system, extra-bytes
// descriptors) and EVLRs, into plain and compressed outputs.
TEST(VerbRecordsTest, VlrsAndEvlrsOfTheInputAreKept) {
  const std::string dir = FreshDir("verb-records");
  WriteSynthetic(dir + "/plain.las", 6, 3000, 9);
  // EVLRs belong to LAS 1.4, hence the format 6 points. The record is added to the bytes of the
  // finished plain file.
  WriteFile(dir + "/scan.las", WithEvlr(ReadFile(dir + "/plain.las")));
  std::vector<std::string> inputs = {dir + "/scan.las"};
  const std::string tile = SharedData("real/mrx/nc-3-2-2-4.mrx");
  if (FileExists(tile)) inputs.push_back(tile);
  for (const std::string& input : inputs) {
    const std::string tiles_of = FreshDir("verb-records-tiles");
    const auto expected = RecordsAroundThePoints(input);
    // Two empty lists would compare equal, so the input must have VLRs for the checks below to
    // mean something.
    EXPECT_FALSE(expected.first.empty());
    for (const char* suffix : {".las", ".mrx"}) {
      const std::string out = dir + "/out" + suffix;
      // The four verbs write the same output path in turn, and an existing output is refused
      // without -f. Merge gets its input twice, yet the records are expected once.
      const std::vector<std::vector<std::string>> runs = {
          {"merge", "-f", input, input, out},
          {"thin", "-f", "--every", "3", input, out},
          {"sort", "-fq", input, out},
          {"extract", "-f", "--drop-withheld", input, out},
      };
      for (const std::vector<std::string>& args : runs) {
        ASSERT_EQ(RunTool(args).exit_code, 0) << Join(args);
        const auto kept = RecordsAroundThePoints(out);
        EXPECT_TRUE(kept.first == expected.first) << Join(args);
        EXPECT_TRUE(kept.second == expected.second) << Join(args);
      }
      const std::string tiles = tiles_of + "/tiles" + suffix;
      // Adding 1 to the suffix steps over the dot, so .las is passed as las.
      ASSERT_EQ(RunTool({"tile", "--size", "1000", "--suffix", suffix + 1, input, tiles}).exit_code, 0);
      for (const std::string& path : ListFiles(tiles, "")) {
        const auto kept = RecordsAroundThePoints(path);
        // Each tile listed must carry the full set of records, not just a share of them.
        EXPECT_TRUE(kept.first == expected.first && kept.second == expected.second) << path;
      }
    }
  }
}

// The short forms compress and decompress as the long ones do.
TEST(ShortFormTest, DashZCompressesAndDashDDecompresses) {
  const std::string dir = FreshDir("short-forms");
  WriteSynthetic(dir + "/scan.las", 3, 500, 7);
  const PointFile source = ReadPoints(dir + "/scan.las");
  ASSERT_EQ(RunTool({"-z", dir + "/scan.las", "-o", dir + "/scan.mrx"}).exit_code, 0);
  ASSERT_EQ(RunTool({"-d", dir + "/scan.mrx", "-o", dir + "/back.las"}).exit_code, 0);
  // The round trip has to return the record bytes unchanged, extra bytes included.
  EXPECT_TRUE(ReadPoints(dir + "/back.las").records == source.records);
}

// Flags bundled with a short form as gzip users type them: the form picks
// the command, the other letters are its flags, in any order.
TEST(ShortFormTest, BundledFlagsGoToTheCommand) {
  const std::string dir = FreshDir("short-form-bundles");
  WriteSynthetic(dir + "/scan.las", 1, 300, 3);
  const PointFile source = ReadPoints(dir + "/scan.las");
  // The rows run in order in one directory and build on each other. The third fails because the
  // first two left scan.mrx, and the fourth reads that file. In -dko the o comes last, so its
  // value is the next argument; in -zo followed by a path the value is the rest of the word.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string made;  // a file the run leaves, with the source's points
    // Text expected on standard error; where it is empty, nothing is checked.
    std::string message;
  } cases[] = {
      {{"-zk", dir + "/scan.las"}, 0, "scan.mrx", ""},
      {{"-zkf", dir + "/scan.las"}, 0, "scan.mrx", ""},  // replaces the first run's output
      {{"-zk", dir + "/scan.las"}, 1, "", "already exists"},
      {{"-fdk", dir + "/scan.mrx", "-o", dir + "/back.las"}, 0, "back.las", ""},
      {{"-dko", dir + "/again.las", dir + "/scan.mrx"}, 0, "again.las", ""},
      {{"-zd", dir + "/scan.las"}, 2, "", "give -z or -d"},
      {{"-zy", dir + "/scan.las"}, 2, "", "unknown option '-y'"},
      // An option's value ends the bundle, its letters kept ('d' and 'z' too).
      {{"-zo" + dir + "/dz.mrx", dir + "/scan.las"}, 0, "dz.mrx", ""},
      {{"-kfzT2", dir + "/scan.las"}, 0, "scan.mrx", ""},
      {{"-oz", dir + "/oz.mrx", dir + "/scan.las"}, 2, "", "unknown option '-oz'"},
  };
  for (const auto& c : cases) {
    const ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << Join(c.args) << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << Join(c.args) << run.err;
    }
    if (!c.made.empty()) {
      EXPECT_TRUE(ReadPoints(dir + "/" + c.made).records == source.records) << Join(c.args);
    }
  }
  // The sources must survive the whole sequence, even the -zo run, which names its output and has
  // no k.
  EXPECT_TRUE(FileExists(dir + "/scan.las"));
  EXPECT_TRUE(FileExists(dir + "/scan.mrx"));
}

// The records of |file| with X, Y and Z stored for another scale and offset.
std::vector<Record> Requantized(const PointFile& file, const morlix_header_struct& to) {
  std::vector<Record> records;
  // Works on a copy of each record, so the file passed in keeps its own coordinates.
  for (Record r : file.records) {
    const RecordFields f = FieldsOf(file.header, r);
    // Goes through real coordinates: 500123.45 stored for offset 500000 and scale 0.001 becomes
    // 123450. Rounding matters, because the division may give 123449.99999 and cutting that off
    // would be one unit short.
    const int32_t stored[3] = {static_cast<int32_t>(std::lround((f.x - to.x_offset) / to.x_scale_factor)),
                               static_cast<int32_t>(std::lround((f.y - to.y_offset) / to.y_scale_factor)),
                               static_cast<int32_t>(std::lround((f.z - to.z_offset) / to.z_scale_factor))};
    // X, Y and Z are the first 12 bytes; the rest of the record stays as it was.
    std::memcpy(&r[0], stored, 12);
    records.push_back(r);
  }
  return records;
}

TEST(MergeVerbTest, JoinsThePointsInOrderAndRescalesOnlyWhenAsked) {
  const std::string dir = FreshDir("merge");
  // Files a and b share format 3, one plain and one compressed. File c has format 1 and serves for
  // the refusal further down.
  WriteSynthetic(dir + "/a.las", 3, 3000, 1);
  WriteSynthetic(dir + "/b.mrx", 3, 2000, 2);
  WriteSynthetic(dir + "/c.las", 1, 100, 3);
  const PointFile a = ReadPoints(dir + "/a.las"), b = ReadPoints(dir + "/b.mrx");
  // Merging adds the files in the order they are named: the 3000 records of a, then the 2000 of b.
  std::vector<Record> expected = a.records;
  expected.insert(expected.end(), b.records.begin(), b.records.end());
  for (const char* out : {"/ab.mrx", "/ab.las"}) {
    const ToolResult run = RunTool({"merge", dir + "/a.las", dir + "/b.mrx", dir + out});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(ReadPoints(dir + out).records == expected) << out;
    ExpectVerifies(dir + out);
  }
  auto ground = [](const RecordFields& p) { return p.classification == 2; };
  // The filter applies to each input before joining, so ground points of a still come before those
  // of b.
  std::vector<Record> ground_points = Select(a, ground), more = Select(b, ground);
  ground_points.insert(ground_points.end(), more.begin(), more.end());
  ASSERT_EQ(RunTool({"merge", "--class", "2", dir + "/a.las", dir + "/b.mrx", dir + "/ground.mrx"}).exit_code, 0);
  EXPECT_TRUE(ReadPoints(dir + "/ground.mrx").records == ground_points);

  // Records of formats 3 and 1 differ in length and layout, so the merge must fail and leave no
  // output.
  ToolResult run = RunTool({"merge", dir + "/a.las", dir + "/c.las", dir + "/mixed.las"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("point format"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(dir + "/mixed.las"));

  const std::string one = SharedData("real/mrx/nc-1-0-0-0.mrx"), two = SharedData("real/mrx/nc-1-1-0-0.mrx");
  // Skipping here gives up only the rescaling part; the checks on synthetic files above have
  // already run.
  if (!FileExists(one) || !FileExists(two)) GTEST_SKIP() << "no real tiles";
  // Without the option the merge must fail and name --rescale in its message, so coordinates are
  // not changed unasked.
  run = RunTool({"merge", one, two, dir + "/tiles.mrx"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("--rescale"), std::string::npos) << run.err;
  run = RunTool({"merge", "--rescale", one, two, dir + "/tiles.mrx"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Scale and offset are taken from the merged header, as the test does not predict which ones the
  // tool picks. Both inputs are converted to them before the comparison.
  const PointFile merged = ReadPoints(dir + "/tiles.mrx");
  expected = Requantized(ReadPoints(one), merged.header);
  const std::vector<Record> second = Requantized(ReadPoints(two), merged.header);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_TRUE(merged.records == expected);
  ExpectVerifies(dir + "/tiles.mrx");
}

// A file whose LAS 1.4 points are stored in compatibility mode goes
// through every verb as the LAS 1.4 file it stands for: the outputs are
// those of the LAS 1.4 file, and each decompresses. (Its stored records
// under new counts contradicted the stored LAS 1.4 header: decompressing
// a thinned copy failed halfway.)
TEST(VerbInputTest, CompatibilityModeInputsGoThroughAsTheirLas14Points) {
  const std::string dir = FreshDir("verb-compatible");
  WriteSynthetic(dir + "/scan.las", 6, 3000, 7);
  // The points of scan.las have extra bytes, which compatibility mode
  // stores before its own attributes (extract failed on them).
  const std::vector<std::vector<std::string>> verbs = {
      {"thin", "--every", "2"}, {"thin", "--cell", "20", "--class", "2"}, {"sort", "-q"}, {"merge"},
      {"extract", "--return", "1,6,7"}, {"extract", "--bbox", "-1e9", "-1e9", "1e9", "1e9", "--class", "2"},
  };
  // A shorter list for the second source.
  const std::vector<std::vector<std::string>> extracts = {
      {"extract", "--return", "1"}, {"extract", "--bbox", "-1e9", "-1e9", "1e9", "1e9"}, {"thin", "--every", "3"}};
  const struct {
    std::string las14;
    // A reference to one of the lists above, which must therefore outlive this table.
    const std::vector<std::vector<std::string>>& verbs;
  } sources[] = {{dir + "/scan.las", verbs}, {SharedData("las14/v4d7.las"), extracts}};
  // Counts on across both sources, so names are not reused: the first source makes compatible0 and
  // outputs 1 to 12, the second compatible12 and outputs 13 to 18.
  int n = 0;
  for (const auto& source : sources) {
    const std::string stored = dir + "/compatible" + std::to_string(n) + ".mrx";
    ASSERT_EQ(RunTool({"compress", "--compatible", "-o", stored, source.las14}).exit_code, 0);
    // If the points were still stored in format 6 or above, the comparisons below would only set
    // LAS 1.4 against itself.
    ASSERT_LT(ReadPoints(stored).header.point_data_format, 6) << "stored as another format";
    // dump shows the LAS 1.4 returns and classes, not the stored ones (cut
    // to 3 and 5 bits), and no attribute of compatibility mode.
    for (const std::vector<std::string>& dump : std::vector<std::vector<std::string>>{
             {"dump"}, {"dump", "--return", "last"}, {"dump", "--drop-withheld", "--fields", "X,return_number,classification"}}) {
      std::vector<std::string> of_stored = dump, of_las14 = dump;
      of_stored.push_back(stored);
      of_las14.push_back(source.las14);
      const ToolResult got = RunTool(of_stored), want = RunTool(of_las14);
      ASSERT_EQ(got.exit_code, 0) << Join(of_stored) << got.err;
      // Asks for more than two lines, so that two nearly empty dumps cannot pass as equal.
      EXPECT_GT(std::count(want.out.begin(), want.out.end(), '\n'), 2) << Join(of_las14);
      EXPECT_EQ(got.out, want.out) << Join(of_stored);
    }
    for (const std::vector<std::string>& verb : source.verbs) {
      for (const char* suffix : {".las", ".mrx"}) {
        const std::string out = dir + "/out" + std::to_string(++n) + suffix;
        const std::string expected = dir + "/expected" + std::to_string(n) + suffix;
        // The same verb runs on the stored file and on the LAS 1.4 file. The second run is the
        // reference, so this test shows that the two agree and leaves the choice of points to the
        // other tests.
        std::vector<std::string> args = verb, reference = verb;
        args.insert(args.end(), {stored, out});
        reference.insert(reference.end(), {source.las14, expected});
        ASSERT_EQ(RunTool(reference).exit_code, 0) << Join(reference);
        const ToolResult run = RunTool(args);
        ASSERT_EQ(run.exit_code, 0) << Join(args) << run.err;
        const PointFile got = ReadPoints(out), want = ReadPoints(expected);
        EXPECT_EQ(got.header.point_data_format, want.header.point_data_format) << Join(args);
        // Guards against a match between two outputs that are both empty.
        EXPECT_FALSE(got.records.empty()) << Join(args);
        EXPECT_TRUE(got.records == want.records) << Join(args);
        ExpectVerifies(out);
        // Decodes the output to its end; only the exit code is looked at.
        const ToolResult back = RunTool({"decompress", "-c", out});
        EXPECT_EQ(back.exit_code, 0) << Join(args) << back.err;
      }
    }
  }
}

// The options for the tool beside the same choice in numbers for ThinByHand; both must describe
// one thinning.
struct ThinCase {
  std::vector<std::string> args;
  double cell;          // 0 for --every
  int keep;             // 0 lowest, 1 highest, 2 central
  unsigned every;
};

// The points thinning keeps, chosen by brute force over the cells.
std::vector<Record> ThinByHand(const PointFile& file, const ThinCase& c) {
  if (c.cell == 0) {
    std::vector<Record> kept;
    // Starts with the first record: every 7 keeps 0, 7, 14 and so on. The step must not be 0, or
    // the loop would not end.
    for (size_t i = 0; i < file.records.size(); i += c.every) kept.push_back(file.records[i]);
    return kept;
  }
  // For each cell, the best score so far and the index of the record that has it.
  std::map<std::pair<long long, long long>, std::pair<double, size_t>> best;
  for (size_t i = 0; i < file.records.size(); ++i) {
    const RecordFields p = FieldsOf(file.header, file.records[i]);
    // Cells are counted from coordinate 0, not from the edge of the file: x = 500012.3 with cells
    // of 5 lies in cell 100002. Floor is needed below zero, where a plain cast would put -1 and 1
    // into the same cell.
    const long long ci = static_cast<long long>(std::floor(p.x / c.cell));
    const long long cj = static_cast<long long>(std::floor(p.y / c.cell));
    // Distance from the middle of the cell: for cell 100002 of size 5 the middle is 500012.5, so x
    // = 500012.3 gives -0.2.
    const double dx = p.x - (ci + 0.5) * c.cell, dy = p.y - (cj + 0.5) * c.cell;
    // The smallest score wins in each mode, so the height is negated to find the highest point.
    // The squared distance orders points as the distance would.
    const double score = c.keep == 0 ? p.z : c.keep == 1 ? -p.z : dx * dx + dy * dy;
    auto found = best.find({ci, cj});
    // Only a strictly better score replaces the holder, so among equal points the first in the
    // file stays. The tool has to settle ties the same way to match.
    if (found == best.end() || score < found->second.first) best[{ci, cj}] = {score, i};
  }
  std::vector<size_t> chosen;
  for (const auto& entry : best) chosen.push_back(entry.second.second);
  // The map lists its entries by cell; sorting the indices brings the kept points back into file
  // order.
  std::sort(chosen.begin(), chosen.end());
  std::vector<Record> kept;
  for (size_t i : chosen) kept.push_back(file.records[i]);
  return kept;
}

TEST(ThinVerbTest, KeepsThePointsABruteForceChoiceKeeps) {
  const std::string dir = FreshDir("thin");
  const std::vector<ThinCase> cases = {
      {{"--cell", "5"}, 5, 0, 0},
      {{"--cell", "5", "--keep", "highest"}, 5, 1, 0},
      {{"--cell=7.5", "--keep", "central"}, 7.5, 2, 0},
      {{"--every", "7"}, 0, 0, 7},
  };
  int n = 0;
  for (const std::string& input : VerbInputs()) {
    const PointFile source = ReadPoints(input);
    for (const ThinCase& c : cases) {
      ++n;
      const std::string out = dir + "/thin" + std::to_string(n) + (n % 2 ? ".las" : ".mrx");
      std::vector<std::string> args = {"thin"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {input, out});
      const ToolResult run = RunTool(args);
      ASSERT_EQ(run.exit_code, 0) << Join(args) << run.err;
      const std::vector<Record> expected = ThinByHand(source, c);
      // Thinning must drop at least one point, or a verb that merely copied its input would pass.
      EXPECT_LT(expected.size(), source.records.size());
      EXPECT_TRUE(ReadPoints(out).records == expected) << Join(args);
      ExpectVerifies(out);
    }
  }
  // Three calls that are refused: no way of thinning chosen, a cell of size 0, and --keep beside
  // --every, where there are no cells to choose within.
  EXPECT_EQ(RunTool({"thin", VerbInputs()[0], dir + "/x.las"}).exit_code, 2);
  EXPECT_EQ(RunTool({"thin", "--cell", "0", VerbInputs()[0], dir + "/x.las"}).exit_code, 2);
  EXPECT_EQ(RunTool({"thin", "--every", "2", "--keep", "lowest", VerbInputs()[0], dir + "/x.las"}).exit_code, 2);
}

}  // namespace
}  // namespace morlix_test
