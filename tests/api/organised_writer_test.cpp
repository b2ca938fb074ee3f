// Organised files through the interface at its edges: outputs that refuse
// the hierarchy, writers that cannot hold it, the handle after each of them,
// and a reader that goes from an organised query to a rectangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_sources.h"

namespace {

using morlix_test::Handle;

// A LAS 1.4 header of format 6 for the five points of WriteNodes over a cube
// of 100 at the origin, organised, compressing into chunks of variable size.
void PrepareOrganised(const Handle& w) {
  ASSERT_EQ(morlix_set_point_type_and_size(w.get(), 6, 30), 0) << w.Error();
  morlix_header_struct* h = w.Header();
  h->version_minor = 4;
  h->header_size = h->offset_to_point_data = 375;
  h->extended_number_of_point_records = 5;
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.01;
  morlix_organisation_struct organisation = {};
  organisation.cube_size = 100;
  organisation.spacing = 100.0 / 128;
  ASSERT_EQ(morlix_set_organisation(w.get(), &organisation), 0) << w.Error();
  ASSERT_EQ(morlix_set_chunk_size(w.get(), 0xFFFFFFFFu), 0);
}

// The root with three points and its child (1, 1, 0, 0) with two. Returns
// the first failing call's status.
morlix_I32 WriteNodes(const Handle& w) {
  const int places[5][2] = {{1000, 1000}, {6000, 2000}, {9000, 9000}, {7000, 1000}, {8000, 4000}};
  for (int i = 0; i < 5; i++) {
    w.Point()->X = places[i][0];
    w.Point()->Y = places[i][1];
    w.Point()->Z = 100 * i;
    w.Point()->extended_return_number = w.Point()->extended_number_of_returns = 1;
    if (morlix_write_point(w.get()) != 0) return 1;
    if (i == 2 && morlix_end_node(w.get(), 0, 0, 0, 0) != 0) return 1;
  }
  return morlix_end_node(w.get(), 1, 1, 0, 0);
}

// The organised file the handle writes into memory, whole.
std::vector<unsigned char> WriteOrganisedToMemory(const Handle& w) {
  EXPECT_EQ(morlix_open_writer_memory(w.get(), 1), 0) << w.Error();
  EXPECT_EQ(WriteNodes(w), 0) << w.Error();
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  morlix_U8* data = nullptr;
  morlix_I64 size = 0;
  EXPECT_EQ(morlix_take_memory(w.get(), &data, &size), 0) << w.Error();
  std::vector<unsigned char> bytes(data, data + size);
  morlix_free_memory(data);
  return bytes;
}

uint64_t U64At(const std::vector<unsigned char>& bytes, size_t at) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.data() + at, 8);
  return value;
}

uint32_t U32At(const std::vector<unsigned char>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// An output that takes the points but not the hierarchy after them fails
// the closing, and the handle is free to write the next file.
TEST(OrganisedWriter, AnOutputThatRefusesTheHierarchyFailsTheCloseAndFreesTheHandle) {
  uint64_t whole = 0;
  {
    Handle w;
    ASSERT_NO_FATAL_FAILURE(PrepareOrganised(w));
    whole = WriteOrganisedToMemory(w).size();
  }
  Handle w;
  ASSERT_NO_FATAL_FAILURE(PrepareOrganised(w));
  morlix_test::RecordingSink sink(true, whole - 1);
  const morlix_sink_struct functions = sink.sink();
  ASSERT_EQ(morlix_open_writer_sink(w.get(), &functions, nullptr, 1), 0) << w.Error();
  ASSERT_EQ(WriteNodes(w), 0) << w.Error();
  EXPECT_EQ(morlix_close_writer(w.get()), 1);
  EXPECT_NE(w.Error().find("the sink refused"), std::string::npos) << w.Error();
  // The writer is gone: the same handle writes a plain file next.
  ASSERT_EQ(morlix_set_chunk_size(w.get(), 50000), 0);
  ASSERT_EQ(morlix_open_writer_memory(w.get(), 1), 0) << w.Error();
  ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
  EXPECT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
}

// The hierarchy is an EVLR of a LAS 1.4 header that the writer writes and
// points at once the hierarchy is written: a writer that has no such header,
// or cannot go back to it, refuses to open, rather than writing the pointer
// over its points or into an older header, or failing only at the end.
TEST(OrganisedWriter, AWriterWithoutALas14HeaderOfItsOwnIsRefused) {
  using Open = morlix_I32 (*)(const Handle&, std::ostream&, const morlix_sink_struct&);
  const Open with_header = [](const Handle& w, std::ostream& out, const morlix_sink_struct&) {
    return morlix_open_writer_stream(w.get(), out, 1, 0);
  };
  const Open without_header = [](const Handle& w, std::ostream& out, const morlix_sink_struct&) {
    return morlix_open_writer_stream(w.get(), out, 1, 1);
  };
  const Open on_the_sink = [](const Handle& w, std::ostream&, const morlix_sink_struct& sink) {
    return morlix_open_writer_sink(w.get(), &sink, nullptr, 1);
  };
  struct Case {
    const char* what;
    void (*spoil)(const Handle&);
    Open open;
    const char* reason;
  };
  const Case cases[] = {
      {"no header", [](const Handle&) {}, without_header, "needs the header that the writer writes"},
      {"an output that cannot seek", [](const Handle&) {}, on_the_sink, "needs an output that can seek"},
      {"compatibility mode",
       [](const Handle& w) { ASSERT_EQ(morlix_request_compatibility_mode(w.get(), 1), 0); }, with_header,
       "which compatibility mode would store as LAS 1.2 or 1.3"},
      {"a LAS 1.3 header",
       [](const Handle& w) {
         ASSERT_EQ(morlix_set_point_type_and_size(w.get(), 1, 28), 0);
         morlix_header_struct* h = w.Header();
         h->version_minor = 3;
         h->header_size -= 140;
         h->offset_to_point_data -= 140;
       },
       with_header, "not LAS 1.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Handle w;
    ASSERT_NO_FATAL_FAILURE(PrepareOrganised(w));
    ASSERT_NO_FATAL_FAILURE(c.spoil(w));
    std::stringstream out;
    morlix_test::RecordingSink unseekable(false);
    EXPECT_EQ(c.open(w, out, unseekable.sink()), 1);
    EXPECT_NE(w.Error().find(c.reason), std::string::npos) << w.Error();
    EXPECT_EQ(morlix_end_node(w.get(), 0, 0, 0, 0), 1) << "no writer is open";
  }
}

// An organised file's header counts the checksum record and the hierarchy
// after it; the next file the same handle writes, without an organisation
// or checksums, has no EVLR to count.
TEST(OrganisedWriter, TheNextFileOfTheHandleCountsOnlyItsOwnEvlrs) {
  Handle w;
  ASSERT_NO_FATAL_FAILURE(PrepareOrganised(w));
  const std::vector<unsigned char> organised = WriteOrganisedToMemory(w);
  const uint64_t hierarchy_bytes = 60 + 8 + 2 * 44;
  EXPECT_LT(U64At(organised, 235), organised.size() - hierarchy_bytes);
  EXPECT_EQ(U32At(organised, 243), 2u);
  ASSERT_EQ(morlix_set_chunk_size(w.get(), 50000), 0);
  ASSERT_EQ(morlix_request_chunk_checksums(w.get(), 0), 0);
  ASSERT_EQ(morlix_open_writer_memory(w.get(), 1), 0) << w.Error();
  ASSERT_EQ(morlix_write_point(w.get()), 0) << w.Error();
  ASSERT_EQ(morlix_close_writer(w.get()), 0) << w.Error();
  morlix_U8* data = nullptr;
  morlix_I64 size = 0;
  ASSERT_EQ(morlix_take_memory(w.get(), &data, &size), 0) << w.Error();
  const std::vector<unsigned char> plain(data, data + size);
  morlix_free_memory(data);
  EXPECT_EQ(U64At(plain, 235), 0u);
  EXPECT_EQ(U32At(plain, 243), 0u);
  Handle r;
  morlix_BOOL compressed = 0, is_organised = 1;
  ASSERT_EQ(morlix_open_reader_memory(r.get(), plain.data(), size, nullptr, 0, &compressed), 0) << r.Error();
  morlix_organisation_struct organisation;
  ASSERT_EQ(morlix_get_organisation(r.get(), &organisation, &is_organised), 0) << r.Error();
  EXPECT_FALSE(is_organised);
}

// The block reads follow the query set last: a rectangle after an
// organised query gives the rectangle's points.
TEST(OrganisedWriter, ARectangleAfterAnOrganisedQueryGivesItsOwnPoints) {
  Handle w;
  ASSERT_NO_FATAL_FAILURE(PrepareOrganised(w));
  const std::vector<unsigned char> file = WriteOrganisedToMemory(w);
  Handle r;
  morlix_BOOL compressed = 0, empty = 1;
  ASSERT_EQ(morlix_exploit_spatial_index(r.get(), 1), 0);
  ASSERT_EQ(morlix_open_reader_memory(r.get(), file.data(), static_cast<morlix_I64>(file.size()), nullptr, 0,
                                      &compressed),
            0)
      << r.Error();
  const morlix_U16 size = r.Header()->point_data_record_length;
  std::vector<morlix_U8> records(5 * size);
  morlix_I64 in_nodes = 0, read = 0;
  ASSERT_EQ(morlix_query_organised(r.get(), 0, 0, 100, 100, 0, 1, &in_nodes), 0) << r.Error();
  ASSERT_EQ(morlix_read_point_records(r.get(), 5, records.data(), 5 * size, 1, &read), 0) << r.Error();
  EXPECT_EQ(read, 5);
  // The points at x 10 and 60 of the root.
  ASSERT_EQ(morlix_inside_rectangle(r.get(), 0, 0, 65, 100, &empty), 0) << r.Error();
  ASSERT_EQ(morlix_read_point_records(r.get(), 5, records.data(), 5 * size, 1, &read), 0) << r.Error();
  EXPECT_EQ(read, 2);
}

}  // namespace
