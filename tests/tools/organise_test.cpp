// organise and the queries of organised files: the whole file holds exactly
// the input's points, a query at full resolution gives exactly the points
// inside its rectangle, a query at level L exactly the points of the nodes
// of levels 0 to L that meet it, and a query reads no chunk of another node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "morlix.h"
#include "support/range_server.h"
#include "support/test_paths.h"
#include "support/test_sources.h"
#include "tools/run_tool.h"
#include "tools/verb_files.h"

namespace morlix_test {
namespace {

struct Box {
  double min_x, min_y, max_x, max_y;
};

std::vector<Record> Sorted(std::vector<Record> records) {
  std::sort(records.begin(), records.end());
  return records;
}

bool Inside(const morlix_header_struct& h, const Record& r, const Box& box) {
  const RecordFields p = FieldsOf(h, r);
  return p.x >= box.min_x && p.x < box.max_x && p.y >= box.min_y && p.y < box.max_y;
}

std::vector<Record> InsideByHand(const PointFile& file, const Box& box) {
  std::vector<Record> inside;
  for (const Record& r : file.records) {
    if (Inside(file.header, r, box)) inside.push_back(r);
  }
  return Sorted(std::move(inside));
}

// The box |share_x| by |share_y| of the points' extent, from |from| (shares).
Box PartOf(const morlix_header_struct& h, double from_x, double from_y, double share_x, double share_y) {
  const double width = h.max_x - h.min_x, height = h.max_y - h.min_y;
  return {h.min_x + from_x * width, h.min_y + from_y * height, h.min_x + (from_x + share_x) * width,
          h.min_y + (from_y + share_y) * height};
}

void Organise(const std::string& in, const std::string& out, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"organise", "--force", "--quiet"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(in);
  args.push_back(out);
  const ToolResult run = RunTool(args);
  ASSERT_EQ(run.exit_code, 0) << Join(args) << run.err;
}

// The points the tool's query copies out of |path|.
std::vector<Record> Query(const std::string& path, const Box& box, const std::string& depth_option,
                          const std::string& depth) {
  const std::string out = TempPath("query.las");
  const ToolResult run = RunTool({"extract", "--force", "--bbox", std::to_string(box.min_x), std::to_string(box.min_y),
                                  std::to_string(box.max_x), std::to_string(box.max_y), depth_option, depth, path, out});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return Sorted(ReadPoints(out).records);
}

struct Node {
  morlix_node_struct key;
  std::vector<Record> records;
};

struct Organised {
  morlix_organisation_struct organisation{};
  morlix_header_struct header{};
  std::vector<Node> nodes;
};

// Every node's points, read from its chunk through the library.
Organised ReadNodes(const std::string& path) {
  Organised file;
  morlix_POINTER reader = nullptr;
  morlix_create(&reader);
  morlix_BOOL compressed = 0, organised = 0;
  EXPECT_EQ(morlix_open_reader(reader, path.c_str(), &compressed), 0);
  EXPECT_EQ(morlix_get_organisation(reader, &file.organisation, &organised), 0);
  EXPECT_TRUE(organised);
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(reader, &h);
  file.header = *h;
  const size_t size = h->point_data_record_length;
  for (morlix_U32 i = 0; i < file.organisation.node_count; ++i) {
    Node node;
    EXPECT_EQ(morlix_get_organised_node(reader, i, &node.key), 0);
    std::string block(node.key.point_count * size, '\0');
    morlix_I64 read = 0;
    EXPECT_EQ(morlix_seek_point(reader, static_cast<morlix_I64>(node.key.first_point)), 0);
    EXPECT_EQ(morlix_read_point_records(reader, static_cast<morlix_I64>(node.key.point_count),
                                        reinterpret_cast<morlix_U8*>(block.data()),
                                        static_cast<morlix_I64>(block.size()), 0, &read),
              0);
    for (morlix_I64 k = 0; k < read; ++k) node.records.push_back(block.substr(static_cast<size_t>(k) * size, size));
    file.nodes.push_back(std::move(node));
  }
  file.header.vlrs = nullptr;
  file.header.user_data_in_header = nullptr;
  file.header.user_data_after_header = nullptr;
  morlix_close_reader(reader);
  morlix_destroy(reader);
  return file;
}

// The cube of a node, from its key alone.
void CubeOf(const Organised& file, const morlix_node_struct& node, double low[3], double* side) {
  *side = file.organisation.cube_size / std::pow(2.0, node.level);
  low[0] = file.organisation.cube_min_x + node.x * *side;
  low[1] = file.organisation.cube_min_y + node.y * *side;
  low[2] = file.organisation.cube_min_z + node.z * *side;
}

bool Chosen(const Organised& file, const morlix_node_struct& node, const Box& box, unsigned level) {
  double low[3], side;
  CubeOf(file, node, low, &side);
  const bool meets = low[0] < box.max_x && low[0] + side >= box.min_x && low[1] < box.max_y &&
                     low[1] + side >= box.min_y;
  return node.level <= level && meets;
}

// The points of the nodes of levels 0 to |level| whose cubes meet |box|,
// those of them inside it.
std::vector<Record> NodesByHand(const Organised& file, const Box& box, unsigned level) {
  std::vector<Record> points;
  for (const Node& node : file.nodes) {
    if (!Chosen(file, node.key, box, level)) continue;
    for (const Record& r : node.records) {
      if (Inside(file.header, r, box)) points.push_back(r);
    }
  }
  return Sorted(std::move(points));
}

// A survey of |count| points of format 3: scan lines across a square
// kilometre of gentle terrain with buildings, in the order flown.
void WriteSurvey(const std::string& path, int count, unsigned seed) {
  morlix_POINTER writer = nullptr;
  morlix_create(&writer);
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(writer, &h);
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.01;
  h->x_offset = 600000;
  h->y_offset = 5000000;
  ASSERT_EQ(morlix_set_point_type_and_size(writer, 3, 34), 0);
  ASSERT_EQ(morlix_open_writer(writer, path.c_str(), 1), 0);
  std::mt19937 random(seed);
  const int per_line = 2000;
  std::string records(34 * static_cast<size_t>(count), '\0');
  for (int i = 0; i < count; ++i) {
    unsigned char* r = reinterpret_cast<unsigned char*>(&records[34 * static_cast<size_t>(i)]);
    const int line = i / per_line, along = i % per_line;
    const int32_t X = (line % 2 ? per_line - along : along) * 5000 / per_line * 10 + static_cast<int32_t>(random() % 40);
    const int32_t Y = (line * 37) % 100000 + static_cast<int32_t>(random() % 30);
    const bool roof = (X / 2000) % 5 == 1 && (Y / 2000) % 4 == 2;
    const int32_t Z = 20000 + X / 50 + Y / 80 + (roof ? 900 : 0) + static_cast<int32_t>(random() % 20);
    std::memcpy(r, &X, 4);
    std::memcpy(r + 4, &Y, 4);
    std::memcpy(r + 8, &Z, 4);
    r[12] = static_cast<unsigned char>(random());
    r[14] = 1 | (1 << 3);
    r[15] = roof ? 6 : 2;
    const double time = 300000.0 + i * 1e-5;
    std::memcpy(r + 20, &time, 8);
    for (int k = 28; k < 34; ++k) r[k] = static_cast<unsigned char>(random() % 4);
  }
  morlix_I64 written = 0;
  ASSERT_EQ(morlix_write_point_records(writer, count, reinterpret_cast<const morlix_U8*>(records.data()),
                                       static_cast<morlix_I64>(records.size()), 1, &written),
            0);
  ASSERT_EQ(morlix_close_writer(writer), 0);
  morlix_destroy(writer);
}

struct OrganiseCase {
  std::string input;
  std::vector<std::string> options;
};

std::vector<OrganiseCase> Cases() {
  std::vector<OrganiseCase> cases;
  for (const std::string& input : VerbInputs()) {
    // Small nodes make several levels of files of a few thousand points.
    cases.push_back({input, {"--limit", "1500"}});
  }
  // Points that wait in the temporary file.
  cases.push_back({VerbInputs().front(), {"--limit", "3000", "--memory", "64K"}});
  return cases;
}

TEST(OrganiseTest, TheWholeFileHoldsExactlyThePointsOfTheInput) {
  int n = 0;
  for (const OrganiseCase& c : Cases()) {
    const std::string out = TempPath("whole-" + std::to_string(n++) + ".mrx");
    Organise(c.input, out, c.options);
    const PointFile in = ReadPoints(c.input), organised = ReadPoints(out);
    EXPECT_EQ(Sorted(organised.records), Sorted(in.records)) << c.input << " " << Join(c.options);
    EXPECT_EQ(organised.header.version_minor, 4);
    ExpectVerifies(out);
    // The subtrees are built on threads of their own: the file is that of one thread.
    const std::string one_thread = TempPath("whole-one-thread.mrx");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"-T", "1"});
    Organise(c.input, one_thread, options);
    EXPECT_TRUE(ReadFile(one_thread) == ReadFile(out)) << c.input;
  }
}

// The tree is built over the header's bounds while the points are read; a
// header whose bounds miss points, or bound nothing, has the points read
// again for a cube of their own bounds: the file is the one organised from
// a header with the points' bounds exactly, on one thread or more.
TEST(OrganiseTest, AHeaderWhoseBoundsMissPointsOrganisesAsOneWithTheirBounds) {
  const auto las = std::find_if(VerbInputs().begin(), VerbInputs().end(),
                                [](const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".las"; });
  ASSERT_NE(las, VerbInputs().end());
  const std::vector<unsigned char> bytes = ReadFile(*las);
  const PointFile in = ReadPoints(*las);
  double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const Record& r : in.records) {
    const RecordFields p = FieldsOf(in.header, r);
    const double at[3] = {p.x, p.y, p.z};
    for (int axis = 0; axis < 3; ++axis) {
      low[axis] = std::min(low[axis], at[axis]);
      high[axis] = std::max(high[axis], at[axis]);
    }
  }
  // The header's bounds lie at 179: max x, min x, max y, min y, max z, min z.
  auto with_bounds = [&](const std::string& name, const double lows[3], const double highs[3]) {
    std::vector<unsigned char> changed = bytes;
    for (int axis = 0; axis < 3; ++axis) {
      std::memcpy(changed.data() + 179 + 16 * axis, &highs[axis], 8);
      std::memcpy(changed.data() + 187 + 16 * axis, &lows[axis], 8);
    }
    const std::string path = TempPath(name + ".las");
    WriteFile(path, changed);
    return path;
  };
  const double middle_x = (low[0] + high[0]) / 2, middle_y = (low[1] + high[1]) / 2;
  const struct {
    const char* what;
    double low[3], high[3];
  } headers[] = {
      {"too-small", {low[0], middle_y, low[2]}, {middle_x, high[1], high[2]}},
      {"min-beyond-max", {high[0], high[1], high[2]}, {low[0], low[1], low[2]}},
      {"not-a-number", {low[0], low[1], low[2]}, {high[0], high[1], std::nan("")}},
  };
  for (const char* threads : {"1", "0"}) {
    const std::string expected = TempPath("exact-bounds.mrx");
    Organise(with_bounds("exact-bounds", low, high), expected, {"--limit", "1500", "-T", threads});
    for (const auto& header : headers) {
      SCOPED_TRACE(std::string(header.what) + ", -T " + threads);
      const std::string out = TempPath(std::string(header.what) + ".mrx");
      Organise(with_bounds(header.what, header.low, header.high), out, {"--limit", "1500", "-T", threads});
      EXPECT_TRUE(ReadFile(out) == ReadFile(expected));
    }
  }
}

// A file without points organises into a hierarchy of no node, which
// reads, verifies and answers queries like any other.
TEST(OrganiseTest, AFileWithoutPointsIsOrganisedIntoNoNode) {
  const std::string empty = TempPath("no-points.las");
  const ToolResult selected = RunTool({"extract", "--force", "--class", "31", TestData("sample.las"), empty});
  ASSERT_EQ(selected.exit_code, 0) << selected.err;
  const std::string out = TempPath("no-points.mrx");
  Organise(empty, out, {});
  EXPECT_TRUE(ReadPoints(out).records.empty());
  ExpectVerifies(out);
  EXPECT_TRUE(Query(out, {-1e9, -1e9, 1e9, 1e9}, "--level", "3").empty());
}

// A node that receives exactly --limit points holds them all and has no
// children; one point more and the root passes points on. A file of one
// point is a root of one point (a chunk of one point).
TEST(OrganiseTest, ANodeOfExactlyTheLimitHoldsAllItsPoints) {
  const std::string input = TempPath("limit.las"), single = TempPath("single.las");
  WriteSynthetic(input, 1, 500, 7);
  WriteSynthetic(single, 6, 1, 7);
  const struct {
    std::string input;
    std::vector<std::string> options;
    size_t total;
    bool one_node;
  } cases[] = {
      {input, {"--limit", "500"}, 500, true},
      {input, {"--limit", "500", "--memory", "64K"}, 500, true},
      {input, {"--limit", "499"}, 500, false},
      {input, {"--limit", "499", "--memory", "64K"}, 500, false},
      {single, {"--limit", "1"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.options));
    const std::string out = TempPath("limit.mrx");
    Organise(c.input, out, c.options);
    const Organised file = ReadNodes(out);
    ASSERT_FALSE(file.nodes.empty());
    size_t total = 0;
    for (const Node& node : file.nodes) total += node.records.size();
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(file.nodes.size() == 1, c.one_node) << file.nodes.size() << " nodes";
    const size_t limit = std::stoul(c.options[1]);
    EXPECT_LE(file.nodes[0].records.size(), limit) << "the root";
    EXPECT_EQ(Sorted(ReadPoints(out).records), Sorted(ReadPoints(c.input).records));
    ExpectVerifies(out);
  }
}

// Mistakes in the options of organise and of the queries by level, and
// inputs that cannot be organised or queried by level, are refused naming
// the mistake, with no output written.
TEST(OrganiseTest, MistakenOptionsAndInputsAreRefusedBeforeAnyOutput) {
  const std::string plain = VerbInputs().front();
  const std::string waveforms = TempPath("waveforms.las");
  WriteSynthetic(waveforms, 4, 20, 1);
  const std::string out = TempPath("refused.mrx"), las_out = TempPath("refused.las");
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"organise", "--limit", "0", plain, out}, 2, "--limit needs a number of points from 1 on, not '0'"},
      {{"organise", "--limit", "many", plain, out}, 2, "--limit needs a number of points from 1 on, not 'many'"},
      {{"organise", "--memory", "10K", plain, out}, 2, "--memory needs a size of at least 64K, as 64K, 100M or 2G"},
      {{"organise", plain, las_out}, 2, "the output is compressed: name it with the extension .mrx"},
      {{"organise", waveforms, out}, 1, "waveforms.las: points with waveforms (point format 4) cannot be organised"},
      {{"extract", "--level", "1", "--resolution", "2", plain, las_out}, 2,
       "--level and --resolution exclude each other"},
      {{"extract", "--level", "-1", plain, las_out}, 2, "--level needs a level from 0 on, not '-1'"},
      {{"extract", "--resolution", "0", plain, las_out}, 2, "--resolution needs a positive length, not '0'"},
      {{"extract", "--level", "2", plain, las_out}, 1,
       "--level and --resolution need an organised file (see 'morlix organise')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args));
    const ToolResult run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(out));
    EXPECT_FALSE(FileExists(las_out));
  }
}

TEST(OrganiseTest, NodesAreCubesOfTheOctreeAndQueriesGiveTheirPoints) {
  int n = 0;
  for (const OrganiseCase& c : Cases()) {
    SCOPED_TRACE(c.input + " " + Join(c.options));
    const std::string out = TempPath("query-" + std::to_string(n++) + ".mrx");
    Organise(c.input, out, c.options);
    const PointFile in = ReadPoints(c.input);
    const Organised file = ReadNodes(out);
    ASSERT_GT(file.organisation.levels, 1u);
    uint64_t total = 0;
    for (const Node& node : file.nodes) {
      total += node.records.size();
      double low[3], side;
      CubeOf(file, node.key, low, &side);
      for (const Record& r : node.records) {
        const RecordFields p = FieldsOf(file.header, r);
        const double at[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
          ASSERT_GE(at[axis], low[axis] - 1e-6 * side);
          ASSERT_LE(at[axis], low[axis] + side * (1 + 1e-6));
        }
      }
    }
    EXPECT_EQ(total, in.records.size());
    const Box boxes[] = {PartOf(in.header, 0.3, 0.2, 0.25, 0.25), PartOf(in.header, 0.61, 0.05, 0.2, 0.6),
                         PartOf(in.header, -0.1, -0.1, 1.2, 1.2), PartOf(in.header, 2, 2, 0.1, 0.1)};
    for (const Box& box : boxes) {
      EXPECT_EQ(Query(out, box, "--level", "99"), InsideByHand(in, box));
      for (unsigned level : {0u, 1u, 2u}) {
        EXPECT_EQ(Query(out, box, "--level", std::to_string(level)), NodesByHand(file, box, level)) << level;
      }
      // The spacing of level 1 asks for levels 0 and 1.
      const double spacing = file.organisation.spacing / 2;
      EXPECT_EQ(Query(out, box, "--resolution", std::to_string(spacing * 1.0001)), NodesByHand(file, box, 1));
    }
  }
}

TEST(OrganiseTest, ASurveyOfMillionsOfPointsIsOrganisedAndQueriedExactly) {
  const std::string survey = TempPath("survey.mrx"), out = TempPath("survey-organised.mrx");
  WriteSurvey(survey, 2000000, 5);
  Organise(survey, out, {});
  const PointFile in = ReadPoints(survey);
  const Organised file = ReadNodes(out);
  std::vector<Record> all;
  for (const Node& node : file.nodes) all.insert(all.end(), node.records.begin(), node.records.end());
  EXPECT_EQ(Sorted(all), Sorted(in.records));
  EXPECT_GE(file.organisation.levels, 3u);
  const Box box = PartOf(in.header, 0.4, 0.35, 0.25, 0.25);
  EXPECT_EQ(Query(out, box, "--level", "99"), InsideByHand(in, box));
  EXPECT_EQ(Query(out, box, "--level", "1"), NodesByHand(file, box, 1));
  // Built by regions on every core: the file is that of one thread.
  const std::string one_thread = TempPath("survey-one-thread.mrx");
  Organise(survey, one_thread, {"-T", "1"});
  EXPECT_TRUE(ReadFile(one_thread) == ReadFile(out));
}

// The ranges a query of an organised file asks for through a source, and
// the points it gives.
struct Fetched {
  std::vector<RecordingSource::Request> ranges;
  uint64_t bytes = 0;
  morlix_I64 delivered = 0;
};

Fetched QueryThrough(const morlix_source_struct& functions, const Box& box, unsigned level) {
  Fetched fetched;
  morlix_POINTER reader = nullptr;
  morlix_create(&reader);
  morlix_BOOL compressed = 0, done = 0;
  morlix_I64 in_nodes = 0;
  EXPECT_EQ(morlix_open_reader_source(reader, &functions, nullptr, &compressed), 0);
  EXPECT_EQ(morlix_query_organised(reader, box.min_x, box.min_y, box.max_x, box.max_y, 0, level, &in_nodes), 0);
  while (morlix_read_organised_point(reader, &done) == 0 && !done) ++fetched.delivered;
  EXPECT_TRUE(done);
  morlix_close_reader(reader);
  morlix_destroy(reader);
  return fetched;
}

Fetched QueryCounting(const std::vector<unsigned char>& file, const Box& box, unsigned level) {
  RecordingSource source(file);
  Fetched fetched = QueryThrough(source.source(), box, level);
  fetched.ranges = source.requests();
  fetched.bytes = source.bytes_served();
  return fetched;
}

// Over HTTP byte ranges from a loopback server, which counts what it serves.
Fetched QueryOverHttp(const std::vector<unsigned char>& file, const Box& box, unsigned level) {
  RangeServer server({{"/organised.mrx", file}});
  EXPECT_NE(server.port(), 0);
  HttpSource source(server.port(), "/organised.mrx");
  Fetched fetched = QueryThrough(source.source(), box, level);
  for (const RangeServer::Served& range : server.served()) {
    fetched.ranges.push_back({range.offset, range.size});
    fetched.bytes += range.size;
  }
  return fetched;
}

// The query asks for the header, the VLRs, the chunk table, the hierarchy
// and the chunks of its nodes, each once.
TEST(OrganiseTest, AQueryThroughASourceFetchesOnlyTheChunksOfItsNodes) {
  const std::string out = TempPath("fetch.mrx");
  Organise(VerbInputs().front(), out, {"--limit", "1500"});
  const Organised file = ReadNodes(out);
  const std::vector<unsigned char> bytes = ReadFile(out);
  const Box box = PartOf(file.header, 0.3, 0.2, 0.25, 0.25);
  const struct {
    const char* through;
    Fetched (*query)(const std::vector<unsigned char>&, const Box&, unsigned);
  } sources[] = {{"a counting source", QueryCounting}, {"HTTP", QueryOverHttp}};
  for (const auto& source : sources) {
    for (unsigned level : {1u, 99u}) {
      SCOPED_TRACE(std::string(source.through) + ", level " + std::to_string(level));
      const Fetched fetched = source.query(bytes, box, level);
      EXPECT_EQ(static_cast<size_t>(fetched.delivered), NodesByHand(file, box, level).size());
      uint64_t chunks_begin = UINT64_MAX, chunks_end = 0, wanted = 0, in_chunks = 0;
      for (const Node& node : file.nodes) {
        chunks_begin = std::min<uint64_t>(chunks_begin, node.key.offset);
        chunks_end = std::max<uint64_t>(chunks_end, node.key.offset + node.key.size);
        if (Chosen(file, node.key, box, level)) wanted += node.key.size;
      }
      for (const RecordingSource::Request& request : fetched.ranges) {
        // Reading the chunk table's position fetches a little beyond it.
        if (request.offset < chunks_begin || request.offset >= chunks_end) continue;
        const auto node = std::find_if(file.nodes.begin(), file.nodes.end(), [&](const Node& n) {
          return n.key.offset <= request.offset && request.offset + request.size <= n.key.offset + n.key.size;
        });
        ASSERT_NE(node, file.nodes.end()) << "bytes " << request.offset << " to " << request.offset + request.size;
        EXPECT_TRUE(Chosen(file, node->key, box, level));
        in_chunks += request.size;
      }
      EXPECT_EQ(in_chunks, wanted);
      EXPECT_LT(fetched.bytes, bytes.size() / (level == 1 ? 4 : 2));
    }
  }
}

// Where field |field| of node |node| lies in the hierarchy record of |file|,
// an EVLR of user id "morlix" and record id 2701.
size_t NodeField(const std::vector<unsigned char>& file, unsigned node, size_t field) {
  uint64_t at = 0, length = 0;
  std::memcpy(&at, file.data() + 235, 8);
  for (unsigned evlr = 0; evlr < ReadU32(file, 243); ++evlr, at += 60 + length) {
    std::memcpy(&length, file.data() + at + 20, 8);
    const bool hierarchy = std::memcmp(file.data() + at + 2, "morlix\0", 7) == 0 && file[at + 18] == 2701 % 256 &&
                           file[at + 19] == 2701 / 256;
    if (hierarchy) return static_cast<size_t>(at) + 60 + 8 + 44 * node + field;
  }
  ADD_FAILURE() << "no hierarchy record";
  return 0;
}

TEST(OrganiseTest, ADamagedHierarchyIsReportedWhileEveryPointStillReads) {
  const std::string good = TempPath("damage-source.mrx");
  Organise(VerbInputs().front(), good, {"--limit", "1500"});
  const std::vector<unsigned char> bytes = ReadFile(good);
  struct Damage {
    const char* what;
    size_t field;  // in node 1; SIZE_MAX for the node count
    unsigned value_change;
    const char* message;
  };
  const Damage damages[] = {
      {"a count", 36, 1, "points but its chunk holds"},
      {"an offset", 20, 1, "but its chunk lies at"},
      {"a chunk", 16, 0xFFFFFFFFu, "which is no chunk or another node's"},
      {"the node count", SIZE_MAX, 1, "nodes but holds bytes for"},
      {"a key", 4, 1, "lies outside the cube of its node"},
  };
  const size_t total = ReadPoints(good).records.size();
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<unsigned char> damaged = bytes;
    const size_t at = d.field == SIZE_MAX ? NodeField(bytes, 0, 0) - 4 : NodeField(bytes, 1, d.field);
    WriteU32(&damaged, at, ReadU32(damaged, at) + d.value_change);
    const std::string path = TempPath("damaged.mrx");
    WriteFile(path, damaged);
    const ToolResult verify = RunTool({"verify", path});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.out.find(d.message), std::string::npos) << verify.out;
    EXPECT_EQ(ReadPoints(path).records.size(), total);  // a reader that ignores the hierarchy reads on
    if (d.field != 4) {
      const ToolResult query = RunTool({"extract", "--level", "1", "--force", path, TempPath("damaged-query.las")});
      EXPECT_EQ(query.exit_code, 1);
      EXPECT_NE(query.err.find(d.message), std::string::npos) << query.err;
    }
  }
}

}  // namespace
}  // namespace morlix_test
