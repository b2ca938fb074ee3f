// morlix info: what a LAS or MRX file holds, as text or as JSON.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "input_file.h"
#include "commands.h"
#include "file_layout.h"
#include "coordinate_system.h"
#include "extra_bytes.h"
#include "index_file.h"
#include "layer_summary.h"
#include "morlix.h"
#include "number_text.h"
#include "octree_summary.h"
#include "point_tally.h"

namespace morlix_cli {
namespace {

constexpr const char kInfoHelp[] =
    "Usage: morlix info [options] FILE...\n"
    "\n"
    "Describes LAS and MRX files: header fields, the coordinate system (EPSG\n"
    "code and name from the GeoTIFF keys, or the WKT), the extra-bytes\n"
    "attributes, the spatial index (.lax) beside the file, variable-length\n"
    "records, point format and counts, bounding box (coordinates at the\n"
    "decimals of the scale factors), and for MRX files the compressed items,\n"
    "the chunk size and the chunk table; for LAS 1.4 MRX files also the bytes\n"
    "of each layer (coordinates, GPS times, colours, each extra byte) summed\n"
    "over the chunks. '-' reads standard input. To see the points themselves,\n"
    "'morlix quicklook FILE OUT.png' draws them seen from above.\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON object per file (an array for several files)\n"
    "  --stats     decode every point and recompute the point count, the points\n"
    "              by return number and by class and the range of every field,\n"
    "              and flag where the header disagrees\n"
    "  -h, --help  show this help\n";

// Prints 8-4-4-4-12 hex digits, 36 characters and the terminator in a buffer of 40. The last eight
// bytes are read as unsigned char, as a negative char such as 0xff would print as ffffffff.
std::string FormatGuid(const morlix_header_struct& h) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(h.project_ID_GUID_data_4);
  char text[40];
  std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(h.project_ID_GUID_data_1), static_cast<unsigned>(h.project_ID_GUID_data_2),
                static_cast<unsigned>(h.project_ID_GUID_data_3), d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
  return text;
}

// What the chunk table tells about chunk sizes in points.
struct ChunkSummary {
  bool known = false;  // fixed chunk size and a readable table
  int64_t expected_chunks = 0;
  int64_t points_per_chunk = 0;
  int64_t last_chunk_points = -1;  // -1: the count leaves the last chunk no points or too many
  int64_t compressed_bytes = -1;  // all chunks together
};

// Fills the summary in steps and stops where the data ends: nothing without a table head, the byte
// total alone for variable chunks, and the point figures as well for a fixed chunk size. |points|
// is the count the header declares.
ChunkSummary SummarizeChunks(const FileLayout& layout, int64_t points) {
  ChunkSummary summary;
  if (!layout.compression || !layout.chunk_table || !layout.chunk_table->head_read) {
    return summary;
  }
  const ChunkTableHead& table = *layout.chunk_table;
  // The point block opens with the 8-byte pointer to the table, then the chunks run up to the
  // table: offset 375 and position 10383 give 10000 bytes. A position before the block gives a
  // negative value, which the callers do not show as a size.
  summary.compressed_bytes = table.position - static_cast<int64_t>(layout.offset_to_point_data) - 8;
  const uint32_t chunk_size = layout.compression->chunk_size;
  // Zero is turned away too, since the chunk size divides below.
  if (chunk_size == kVariableChunkSize || chunk_size == 0) return summary;
  summary.known = true;
  summary.points_per_chunk = chunk_size;
  // Rounds up: 120000 points in chunks of 50000 need 3 chunks, and no points need none.
  summary.expected_chunks = (points + chunk_size - 1) / chunk_size;
  if (table.chunk_count > 0) {
    // What remains after all chunks but the last are full. With 120000 points and 50000 per chunk,
    // a table of 3 chunks leaves 20000; a table of 2 leaves 70000, more than a chunk holds, so the
    // field stays -1. The test for a count above 0 keeps the unsigned subtraction from wrapping.
    const int64_t last = points - static_cast<int64_t>(table.chunk_count - 1) * static_cast<int64_t>(chunk_size);
    if (last > 0 && last <= static_cast<int64_t>(chunk_size)) summary.last_chunk_points = last;
  }
  return summary;
}

// Everything info shows about one file.
struct FileReport {
  Input input;
  Handle handle;
  bool compressed = false;
  // Points to the library's header or to stored_header of this same object, so a report is filled
  // and printed in place: a moved one would still point into the old object's stored_header.
  const morlix_header_struct* header = nullptr;
  morlix_header_struct stored_header = {};  // when the library cannot open the file
  FileLayout layout;
  int64_t points = 0;
  bool layered = false;  // LAS 1.4 items coded in layers
  LayerSummary layers;
  CoordinateSystem crs;
  std::vector<ExtraAttribute> attributes;
  IndexSummary index;
  std::unique_ptr<PointTally> tally;  // with --stats
  std::string tally_problem;          // why the tally stopped early
  std::string open_problem;           // why the library cannot open the file
  std::string block_problem;          // why a plain point block cannot hold the points
  std::string count_problem;          // why the points cannot be read by the header's count
  // The record of chunk checksums: "whole", "damaged" or "absent"; empty
  // when the library could not open the file.
  std::string checksums;
  OctreeSummary octree;               // of an organised file
};

// A failed query gives an empty string, which the text output skips and the JSON output turns into
// null. |whole| counts only when the record is present.
std::string ChecksumState(const Handle& handle) {
  morlix_BOOL present = 0, whole = 0;
  if (morlix_has_chunk_checksums(handle.get(), &present, &whole) != 0) return std::string();
  return !present ? "absent" : whole ? "whole" : "damaged";
}

// Every problem the report shows, once each: what the library and the
// file's layout say is wrong, the chunk table's and the layers' troubles,
// and the points that could not be decoded.
std::vector<std::string> Problems(const FileReport& r) {
  std::vector<std::string> problems;
  const auto add = [&problems](const std::string& problem) {
    // Compares whole texts, as one cause can arrive by several fields: TallyPoints copies
    // count_problem into tally_problem, and the two then give one entry.
    if (!problem.empty() && std::find(problems.begin(), problems.end(), problem) == problems.end()) {
      problems.push_back(problem);
    }
  };
  add(r.open_problem);
  add(r.block_problem);
  add(r.count_problem);
  for (const std::string& problem : r.layout.problems) add(problem);
  if (r.layout.chunk_table) add(r.layout.chunk_table->problem);
  if (r.layered) add(r.layers.problem);
  add(r.octree.problem);
  add(r.tally_problem);
  // RunInfo takes an empty list as success, so a text added here also changes the exit status.
  return problems;
}

// The bytes of a point record of each format before its extra bytes.
constexpr int kPointSizes[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// Format 3 has 34 bytes, so a record length of 38 leaves 4. A format past the table or a length
// below the base size gives 0: the first would read outside kPointSizes, the second would wrap to
// a huge size_t.
size_t ExtraBytesPerPoint(const morlix_header_struct& h) {
  if (h.point_data_format > 10 || h.point_data_record_length < kPointSizes[h.point_data_format]) return 0;
  return h.point_data_record_length - kPointSizes[h.point_data_format];
}

// Decodes every point of a readable file to recount what the header says.
void TallyPoints(FileReport* report) {
  // Made before the early return below, so that the output has its section of statistics and can
  // say there why it is empty.
  report->tally = std::make_unique<PointTally>(*report->header);
  // Points beyond the count would be left out of the tally.
  report->tally_problem = report->count_problem;
  if (!report->tally_problem.empty()) return;
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(report->handle.get(), &point);
  for (int64_t i = 0; i < report->points; ++i) {
    if (morlix_read_point(report->handle.get()) != 0) {
      // The points counted so far stay in the tally; a text in tally_problem tells the printers
      // that it is partial.
      report->tally_problem = DescribeReadFailure(report->handle.ReadFailure(), report->layout, report->points);
      return;
    }
    report->tally->Add(*point);
  }
}

// Fills |report|; false with |failure| when nothing can be shown.
// |readable| tells whether the library could open the file; if not, the
// header as stored is shown.
bool LoadReport(const std::string& name, bool stats, FileReport* report, bool* readable, std::string* failure) {
  // Gathers in an order the later steps rely on: open, read the layout, choose the header, count
  // the points, then the parts that use header, layout and count. A file the library rejects is
  // still reported if its layout can be read.
  std::string error;
  if (!report->input.Open(name, &error)) {
    *failure = error;
    return false;
  }
  morlix_BOOL compressed = 0;
  if (!report->handle.ok()) error = "cannot create a library handle";
  *readable = report->handle.ok() && report->input.OpenReaderToReport(&report->handle, &compressed, &error);
  // Kept apart from error, which may hold the library's text that is still needed below.
  std::string layout_error;
  if (!report->input.ReadLayout(&report->layout, &layout_error)) {
    // The library's text says best what is wrong, when it has one.
    *failure = *readable ? report->input.display_name() + ": " + layout_error : error;
    return false;
  }
  if (*readable) {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(report->handle.get(), &header);
    report->header = header;
    report->compressed = compressed != 0;
    report->checksums = ChecksumState(report->handle);
    report->octree = SummarizeOctree(&report->handle);
  } else {
    // Goes to standard error, so JSON on standard output stays well formed.
    PrintError("info", error + " (showing the header as stored)");
    report->open_problem = error;
    ReadStoredHeader(report->input.bytes(), &report->stored_header);
    report->header = &report->stored_header;
    // With no answer from the library, the presence of a compression VLR decides.
    report->compressed = report->layout.compression.has_value();
  }
  report->points = DeclaredPointCount(*report->header);
  // Reading the points would find the end of a cut file; its size alone tells.
  if (!report->layout.compression) report->block_problem = PlainPointBlockShortfall(report->layout, report->points);
  if (*readable) report->count_problem = report->input.CountProblem(*report->header);
  report->layered = SummarizeLayers(report->input.bytes(), report->layout, &report->layers);
  report->crs = ReadCoordinateSystem(report->input.bytes(), report->layout);
  report->attributes = ReadExtraAttributes(*report->header, ExtraBytesPerPoint(*report->header));
  if (!report->input.is_stdin()) report->index = FindIndex(name);
  // Last, as it needs header, points and count_problem, and moves the reader through the points.
  if (stats && *readable) TallyPoints(report);
  return true;
}

// ---- text ----

void Line(const char* label, const std::string& value) { std::printf("  %-36s %s\n", label, value.c_str()); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Triple(double x, double y, double z) {
  return FormatDouble(x) + "  " + FormatDouble(y) + "  " + FormatDouble(z);
}

// Coordinates at the decimals of the scale factors.
std::string ScaledTriple(const morlix_header_struct& h, double x, double y, double z) {
  return FormatScaled(x, h.x_scale_factor) + "  " + FormatScaled(y, h.y_scale_factor) + "  " +
         FormatScaled(z, h.z_scale_factor);
}

// Takes the fields from two places: h is the library's header, or the stored one when the library
// could not open the file, while l holds the values read from the file's bytes. The VLR count and
// the offset to the points come from l and so include the compression VLR that the library's
// reader hides.
void PrintHeaderText(const FileReport& r) {
  const morlix_header_struct& h = *r.header;
  const FileLayout& l = r.layout;
  std::printf("%s\n", r.input.display_name().c_str());
  Line("file size", std::to_string(l.file_size) + " bytes");
  Line("compressed", r.compressed ? "yes" : "no");
  Line("LAS version", std::to_string(h.version_major) + "." + std::to_string(h.version_minor));
  // The field is 32 bytes wide and a text that fills it has no terminator, hence the explicit
  // width.
  Line("system identifier", Quoted(FixedText(h.system_identifier, 32)));
  Line("generating software", Quoted(FixedText(h.generating_software, 32)));
  Line("file creation day / year", std::to_string(h.file_creation_day) + " / " + std::to_string(h.file_creation_year));
  Line("file source ID", std::to_string(h.file_source_ID));
  Line("global encoding", std::to_string(h.global_encoding));
  Line("project ID (GUID)", FormatGuid(h));
  Line("header size", std::to_string(l.header_size));
  Line("offset to point data", std::to_string(l.offset_to_point_data));
  Line("number of VLRs", std::to_string(l.number_of_vlrs));
  Line("point data format", std::to_string(h.point_data_format));
  Line("point data record length", std::to_string(h.point_data_record_length));
  // The count as the header holds it; the count the rest of the report works with is r.points,
  // from DeclaredPointCount.
  Line("number of point records", std::to_string(h.number_of_point_records));
  std::string returns;
  for (int i = 0; i < 5; ++i) returns += (i ? " " : "") + std::to_string(h.number_of_points_by_return[i]);
  Line("number of points by return", returns);
  Line("scale factor x y z", Triple(h.x_scale_factor, h.y_scale_factor, h.z_scale_factor));
  Line("offset x y z", ScaledTriple(h, h.x_offset, h.y_offset, h.z_offset));
  Line("min x y z", ScaledTriple(h, h.min_x, h.min_y, h.min_z));
  Line("max x y z", ScaledTriple(h, h.max_x, h.max_y, h.max_z));
  // LAS headers have this field from version 1.3 on and the EVLR and extended count fields below
  // from 1.4 on, so older files get no line for them.
  if (h.version_major == 1 && h.version_minor >= 3) {
    Line("start of waveform data", std::to_string(h.start_of_waveform_data_packet_record));
  }
  if (h.version_major == 1 && h.version_minor >= 4) {
    Line("start of first EVLR", std::to_string(l.start_of_first_evlr));
    Line("number of EVLRs", std::to_string(l.number_of_evlrs));
    Line("extended number of point records", std::to_string(h.extended_number_of_point_records));
    std::string extended;
    for (int i = 0; i < 15; ++i) {
      extended += (i ? " " : "") + std::to_string(h.extended_number_of_points_by_return[i]);
    }
    Line("extended number of points by return", extended);
  }
  if (h.user_data_in_header_size > 0) {
    Line("user data in header", std::to_string(h.user_data_in_header_size) + " bytes");
  }
  if (h.user_data_after_header_size > 0) {
    Line("user data after header", std::to_string(h.user_data_after_header_size) + " bytes");
  }
}

// An empty list prints nothing, not even the title. The bracketed number is the record's place in
// the list, with the compression VLR counted in.
void PrintRecordsText(const char* title, const std::vector<RawRecord>& records) {
  if (records.empty()) return;
  std::printf("%s\n", title);
  for (size_t i = 0; i < records.size(); ++i) {
    const RawRecord& v = records[i];
    // The casts match the printf formats whatever type uint64_t is on the platform. The temporary
    // strings live until the call has returned, so their c_str pointers hold.
    std::printf("  [%zu] user id %-18s record id %-6u length %-8llu description %s%s\n", i, Quoted(v.user_id).c_str(),
                static_cast<unsigned>(v.record_id), static_cast<unsigned long long>(v.length),
                Quoted(v.description).c_str(), v.is_compression ? "  (compression)" : "");
  }
}

void PrintCompressionText(const FileReport& r) {
  if (!r.layout.compression) return;
  const CompressionSettings& c = *r.layout.compression;
  std::printf("compression\n");
  Line("compressor", std::to_string(c.compressor) + " (" + CompressorName(c.compressor) + ")");
  Line("coder", std::to_string(c.coder) + (c.coder == 0 ? " (arithmetic)" : " (unknown)"));
  Line("written by version", std::to_string(c.version_major) + "." + std::to_string(c.version_minor) + " r" +
                                 std::to_string(c.version_revision));
  char options[16];
  std::snprintf(options, sizeof(options), "0x%08x", static_cast<unsigned>(c.options));
  Line("options", options);
  // The word points belongs to the numeric branch alone, as + binds tighter than the conditional.
  Line("chunk size",
       c.chunk_size == kVariableChunkSize ? std::string("variable") : std::to_string(c.chunk_size) + " points");
  // Only the first item carries the label; the others line up under it. The loop runs over the
  // items the payload held, which can be fewer than num_items.
  for (size_t i = 0; i < c.items.size(); ++i) {
    const CompressionItem& item = c.items[i];
    Line(i == 0 ? "items" : "", std::string(ItemTypeName(item.type)) + " (" + std::to_string(item.size) +
                                    " bytes, version " + std::to_string(item.version) + ")");
  }
  if (!IsChunked(c.compressor) || !r.layout.chunk_table) return;
  const ChunkTableHead& t = *r.layout.chunk_table;
  std::printf("chunk table\n");
  if (t.position >= 0) {
    Line("position", std::to_string(t.position) + (t.pointer_at_end ? " (given at the end of the file)" : ""));
  }
  // The position and the head are known separately: a table can be located and still be
  // unreadable, and then the lines for version and chunks are left out.
  if (t.head_read) {
    Line("version", std::to_string(t.version));
    Line("chunks", std::to_string(t.chunk_count));
  }
  if (!r.checksums.empty()) {
    Line("chunk checksums", r.checksums == "whole"     ? "present and whole"
                            : r.checksums == "damaged" ? "present but damaged: the chunks are not checked"
                                                       : "absent");
  }
  const ChunkSummary s = SummarizeChunks(r.layout, r.points);
  if (s.known && t.chunk_count > 0) {
    Line("points per chunk", std::to_string(s.points_per_chunk) +
                                 (s.last_chunk_points > 0 ? " (last chunk " + std::to_string(s.last_chunk_points) + ")"
                                                          : std::string()));
  }
  // Printed only on disagreement: 120000 points in chunks of 50000 with 2 chunks in the table give
  // a line with 3.
  if (s.known && s.expected_chunks != t.chunk_count) {
    Line("expected chunks", std::to_string(s.expected_chunks) + " for " + std::to_string(r.points) + " points");
  }
  if (s.compressed_bytes >= 0) {
    std::string bytes = std::to_string(s.compressed_bytes);
    // A file without points gets the byte total and no average. 1000000 bytes for 120000 points
    // give 8.33 per point.
    if (r.points > 0) {
      char per_point[32];
      std::snprintf(per_point, sizeof(per_point), " (%.2f per point)",
                    static_cast<double>(s.compressed_bytes) / static_cast<double>(r.points));
      bytes += per_point;
    }
    Line("compressed point bytes", bytes);
  }
  if (!t.problem.empty()) Line("problem", t.problem);
}

// The width of 5 lines up the column: 1 of 4 gives ' 25.0 %'. A whole of 0 gives 0.0 and is not
// divided by.
std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  std::snprintf(text, sizeof(text), "%5.1f %%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

void PrintLayersText(const FileReport& r) {
  if (!r.layered) return;
  const LayerSummary& s = r.layers;
  uint64_t total = 0;
  // A first pass for the sum: the shares are parts of the layers' bytes together, not of the file
  // size.
  for (const LayerTotal& layer : s.layers) total += layer.bytes;
  std::printf("layers (bytes over %u chunks)\n", static_cast<unsigned>(s.chunks));
  for (const LayerTotal& layer : s.layers) {
    std::string value = std::to_string(layer.bytes) + "  " + Percent(layer.bytes, total);
    if (layer.empty_chunks != 0) value += "  (empty in " + std::to_string(layer.empty_chunks) + " chunks)";
    const std::string label = layer.item + " " + layer.layer;
    Line(label.c_str(), value);
  }
  if (!s.problem.empty()) Line("problem", s.problem);
}

// Expects a declared system, that is a source that is not empty; PrintGeoreferenceText checks
// this. A code of 0 stands for none, so a file with just a name reads: no EPSG code 'name' (from
// the source).
std::string CrsText(const CoordinateSystem& crs) {
  std::string text = crs.epsg ? "EPSG:" + std::to_string(crs.epsg) : std::string("no EPSG code");
  if (!crs.name.empty()) text += " " + Quoted(crs.name);
  if (crs.vertical_epsg) text += ", vertical EPSG:" + std::to_string(crs.vertical_epsg);
  return text + " (from the " + crs.source + ")";
}

void PrintGeoreferenceText(const FileReport& r) {
  Line("coordinate system", r.crs.source.empty() ? std::string("none declared") : CrsText(r.crs));
  // Three outcomes: an index that was read, one that is there but unreadable, and none. For
  // standard input no line is printed, as no index was looked for.
  if (r.index.present) {
    Line("spatial index", r.index.path + (r.index.readable ? " (" + std::to_string(r.index.levels) + " levels, " +
                                                                 std::to_string(r.index.cells) + " cells)"
                                                           : std::string(" (unreadable)")));
  } else if (!r.input.is_stdin()) {
    Line("spatial index", "none");
  }
}

void PrintAttributesText(const FileReport& r) {
  if (r.attributes.empty()) return;
  std::printf("extra bytes attributes\n");
  for (size_t i = 0; i < r.attributes.size(); ++i) {
    const ExtraAttribute& a = r.attributes[i];
    std::string text = Quoted(a.name) + " " + a.TypeName() + " at byte " + std::to_string(a.start);
    if (a.has_scale) text += ", scale " + FormatDouble(a.scale);
    if (a.has_offset) text += ", offset " + FormatDouble(a.offset);
    if (a.has_no_data) text += ", no data " + FormatDouble(a.no_data);
    if (!a.inside) text += " (beyond the point's extra bytes)";
    if (!a.description.empty()) text += "  " + Quoted(a.description);
    std::printf("  [%zu] %s\n", i, text.c_str());
  }
}

// Leaves out zero counts and keeps the index as the label: 5 at index 1 and 3 at index 2 give '1:
// 5  2: 3'. With no counts at all it says none.
std::string Histogram(const uint64_t* counts, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (counts[i] == 0) continue;
    text += (text.empty() ? "" : "  ") + std::to_string(i) + ": " + std::to_string(counts[i]);
  }
  return text.empty() ? "none" : text;
}

// A field's range, coordinates at the decimals of their scale.
std::string RangeText(const FileReport& r, const FieldRange& range) {
  const morlix_header_struct& h = *r.header;
  const std::string name = range.name;
  // Names other than x and y fall through to the z scale; it is used just for x, y and z, below.
  const double scale = name == "x" ? h.x_scale_factor : name == "y" ? h.y_scale_factor : h.z_scale_factor;
  if (name == "x" || name == "y" || name == "z") {
    return FormatScaled(range.min, scale) + " to " + FormatScaled(range.max, scale);
  }
  return FormatDouble(range.min) + " to " + FormatDouble(range.max);
}

void PrintStatsText(const FileReport& r) {
  // There is no tally without --stats or when the library could not open the file.
  if (!r.tally) return;
  const PointTally& t = *r.tally;
  std::printf("points (recomputed)\n");
  Line("point count", std::to_string(t.count()) + (t.count() == r.points ? "" : " (the header says " +
                                                                                    std::to_string(r.points) + ")"));
  // The sizes cover what the LAS 1.4 point formats can store: 4 bits of return number and 8 bits
  // of class.
  Line("points by return number", Histogram(t.by_return(), 16));
  Line("points by class", Histogram(t.by_class(), 256));
  for (const FieldRange& range : t.Ranges()) Line(range.name, RangeText(r, range));
  // A tally that stopped early differs from the header by what was not decoded, so the header is
  // compared only after a full pass.
  if (!r.tally_problem.empty()) {
    Line("problem", r.tally_problem);
    return;
  }
  for (const std::string& disagreement : t.Disagreements()) Line("header disagrees", disagreement);
}

void PrintText(const FileReport& r) {
  PrintHeaderText(r);
  PrintGeoreferenceText(r);
  PrintAttributesText(r);
  PrintRecordsText("variable-length records", r.layout.vlrs);
  PrintRecordsText("extended variable-length records", r.layout.evlrs);
  PrintCompressionText(r);
  PrintLayersText(r);
  PrintOctreeText(r.octree);
  PrintStatsText(r);
  // Troubles of the chunk table, the layers and the tally were printed in their own sections;
  // these have none. The reason why the library could not open the file has gone to standard error
  // in LoadReport.
  if (!r.block_problem.empty()) std::printf("problem: %s\n", r.block_problem.c_str());
  if (!r.count_problem.empty()) std::printf("problem: %s\n", r.count_problem.c_str());
  for (const std::string& problem : r.layout.problems) std::printf("problem: %s\n", problem.c_str());
}

// ---- JSON ----

// Writes indented JSON to standard output; tracks where commas go.
class JsonWriter {
 public:
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(const char* key) {
    // Places the comma and the line break for the whole pair; after_key_ then makes the value's
    // own Separate add nothing. A key must be followed by exactly one value.
    Separate();
    WriteString(key);
    std::fputs(": ", stdout);
    after_key_ = true;
  }
  void String(const std::string& value) {
    Separate();
    WriteString(value);
  }
  void Integer(int64_t value) {
    Separate();
    std::printf("%lld", static_cast<long long>(value));
  }
  void Unsigned(uint64_t value) {
    Separate();
    std::printf("%llu", static_cast<unsigned long long>(value));
  }
  void Double(double value) {
    Separate();
    // JSON has no NaN or infinity.
    std::fputs(std::isfinite(value) ? FormatDouble(value).c_str() : "null", stdout);
  }
  void Bool(bool value) {
    Separate();
    std::fputs(value ? "true" : "false", stdout);
  }
  void Null() {
    Separate();
    std::fputs("null", stdout);
  }
  void FieldString(const char* key, const std::string& value) {
    Key(key);
    String(value);
  }
  void FieldInteger(const char* key, int64_t value) {
    Key(key);
    Integer(value);
  }
  void FieldUnsigned(const char* key, uint64_t value) {
    Key(key);
    Unsigned(value);
  }
  void FieldDouble(const char* key, double value) {
    Key(key);
    Double(value);
  }
  void FieldBool(const char* key, bool value) {
    Key(key);
    Bool(value);
  }
  // The value when |present|, else null.
  void FieldIntegerOrNull(const char* key, bool present, int64_t value) {
    Key(key);
    present ? Integer(value) : Null();
  }
  void FieldStringOrNull(const char* key, bool present, const std::string& value) {
    Key(key);
    present ? String(value) : Null();
  }
  void Finish() { std::fputs("\n", stdout); }

 private:
  void Open(char bracket) {
    // Separates on the level outside first: the new bracket is an item of its parent. Pushing
    // before this would indent the bracket one level too deep and drop the parent's comma.
    Separate();
    std::fputc(bracket, stdout);
    first_.push_back(true);
  }
  void Close(char bracket) {
    // An empty pair stays together as {} or []. Otherwise the entry is popped before Indent, which
    // puts the closing bracket at the parent's depth. Must match an earlier Open, as back() on an
    // empty vector is undefined.
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) Indent();
    std::fputc(bracket, stdout);
  }
  // Called ahead of each key, value and opening bracket. For the object {"a": 1, "b": 2}: the key
  // a finds its entry in first_ true, so it writes no comma and clears the entry; the value 1 only
  // resets after_key_; the key b finds the entry false and writes the comma.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The outermost value has no bracket around it and needs neither comma nor line break.
    if (first_.empty()) return;
    if (!first_.back()) std::fputc(',', stdout);
    first_.back() = false;
    Indent();
  }
  void Indent() {
    std::fputc('\n', stdout);
    for (size_t i = 0; i < first_.size(); ++i) std::fputs("  ", stdout);
  }
  static void WriteString(const std::string& text) {
    std::fputc('"', stdout);
    // Unsigned, so that byte 0xE9 is 233 and gives the four digits 00e9; as a negative char it
    // would print ffffffe9.
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        std::fputc('\\', stdout);
        std::fputc(c, stdout);
      } else if (c < 0x20 || c >= 0x7F) {
        // Header texts are bytes, not necessarily UTF-8: escape all others.
        std::printf("\\u%04x", static_cast<unsigned>(c));
      } else {
        std::fputc(c, stdout);
      }
    }
    std::fputc('"', stdout);
  }

  // One entry for each open bracket, the innermost last: true until something has been written
  // inside it. The size is the depth for Indent.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// Mirrors PrintHeaderText, with the same split between h and l. A field added to one output has to
// be added to the other by hand.
void JsonHeader(const FileReport& r, JsonWriter* j) {
  const morlix_header_struct& h = *r.header;
  const FileLayout& l = r.layout;
  j->Key("header");
  j->BeginObject();
  j->FieldUnsigned("version_major", h.version_major);
  j->FieldUnsigned("version_minor", h.version_minor);
  j->FieldString("system_identifier", FixedText(h.system_identifier, 32));
  j->FieldString("generating_software", FixedText(h.generating_software, 32));
  j->FieldUnsigned("file_creation_day", h.file_creation_day);
  j->FieldUnsigned("file_creation_year", h.file_creation_year);
  j->FieldUnsigned("file_source_ID", h.file_source_ID);
  j->FieldUnsigned("global_encoding", h.global_encoding);
  j->FieldString("project_ID_GUID", FormatGuid(h));
  j->FieldUnsigned("header_size", l.header_size);
  j->FieldUnsigned("offset_to_point_data", l.offset_to_point_data);
  j->FieldUnsigned("number_of_variable_length_records", l.number_of_vlrs);
  j->FieldUnsigned("point_data_format", h.point_data_format);
  j->FieldUnsigned("point_data_record_length", h.point_data_record_length);
  j->FieldUnsigned("number_of_point_records", h.number_of_point_records);
  j->Key("number_of_points_by_return");
  j->BeginArray();
  for (int i = 0; i < 5; ++i) j->Unsigned(h.number_of_points_by_return[i]);
  j->EndArray();
  // names and values are parallel: entry i of one belongs to entry i of the other, and the loop's
  // 12 is the length of both. The bounds go min, max per axis here, unlike in the text output.
  const char* names[] = {"x_scale_factor", "y_scale_factor", "z_scale_factor", "x_offset", "y_offset", "z_offset",
                         "min_x",          "max_x",          "min_y",          "max_y",    "min_z",    "max_z"};
  const double values[] = {h.x_scale_factor, h.y_scale_factor, h.z_scale_factor, h.x_offset, h.y_offset, h.z_offset,
                           h.min_x,          h.max_x,          h.min_y,          h.max_y,    h.min_z,    h.max_z};
  for (size_t i = 0; i < 12; ++i) j->FieldDouble(names[i], values[i]);
  // Older versions lack these keys altogether; they are not written as null.
  if (h.version_major == 1 && h.version_minor >= 3) {
    j->Key("start_of_waveform_data_packet_record");
    j->Unsigned(h.start_of_waveform_data_packet_record);
  }
  if (h.version_major == 1 && h.version_minor >= 4) {
    j->FieldUnsigned("start_of_first_extended_variable_length_record", l.start_of_first_evlr);
    j->FieldUnsigned("number_of_extended_variable_length_records", l.number_of_evlrs);
    j->FieldUnsigned("extended_number_of_point_records", h.extended_number_of_point_records);
    j->Key("extended_number_of_points_by_return");
    j->BeginArray();
    for (int i = 0; i < 15; ++i) j->Unsigned(h.extended_number_of_points_by_return[i]);
    j->EndArray();
  }
  j->FieldUnsigned("user_data_in_header_size", h.user_data_in_header_size);
  j->FieldUnsigned("user_data_after_header_size", h.user_data_after_header_size);
  j->EndObject();
}

void JsonRecords(const char* key, const std::vector<RawRecord>& records, JsonWriter* j) {
  j->Key(key);
  j->BeginArray();
  for (const RawRecord& v : records) {
    j->BeginObject();
    j->FieldString("user_id", v.user_id);
    j->FieldUnsigned("record_id", v.record_id);
    j->FieldUnsigned("record_length_after_header", v.length);
    j->FieldString("description", v.description);
    j->FieldBool("compression", v.is_compression);
    j->EndObject();
  }
  j->EndArray();
}

void JsonChunkTable(const FileReport& r, JsonWriter* j) {
  j->Key("chunk_table");
  if (!r.layout.chunk_table) {
    j->Null();
    return;
  }
  const ChunkTableHead& t = *r.layout.chunk_table;
  const ChunkSummary s = SummarizeChunks(r.layout, r.points);
  j->BeginObject();
  j->FieldIntegerOrNull("position", t.position >= 0, t.position);
  j->FieldBool("position_at_end", t.pointer_at_end);
  // Without a head the version and count are just their initial 0, which null keeps from being
  // taken for stored values.
  j->FieldIntegerOrNull("version", t.head_read, t.version);
  j->FieldIntegerOrNull("chunk_count", t.head_read, t.chunk_count);
  j->FieldIntegerOrNull("points_per_chunk", s.known, s.points_per_chunk);
  // -1 means that the count and the table do not fit together, and null takes its place.
  j->FieldIntegerOrNull("last_chunk_points", s.known && s.last_chunk_points > 0, s.last_chunk_points);
  j->FieldIntegerOrNull("expected_chunk_count", s.known, s.expected_chunks);
  j->FieldIntegerOrNull("compressed_bytes", s.compressed_bytes >= 0, s.compressed_bytes);
  j->FieldStringOrNull("checksums", !r.checksums.empty(), r.checksums);
  // A count that contradicts the table is the table's problem too.
  const std::string& problem = t.problem.empty() ? r.count_problem : t.problem;
  j->FieldStringOrNull("problem", !problem.empty(), problem);
  j->EndObject();
}

void JsonCompression(const FileReport& r, JsonWriter* j) {
  j->Key("compression");
  if (!r.layout.compression) {
    j->Null();
    return;
  }
  const CompressionSettings& c = *r.layout.compression;
  j->BeginObject();
  j->FieldUnsigned("compressor", c.compressor);
  j->FieldString("compressor_name", CompressorName(c.compressor));
  j->FieldUnsigned("coder", c.coder);
  j->FieldUnsigned("version_major", c.version_major);
  j->FieldUnsigned("version_minor", c.version_minor);
  j->FieldUnsigned("version_revision", c.version_revision);
  j->FieldUnsigned("options", c.options);
  // Given as stored, so variable chunks show 4294967295; the next field spells the case out.
  j->FieldUnsigned("chunk_size", c.chunk_size);
  j->FieldBool("variable_chunks", c.chunk_size == kVariableChunkSize);
  j->FieldInteger("number_of_special_evlrs", c.number_of_special_evlrs);
  j->FieldInteger("offset_to_special_evlrs", c.offset_to_special_evlrs);
  j->Key("items");
  j->BeginArray();
  for (const CompressionItem& item : c.items) {
    j->BeginObject();
    j->FieldUnsigned("type", item.type);
    j->FieldString("name", ItemTypeName(item.type));
    j->FieldUnsigned("size", item.size);
    j->FieldUnsigned("version", item.version);
    j->EndObject();
  }
  j->EndArray();
  j->EndObject();
}

void JsonLayers(const FileReport& r, JsonWriter* j) {
  j->Key("layers");
  if (!r.layered) {
    j->Null();
    return;
  }
  j->BeginObject();
  j->FieldUnsigned("chunks", r.layers.chunks);
  j->Key("layers");
  j->BeginArray();
  for (const LayerTotal& layer : r.layers.layers) {
    j->BeginObject();
    j->FieldString("item", layer.item);
    j->FieldString("layer", layer.layer);
    j->FieldUnsigned("bytes", layer.bytes);
    j->FieldUnsigned("empty_chunks", layer.empty_chunks);
    j->EndObject();
  }
  j->EndArray();
  j->FieldStringOrNull("problem", !r.layers.problem.empty(), r.layers.problem);
  j->EndObject();
}

void JsonGeoreference(const FileReport& r, JsonWriter* j) {
  j->Key("coordinate_system");
  if (r.crs.source.empty()) {
    j->Null();
  } else {
    j->BeginObject();
    j->FieldString("source", r.crs.source);
    j->FieldIntegerOrNull("epsg", r.crs.epsg != 0, r.crs.epsg);
    j->FieldStringOrNull("name", !r.crs.name.empty(), r.crs.name);
    j->FieldIntegerOrNull("vertical_epsg", r.crs.vertical_epsg != 0, r.crs.vertical_epsg);
    j->FieldStringOrNull("wkt", !r.crs.wkt.empty(), r.crs.wkt);
    j->EndObject();
  }
  j->Key("spatial_index");
  if (!r.index.present) {
    j->Null();
  } else {
    j->BeginObject();
    j->FieldString("path", r.index.path);
    // The size is given even for an index that cannot be read; levels and cells are then null.
    j->FieldUnsigned("size", r.index.size);
    j->FieldIntegerOrNull("levels", r.index.readable, r.index.levels);
    j->FieldIntegerOrNull("cells", r.index.readable, r.index.cells);
    j->EndObject();
  }
  j->Key("extra_bytes");
  j->BeginArray();
  for (const ExtraAttribute& a : r.attributes) {
    j->BeginObject();
    j->FieldString("name", a.name);
    j->FieldString("type", a.TypeName());
    j->FieldUnsigned("data_type", a.data_type);
    j->FieldUnsigned("start", a.start);
    j->FieldUnsigned("size", a.size);
    j->Key("scale");
    a.has_scale ? j->Double(a.scale) : j->Null();
    j->Key("offset");
    a.has_offset ? j->Double(a.offset) : j->Null();
    j->Key("no_data");
    a.has_no_data ? j->Double(a.no_data) : j->Null();
    j->FieldString("description", a.description);
    j->EndObject();
  }
  j->EndArray();
}

// An object keyed by the index, as JSON keys are strings: 5 at index 1 gives "1": 5. Zero counts
// are left out, so a missing key means 0.
void JsonHistogram(const char* key, const uint64_t* counts, size_t size, JsonWriter* j) {
  j->Key(key);
  j->BeginObject();
  for (size_t i = 0; i < size; ++i) {
    if (counts[i] == 0) continue;
    const std::string name = std::to_string(i);
    j->FieldUnsigned(name.c_str(), counts[i]);
  }
  j->EndObject();
}

void JsonStats(const FileReport& r, JsonWriter* j) {
  // Returns before the key: without a tally the object has no stats at all, unlike the chunk table
  // or the layers, which become null.
  if (!r.tally) return;
  const PointTally& t = *r.tally;
  j->Key("stats");
  j->BeginObject();
  j->FieldInteger("point_count", t.count());
  JsonHistogram("points_by_return", t.by_return(), 16, j);
  JsonHistogram("points_by_class", t.by_class(), 256, j);
  j->Key("ranges");
  j->BeginObject();
  for (const FieldRange& range : t.Ranges()) {
    j->Key(range.name);
    j->BeginObject();
    j->FieldDouble("min", range.min);
    j->FieldDouble("max", range.max);
    j->EndObject();
  }
  j->EndObject();
  j->FieldStringOrNull("problem", !r.tally_problem.empty(), r.tally_problem);
  j->Key("header_disagreements");
  j->BeginArray();
  // An empty array beside a problem does not mean agreement: the comparison was not made.
  if (r.tally_problem.empty()) {
    for (const std::string& disagreement : t.Disagreements()) j->String(disagreement);
  }
  j->EndArray();
  j->EndObject();
}

void PrintJson(const FileReport& r, JsonWriter* j) {
  j->BeginObject();
  j->FieldString("file", r.input.display_name());
  j->FieldUnsigned("file_size", r.layout.file_size);
  j->FieldBool("compressed", r.compressed);
  j->FieldInteger("point_count", r.points);
  JsonHeader(r, j);
  JsonGeoreference(r, j);
  JsonRecords("vlrs", r.layout.vlrs, j);
  JsonRecords("evlrs", r.layout.evlrs, j);
  JsonCompression(r, j);
  JsonChunkTable(r, j);
  JsonLayers(r, j);
  JsonStats(r, j);
  // Holds the texts RunInfo judges the exit status by; disagreements found by the tally are not
  // among them.
  j->Key("problems");
  j->BeginArray();
  for (const std::string& problem : Problems(r)) j->String(problem);
  j->EndArray();
  j->EndObject();
}

// A file that cannot be shown at all is still one object of the output.
void PrintJsonFailure(const std::string& name, const std::string& failure, JsonWriter* j) {
  // The error key tells this object from a report; the same text stands in problems, a key both
  // kinds share.
  j->BeginObject();
  j->FieldString("file", name);
  j->FieldString("error", failure);
  j->Key("problems");
  j->BeginArray();
  j->String(failure);
  j->EndArray();
  j->EndObject();
}

}  // namespace

// Handles the files one after another and goes on after a failure. The result is kExitBadInput if
// one file could not be shown or has a problem, even when the others are fine.
int RunInfo(const std::vector<std::string>& args) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"json", 0, false}, {"stats", 0, false}};
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, specs, &parsed, &error)) return UsageError("info", error);
  if (parsed.Has("help")) {
    std::fputs(kInfoHelp, stdout);
    return kExitOk;
  }
  if (parsed.positionals.empty()) return UsageError("info", "no input file given");
  const bool json = parsed.Has("json");
  const bool stats = parsed.Has("stats");
  // Decided by the number of names, not of readable files, so the shape of the output is known
  // from the command line.
  const bool several = parsed.positionals.size() > 1;
  JsonWriter writer;
  if (json && several) writer.BeginArray();
  int status = kExitOk;
  for (size_t i = 0; i < parsed.positionals.size(); ++i) {
    // A fresh report for each file; the one before is destroyed, and its input and handle with it,
    // before the next opens.
    FileReport report;
    bool readable = false;
    std::string failure;
    if (!LoadReport(parsed.positionals[i], stats, &report, &readable, &failure)) {
      PrintError("info", failure);
      if (json) PrintJsonFailure(parsed.positionals[i] == kStdio ? "standard input" : parsed.positionals[i], failure, &writer);
      status = kExitBadInput;
      continue;
    }
    // A file can be shown and still count as bad input: a report with problems is printed in full.
    if (!readable || !Problems(report).empty()) status = kExitBadInput;
    if (json) {
      PrintJson(report, &writer);
    } else {
      if (i > 0) std::printf("\n");
      PrintText(report);
    }
  }
  if (json && several) writer.EndArray();
  if (json) writer.Finish();
  return status;
}

}  // namespace morlix_cli
