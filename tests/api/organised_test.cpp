// Organised files through the public interface: the calls a writer or
// reader can get wrong, damaged organisation and hierarchy records, queries
// whose box touches a node's cube, and a damaged node among good ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;
using morlix_test::Handle;

// A point of the fixture, in hundredths of the unit.
struct XY {
  // Kept as the raw integers of the point record: 400 is x = 4.00, exactly on the face between the
  // two level 1 cubes.
  int x, y;
};

// A node as the writer takes it: its points are written first, then its key closes them off. The
// order of the two parts matters to WriteNode.
struct FixtureNode {
  // The key. A cube at level L has the side 8 / 2^L, so level 1 with x = 1 covers [4, 8] in x.
  morlix_U32 level, x, y, z;
  std::vector<XY> points;
};

// The root cube is [0, 8] on each axis. Node 1's cube is [0, 4] and holds a
// point on its face x = 4, which the cube of node 2 ([4, 8] in x) shares.
const std::vector<FixtureNode>& FixtureNodes() {
  // The order here is the order in the file, so it fixes the node indexes and the first point of
  // each: 0, 2 and 5, with 7 points in all. The place (100, 100) is in the root and in node 1,
  // which leaves 6 distinct places. Several expected numbers below rest on this table.
  static const std::vector<FixtureNode> nodes = {
      {0, 0, 0, 0, {{100, 100}, {500, 500}}},
      {1, 0, 0, 0, {{100, 100}, {200, 300}, {400, 100}}},
      {1, 1, 0, 0, {{450, 100}, {700, 200}}},
  };
  return nodes;
}

// The fields left at 0 put the cube's lower corner at the origin. The level and node counts stay 0
// too; a reader gets them from the file as 2 and 3.
morlix_organisation_struct FixtureOrganisation() {
  morlix_organisation_struct o = {};
  o.cube_size = 8;
  o.spacing = 1;
  return o;
}

// A fresh handle's header made LAS 1.4 of point format 6.
void MakeLas14(Handle* writer) {
  // 375 is the size of a LAS 1.4 header without user data, and the points start right after it
  // because no VLR has been added yet. The organisation, which adds one, has to be set after this.
  morlix_header_struct* h = writer->Header();
  h->version_minor = 4;
  h->header_size = h->offset_to_point_data = 375;
  ASSERT_EQ(morlix_set_point_type_and_size(writer->get(), 6, 30), 0);
}

// Opens |writer| on |path| as an organised writer of the fixture's cube.
void OpenOrganisedWriter(Handle* writer, const std::string& path) {
  // An ASSERT in a helper only leaves that helper; this wrapper makes the caller stop as well.
  ASSERT_NO_FATAL_FAILURE(MakeLas14(writer));
  // Must equal the number of points the fixture's nodes hold, 2 + 3 + 2. Point format 6 keeps its
  // count in the extended field.
  writer->Header()->extended_number_of_point_records = 7;
  const morlix_organisation_struct o = FixtureOrganisation();
  ASSERT_EQ(morlix_set_organisation(writer->get(), &o), 0) << writer->Error();
  // This value means chunks of variable size. Each node becomes a chunk of its own, so their sizes
  // of 2, 3 and 2 points could not come from a fixed chunk size.
  ASSERT_EQ(morlix_set_chunk_size(writer->get(), 0xFFFFFFFFu), 0);
  ASSERT_EQ(morlix_open_writer(writer->get(), path.c_str(), 1), 0) << writer->Error();
}

// Changes only X and Y of the handle's point record, so the other fields keep the same values from
// one point to the next.
void WritePoints(Handle* writer, const std::vector<XY>& points) {
  for (const XY& p : points) {
    writer->Point()->X = p.x;
    writer->Point()->Y = p.y;
    ASSERT_EQ(morlix_write_point(writer->get()), 0) << writer->Error();
  }
}

void WriteNode(Handle* writer, const FixtureNode& node) {
  ASSERT_NO_FATAL_FAILURE(WritePoints(writer, node.points));
  // The key claims the points written since the previous node ended, so it has to come after them.
  ASSERT_EQ(morlix_end_node(writer->get(), node.level, node.x, node.y, node.z), 0) << writer->Error();
}

// Returns a value, so it cannot use ASSERT; a failure is recorded and the path is returned all the
// same.
std::string WriteFixture(const std::string& name) {
  const std::string path = morlix_test::TempPath(name);
  Handle writer;
  OpenOrganisedWriter(&writer, path);
  for (const FixtureNode& node : FixtureNodes()) WriteNode(&writer, node);
  EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  return path;
}

const Bytes& FixtureBytes() {
  // The fixture is written once, at the first call. Tests that damage the bytes work on a copy, so
  // that later tests still see the whole file.
  static const Bytes bytes = morlix_test::ReadFile(WriteFixture("organised.mrx"));
  return bytes;
}

// Where the payload of the record described as |description| begins: both
// records put their payload 32 bytes after the start of the description.
size_t PayloadOf(const Bytes& file, const char* description) {
  // The search leaves out the terminating zero and takes the first match, so the description must
  // occur in the file and nowhere before its record.
  const auto at = std::search(file.begin(), file.end(), description, description + std::strlen(description));
  EXPECT_NE(at, file.end()) << description;
  return static_cast<size_t>(at - file.begin()) + 32;
}

// Drains the query set last. The set forgets order and duplicates: the query for everything reads
// 7 points but gives 6 pairs.
std::set<std::pair<int, int>> ReadQuery(Handle* reader) {
  std::set<std::pair<int, int>> points;
  for (;;) {
    morlix_BOOL done = 0;
    if (morlix_read_organised_point(reader->get(), &done) != 0) {
      // A failure ends the loop, since a reader that kept failing would never report the end.
      ADD_FAILURE() << reader->Error();
      break;
    }
    // Checked before the point record is used, because the call that reports the end delivers no
    // point.
    if (done) break;
    points.insert({reader->Point()->X, reader->Point()->Y});
  }
  return points;
}

void OpenReader(Handle* reader, const std::string& path) {
  morlix_BOOL compressed = 0;
  ASSERT_EQ(morlix_open_reader(reader->get(), path.c_str(), &compressed), 0) << reader->Error();
}

// Each call goes to a null handle first, then, if it has a null argument, to a fresh handle. That
// handle has no reader open, so the expected message also shows that the argument is checked
// before the handle's state.
TEST(OrganisedFile, NullArgumentsAreNamedAndANullHandleFails) {
  morlix_organisation_struct o = FixtureOrganisation();
  morlix_node_struct node;
  morlix_BOOL flag = 0;
  morlix_I64 count = 0;
  const struct {
    // The lambdas capture locals, which a plain function pointer could not hold.
    std::function<morlix_I32(morlix_POINTER)> call;
    const char* message;  // for a null argument; nullptr: the call takes none
  } cases[] = {
      {[&](morlix_POINTER h) { return morlix_set_organisation(h, nullptr); },
       "morlix_organisation_struct pointer 'organisation' is zero"},
      {[&](morlix_POINTER h) { return morlix_get_organisation(h, nullptr, &flag); },
       "morlix_organisation_struct pointer 'organisation' is zero"},
      {[&](morlix_POINTER h) { return morlix_get_organisation(h, &o, nullptr); },
       "morlix_BOOL pointer 'is_organised' is zero"},
      {[&](morlix_POINTER h) { return morlix_get_organised_node(h, 0, nullptr); },
       "morlix_node_struct pointer 'node' is zero"},
      {[&](morlix_POINTER h) { return morlix_query_organised(h, 0, 0, 1, 1, 0, 0, nullptr); },
       "morlix_I64 pointer 'points_in_nodes' is zero"},
      {[&](morlix_POINTER h) { return morlix_read_organised_point(h, nullptr); },
       "morlix_BOOL pointer 'is_done' is zero"},
      {[&](morlix_POINTER h) { return morlix_end_node(h, 0, 0, 0, 0); }, nullptr},
      {[&](morlix_POINTER h) { return morlix_set_organisation(h, &o); }, nullptr},
      {[&](morlix_POINTER h) { return morlix_get_organisation(h, &o, &flag); }, nullptr},
      {[&](morlix_POINTER h) { return morlix_get_organised_node(h, 0, &node); }, nullptr},
      {[&](morlix_POINTER h) { return morlix_query_organised(h, 0, 0, 1, 1, 0, 0, &count); }, nullptr},
      {[&](morlix_POINTER h) { return morlix_read_organised_point(h, &flag); }, nullptr},
  };
  for (const auto& c : cases) {
    // Without a handle there is nowhere to read a message from, so only the status is checked.
    EXPECT_EQ(c.call(nullptr), 1);
    if (c.message == nullptr) continue;
    Handle h;
    EXPECT_EQ(c.call(h.get()), 1);
    EXPECT_EQ(h.Error(), c.message);
  }
}

// An organisation whose cube or spacing gives no octree is refused.
TEST(OrganisedFile, AnOrganisationWithoutAUsableCubeIsRefused) {
  const morlix_organisation_struct good = FixtureOrganisation();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    morlix_organisation_struct organisation;
    const char* message;
  };
  // Each copy departs from a usable organisation in one field, so a refusal can have only that
  // cause.
  morlix_organisation_struct no_side = good, negative_spacing = good, nan_corner = good, infinite_side = good;
  no_side.cube_size = 0;
  negative_spacing.spacing = -1;
  nan_corner.cube_min_y = nan;
  infinite_side.cube_size = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"a cube without side", no_side, "the organisation record gives no usable root cube or spacing"},
      {"a negative spacing", negative_spacing, "the organisation record gives no usable root cube or spacing"},
      {"a corner not a number", nan_corner, "the organisation record gives no usable root cube or spacing"},
      {"an infinite side", infinite_side, "the organisation record gives no usable root cube or spacing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle writer;
    ASSERT_NO_FATAL_FAILURE(MakeLas14(&writer));
    EXPECT_EQ(morlix_set_organisation(writer.get(), &c.organisation), 1);
    EXPECT_EQ(writer.Error(), c.message);
    // The refused call must leave the header as it was, without a VLR for the organisation.
    EXPECT_EQ(writer.Header()->number_of_variable_length_records, 0u);
  }
}

// Options that rule out an organised file fail the opening of the writer;
// the handle then opens an ordinary writer.
TEST(OrganisedFile, OpeningAWriterRefusesOptionsThatRuleOutNodes) {
  const std::string variable = "an organised file is compressed into chunks of variable size (chunk size 0xFFFFFFFF)";
  const struct {
    const char* what;
    bool compress;
    morlix_U32 chunk_size;
    bool header_set_again;
    std::string message;
  } cases[] = {
      {"no compression", false, 0xFFFFFFFFu, false, variable},
      {"chunks of a fixed size", true, 1000, false, variable},
      {"a header set after the organisation", true, 0xFFFFFFFFu, true,
       "the header lost its organisation VLR: call morlix_set_organisation after morlix_set_header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handle writer;
    ASSERT_NO_FATAL_FAILURE(MakeLas14(&writer));
    // Copied before the organisation is set, so it lists no VLR. Setting it again later is what
    // takes the organisation out of the handle.
    const morlix_header_struct plain = *writer.Header();
    const morlix_organisation_struct o = FixtureOrganisation();
    ASSERT_EQ(morlix_set_organisation(writer.get(), &o), 0) << writer.Error();
    if (c.header_set_again) {
      // The new header replaces the one that held the organisation VLR, while the handle still
      // expects an organised file; the opening has to notice this.
      ASSERT_EQ(morlix_set_header(writer.get(), &plain), 0) << writer.Error();
    }
    ASSERT_EQ(morlix_set_chunk_size(writer.get(), c.chunk_size), 0);
    const std::string path = morlix_test::TempPath("refused.las");
    EXPECT_EQ(morlix_open_writer(writer.get(), path.c_str(), c.compress), 1);
    EXPECT_EQ(writer.Error(), c.message);
    // Without the organisation the same handle writes an ordinary file.
    ASSERT_EQ(morlix_set_header(writer.get(), &plain), 0) << writer.Error();
    // Opening succeeds on the handle that was just refused, with the same compression and chunk
    // size; only the organisation is gone.
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), c.compress), 0) << writer.Error();
    ASSERT_NO_FATAL_FAILURE(WritePoints(&writer, {{1, 2}}));
    // The ordinary writer has a point waiting here, yet it knows no nodes. The refusal does it no
    // harm: the closing below succeeds, though no node ever took the point.
    EXPECT_EQ(morlix_end_node(writer.get(), 0, 0, 0, 0), 1);
    EXPECT_EQ(writer.Error(), "ending a node needs an open writer of an organised file");
    EXPECT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    Handle reader;
    ASSERT_NO_FATAL_FAILURE(OpenReader(&reader, path));
    morlix_organisation_struct read;
    // Starts as true, so the check below proves that the call wrote false. A file without an
    // organisation is an answer, not an error: the status is 0.
    morlix_BOOL organised = 1;
    EXPECT_EQ(morlix_get_organisation(reader.get(), &read, &organised), 0) << reader.Error();
    EXPECT_FALSE(organised);
  }
}

// A node key outside the octree, or a node without points, is refused and
// the points wait for the next key; points after the last node keep the
// writer open until a node ends them.
TEST(OrganisedFile, NodeKeysOutsideTheOctreeAndPointsOfNoNodeAreRefused) {
  const std::string path = morlix_test::TempPath("refused-nodes.mrx");
  Handle writer;
  ASSERT_NO_FATAL_FAILURE(OpenOrganisedWriter(&writer, path));
  const std::vector<FixtureNode>& nodes = FixtureNodes();
  // The root's key is valid, but nothing has been written for it yet.
  EXPECT_EQ(morlix_end_node(writer.get(), 0, 0, 0, 0), 1);
  EXPECT_EQ(writer.Error(), "node (0, 0, 0, 0) holds no points");
  ASSERT_NO_FATAL_FAILURE(WritePoints(&writer, nodes[0].points));
  // At level L an index runs from 0 to 2^L - 1, so level 1 ends at 1 and level 30 at 1073741823.
  // Level 31 is too deep even with indexes of 0. The largest level would make a shift by it
  // undefined, so the level has to be checked before the indexes.
  const struct {
    morlix_U32 level, x, y, z;
    const char* message;
  } outside[] = {
      {0, 1, 0, 0, "the node key (0, 1, 0, 0) lies outside the octree"},
      {1, 0, 2, 0, "the node key (1, 0, 2, 0) lies outside the octree"},
      {30, 0, 0, 1u << 30, "the node key (30, 0, 0, 1073741824) lies outside the octree"},
      {31, 0, 0, 0, "the node key (31, 0, 0, 0) lies outside the octree"},
      {0xFFFFFFFFu, 0, 0, 0, "the node key (4294967295, 0, 0, 0) lies outside the octree"},
  };
  for (const auto& key : outside) {
    EXPECT_EQ(morlix_end_node(writer.get(), key.level, key.x, key.y, key.z), 1);
    EXPECT_EQ(writer.Error(), key.message);
  }
  // The root's two points have outlived five refused keys and go to this one.
  ASSERT_EQ(morlix_end_node(writer.get(), 0, 0, 0, 0), 0) << writer.Error();
  ASSERT_NO_FATAL_FAILURE(WriteNode(&writer, nodes[1]));
  ASSERT_NO_FATAL_FAILURE(WritePoints(&writer, nodes[2].points));
  // The refused closing leaves the writer open with its two points, so the next two calls can
  // still finish the file.
  EXPECT_EQ(morlix_close_writer(writer.get()), 1);
  EXPECT_EQ(writer.Error(), "the last 2 points belong to no node: end each node with morlix_end_node");
  ASSERT_EQ(morlix_end_node(writer.get(), 1, 1, 0, 0), 0) << writer.Error();
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  // Equal bytes show that none of the refused calls left a trace in the file.
  EXPECT_EQ(morlix_test::ReadFile(path), FixtureBytes());
}

// A query chooses the nodes of its levels whose cubes meet the box (min
// inclusive, max exclusive) and gives their points inside it: a box that
// only touches a node's cube still reads the node, whose points on the
// shared face belong to the box.
TEST(OrganisedFile, AQueryTouchingACubesFaceReadsThatNode) {
  const std::string path = morlix_test::TempPath("query.mrx");
  morlix_test::WriteFile(path, FixtureBytes());
  using Points = std::set<std::pair<int, int>>;
  // |in_nodes| counts the points of the chosen nodes, |points| those inside the box. From the face
  // x = 4 all three cubes meet the box, 2 + 3 + 2 = 7, and the minimum takes in (400, 100). Up to
  // that face, node 2 is still chosen, 3 + 2 = 5, but the maximum leaves (400, 100) out. The
  // root's far face belongs to node 2 as well, 2 + 2 = 4. The empty box lies in the root and node
  // 1, 2 + 3 = 5.
  const struct {
    const char* what;
    double min_x, min_y, max_x, max_y;
    morlix_U32 min_level, max_level;
    morlix_I64 in_nodes;
    Points points;
  } cases[] = {
      {"everything", 0, 0, 8, 8, 0, 30, 7, {{100, 100}, {500, 500}, {200, 300}, {400, 100}, {450, 100}, {700, 200}}},
      {"the root alone", 0, 0, 8, 8, 0, 0, 2, {{100, 100}, {500, 500}}},
      {"level 1 alone", 0, 0, 8, 8, 1, 1, 5, {{100, 100}, {200, 300}, {400, 100}, {450, 100}, {700, 200}}},
      {"from the face x = 4", 4, 0, 8, 4, 0, 1, 7, {{400, 100}, {450, 100}, {700, 200}}},
      {"up to the face x = 4", 0, 0, 4, 4, 1, 1, 5, {{100, 100}, {200, 300}}},
      {"a box beside the root cube", 9, 0, 10, 8, 0, 30, 0, {}},
      {"a box touching the root cube's far face", 8, 0, 9, 8, 0, 30, 4, {}},
      {"levels below the deepest", 0, 0, 8, 8, 2, 30, 0, {}},
      {"an empty box", 2, 2, 2, 2, 0, 30, 5, {}},
  };
  // One reader serves all cases, so each query must fully replace the one before it.
  Handle reader;
  ASSERT_NO_FATAL_FAILURE(OpenReader(&reader, path));
  morlix_BOOL done = 0;
  EXPECT_EQ(morlix_read_organised_point(reader.get(), &done), 1);
  EXPECT_EQ(reader.Error(), "reading a query's point before morlix_query_organised");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a value no query gives, so an expected 0 has to come from the call.
    morlix_I64 in_nodes = -1;
    ASSERT_EQ(morlix_query_organised(reader.get(), c.min_x, c.min_y, c.max_x, c.max_y, c.min_level, c.max_level,
                                     &in_nodes),
              0)
        << reader.Error();
    EXPECT_EQ(in_nodes, c.in_nodes);
    EXPECT_EQ(ReadQuery(&reader), c.points);
  }
}

TEST(OrganisedFile, NodesAreGivenByIndexUpToTheLast) {
  const std::string path = morlix_test::TempPath("nodes.mrx");
  morlix_test::WriteFile(path, FixtureBytes());
  Handle reader;
  morlix_node_struct node;
  // Asked before the opening, even the first index fails.
  EXPECT_EQ(morlix_get_organised_node(reader.get(), 0, &node), 1);
  EXPECT_EQ(reader.Error(), "no reader is open");
  ASSERT_NO_FATAL_FAILURE(OpenReader(&reader, path));
  morlix_organisation_struct o;
  morlix_BOOL organised = 0;
  ASSERT_EQ(morlix_get_organisation(reader.get(), &o, &organised), 0) << reader.Error();
  EXPECT_TRUE(organised);
  // Counts the levels 0 and 1, not the deepest level's number.
  EXPECT_EQ(o.levels, 2u);
  EXPECT_EQ(o.node_count, 3u);
  ASSERT_EQ(morlix_get_organised_node(reader.get(), 2, &node), 0) << reader.Error();
  // The root's 2 points and node 1's 3 come before it.
  EXPECT_EQ(node.first_point, 5u);
  EXPECT_EQ(node.point_count, 2u);
  EXPECT_EQ(morlix_get_organised_node(reader.get(), 3, &node), 1);
  EXPECT_EQ(reader.Error(), "node 3 asked for but the file has 3 nodes");
}

// Writes the |bytes| low bytes of |value| at |at| of |file|.
void Put(Bytes* file, size_t at, morlix_U64 value, int bytes) {
  // The low bytes come first in memory only on a little-endian host, which is also the order in
  // the file. The caller keeps |at| + |bytes| within the file and |bytes| at 8 or less.
  std::memcpy(file->data() + at, &value, static_cast<size_t>(bytes));
}

// Lets a double pass through Put, which takes integers.
morlix_U64 BitsOf(double value) {
  morlix_U64 bits = 0;
  std::memcpy(&bits, &value, 8);
  return bits;
}

// A damaged organisation or hierarchy record fails the organised calls with
// the reason; the file's points all still read in order.
TEST(OrganisedFile, DamagedRecordsAreReportedAndThePointsStillRead) {
  // The organisation payload has its version at 0, the cube's side at 28 and the spacing at 36.
  // The hierarchy payload has its version at 0, the node count at 4, and from 8 on 44 bytes for
  // each node, beginning with level, x, y and z. So 8 + 44 + 4 is the x of node 1, and setting it
  // to 2 gives the key (1, 2, 0, 0).
  const struct {
    const char* what;
    void (*damage)(Bytes*);
    const char* message;
  } damages[] = {
      {"a later organisation version", [](Bytes* f) { Put(f, PayloadOf(*f, "octree organisation"), 2, 4); },
       "the organisation record has version 2, this library reads version 1"},
      {"a cube of no side", [](Bytes* f) { Put(f, PayloadOf(*f, "octree organisation") + 28, BitsOf(0), 8); },
       "the organisation record gives no usable root cube or spacing"},
      {"a spacing not a number",
       [](Bytes* f) { Put(f, PayloadOf(*f, "octree organisation") + 36, BitsOf(std::nan("")), 8); },
       "the organisation record gives no usable root cube or spacing"},
      {"a later hierarchy version", [](Bytes* f) { Put(f, PayloadOf(*f, "octree hierarchy"), 2, 4); },
       "the hierarchy record has version 2, this library reads version 1"},
      {"a key outside the octree", [](Bytes* f) { Put(f, PayloadOf(*f, "octree hierarchy") + 8 + 44 + 4, 2, 4); },
       "a node of the hierarchy has the key (1, 2, 0, 0), which lies outside the octree"},
      {"a level below the deepest", [](Bytes* f) { Put(f, PayloadOf(*f, "octree hierarchy") + 8, 31, 4); },
       "a node of the hierarchy has the key (31, 0, 0, 0), which lies outside the octree"},
      {"too few nodes, the record cut to match",
       [](Bytes* f) {
         // The count, the record's length and the file's end all have to agree on two nodes, or an
         // earlier check would fail with another message. An EVLR header is 60 bytes with the
         // length at 20, and two nodes take 8 + 2 * 44 = 96 bytes.
         const size_t payload = PayloadOf(*f, "octree hierarchy");
         Put(f, payload + 4, 2, 4);
         Put(f, payload - 60 + 20, 8 + 2 * 44, 8);
         f->resize(payload + 8 + 2 * 44);
       },
       "the hierarchy lists 2 nodes but the file has 3 chunks"},
      {"a hierarchy record too short", [](Bytes* f) { Put(f, PayloadOf(*f, "octree hierarchy") - 40, 4, 8); },
       "the hierarchy record is too short"},
      {"no EVLR", [](Bytes* f) { Put(f, 243, 0, 4); }, "the file has no hierarchy record"},
      {"a hierarchy cut short", [](Bytes* f) { f->resize(f->size() - 10); }, "the file has no whole hierarchy record"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    Bytes file = FixtureBytes();
    d.damage(&file);
    const std::string path = morlix_test::TempPath("damaged-records.mrx");
    morlix_test::WriteFile(path, file);
    Handle reader;
    // Opening must succeed, as the damage is only reported once the organisation is asked for.
    ASSERT_NO_FATAL_FAILURE(OpenReader(&reader, path));
    morlix_organisation_struct o;
    morlix_BOOL organised = 0;
    morlix_I64 in_nodes = 0;
    EXPECT_EQ(morlix_get_organisation(reader.get(), &o, &organised), 1);
    EXPECT_EQ(reader.Error(), d.message);
    // A second organised call gives the same reason as the first; the failure is not reported once
    // and then forgotten.
    EXPECT_EQ(morlix_query_organised(reader.get(), 0, 0, 8, 8, 0, 30, &in_nodes), 1);
    EXPECT_EQ(reader.Error(), d.message);
    // The two failed calls must not have moved the reader: all 7 points are still ahead of it.
    for (int i = 0; i < 7; i++) ASSERT_EQ(morlix_read_point(reader.get()), 0) << i << ": " << reader.Error();
  }
}

// A query over a damaged node fails once, for that node, and reads on with
// the next node.
TEST(OrganisedFile, AQueryReadsOnPastADamagedNode) {
  Bytes file = FixtureBytes();
  const std::string good_path = morlix_test::TempPath("good-nodes.mrx");
  morlix_test::WriteFile(good_path, file);
  morlix_node_struct damaged;
  {
    Handle reader;
    ASSERT_NO_FATAL_FAILURE(OpenReader(&reader, good_path));
    // The intact file tells where node 1 lies. It is the middle node, so the query has to get past
    // it to reach node 2.
    ASSERT_EQ(morlix_get_organised_node(reader.get(), 1, &damaged), 0) << reader.Error();
  }
  // XOR with a value other than 0 changes each byte it is applied to, so the second half of the
  // node is sure to be damaged.
  for (morlix_U64 i = damaged.size / 2; i < damaged.size; i++) file[damaged.offset + i] ^= 0x5A;
  const std::string path = morlix_test::TempPath("damaged-node.mrx");
  morlix_test::WriteFile(path, file);
  Handle reader;
  ASSERT_NO_FATAL_FAILURE(OpenReader(&reader, path));
  morlix_I64 in_nodes = 0;
  // The query itself reads no points, so it succeeds; the damage shows when the points are read.
  ASSERT_EQ(morlix_query_organised(reader.get(), 0, 0, 8, 8, 0, 30, &in_nodes), 0) << reader.Error();
  std::set<std::pair<int, int>> points;
  int failures = 0;
  // Seven points, one failure and the end fit well within 20 calls, and a reader that failed
  // forever would still leave the loop.
  for (int reads = 0; reads < 20; reads++) {
    morlix_BOOL done = 0;
    if (morlix_read_organised_point(reader.get(), &done) != 0) {
      failures++;
      // Reads on after a failure, unlike ReadQuery, which would stop here.
      continue;
    }
    if (done) break;
    points.insert({reader.Point()->X, reader.Point()->Y});
  }
  EXPECT_EQ(failures, 1);
  // Node 1 is left out, as nothing is promised about points read before its damage was met. Since
  // (100, 100) is in node 1 too, it is (500, 500) that proves the root was read.
  for (const FixtureNode* node : {&FixtureNodes()[0], &FixtureNodes()[2]}) {
    for (const XY& p : node->points) EXPECT_EQ(points.count({p.x, p.y}), 1u) << p.x << ", " << p.y;
  }
}

}  // namespace
