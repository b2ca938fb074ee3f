// morlix info: what a LAS or MRX file holds, as text or as JSON.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_common.h"
#include "input_file.h"
#include "commands.h"
#include "file_layout.h"
#include "layer_summary.h"
#include "morlix.h"

namespace morlix_cli {
namespace {

constexpr const char kInfoHelp[] =
    "Usage: morlix info [options] FILE...\n"
    "\n"
    "Describes LAS and MRX files: header fields, variable-length records, point\n"
    "format and counts, bounding box, and for MRX files the compressed items,\n"
    "the chunk size and the chunk table; for LAS 1.4 MRX files also the bytes\n"
    "of each layer (coordinates, GPS times, colours, each extra byte) summed\n"
    "over the chunks. '-' reads standard input.\n"
    "\n"
    "Options:\n"
    "  --json      print one JSON object per file (an array for several files)\n"
    "  -h, --help  show this help\n";

// The shortest decimal form that reads back as the same double.
std::string FormatDouble(double value) {
  char text[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof(text), "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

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
  int64_t last_chunk_points = 0;
  int64_t compressed_bytes = -1;  // all chunks together
};

ChunkSummary SummarizeChunks(const FileLayout& layout, int64_t points) {
  ChunkSummary summary;
  if (!layout.compression || !layout.chunk_table || !layout.chunk_table->head_read) {
    return summary;
  }
  const ChunkTableHead& table = *layout.chunk_table;
  summary.compressed_bytes = table.position - static_cast<int64_t>(layout.offset_to_point_data) - 8;
  const uint32_t chunk_size = layout.compression->chunk_size;
  if (chunk_size == kVariableChunkSize || chunk_size == 0) return summary;
  summary.known = true;
  summary.points_per_chunk = chunk_size;
  summary.expected_chunks = (points + chunk_size - 1) / chunk_size;
  if (table.chunk_count > 0) {
    summary.last_chunk_points = points - static_cast<int64_t>(table.chunk_count - 1) * static_cast<int64_t>(chunk_size);
  }
  return summary;
}

// Everything info shows about one file.
struct FileReport {
  Input input;
  Handle handle;
  bool compressed = false;
  const morlix_header_struct* header = nullptr;
  morlix_header_struct stored_header = {};  // when the library cannot open the file
  FileLayout layout;
  int64_t points = 0;
  bool layered = false;  // LAS 1.4 items coded in layers
  LayerSummary layers;
};

// Fills |report|; false when nothing can be shown. |readable| tells whether
// the library could open the file; if not, the header as stored is shown.
bool LoadReport(const std::string& name, FileReport* report, bool* readable) {
  std::string error;
  if (!report->input.Open(name, &error)) {
    PrintError("info", error);
    return false;
  }
  morlix_BOOL compressed = 0;
  if (!report->handle.ok()) error = "cannot create a library handle";
  *readable = report->handle.ok() && report->input.OpenReader(&report->handle, &compressed, &error);
  std::string layout_error;
  if (!ReadFileLayout(report->input.bytes(), &report->layout, &layout_error)) {
    // The library's text says best what is wrong, when it has one.
    PrintError("info", *readable ? report->input.display_name() + ": " + layout_error : error);
    return false;
  }
  if (*readable) {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(report->handle.get(), &header);
    report->header = header;
    report->compressed = compressed != 0;
  } else {
    PrintError("info", error + " (showing the header as stored)");
    ReadStoredHeader(report->input.bytes(), &report->stored_header);
    report->header = &report->stored_header;
    report->compressed = report->layout.compression.has_value();
  }
  report->points = DeclaredPointCount(*report->header);
  report->layered = SummarizeLayers(report->input.bytes(), report->layout, &report->layers);
  return true;
}

// ---- text ----

void Line(const char* label, const std::string& value) { std::printf("  %-36s %s\n", label, value.c_str()); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

std::string Triple(double x, double y, double z) {
  return FormatDouble(x) + "  " + FormatDouble(y) + "  " + FormatDouble(z);
}

void PrintHeaderText(const FileReport& r) {
  const morlix_header_struct& h = *r.header;
  const FileLayout& l = r.layout;
  std::printf("%s\n", r.input.display_name().c_str());
  Line("file size", std::to_string(l.file_size) + " bytes");
  Line("compressed", r.compressed ? "yes" : "no");
  Line("LAS version", std::to_string(h.version_major) + "." + std::to_string(h.version_minor));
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
  Line("number of point records", std::to_string(h.number_of_point_records));
  std::string returns;
  for (int i = 0; i < 5; ++i) returns += (i ? " " : "") + std::to_string(h.number_of_points_by_return[i]);
  Line("number of points by return", returns);
  Line("scale factor x y z", Triple(h.x_scale_factor, h.y_scale_factor, h.z_scale_factor));
  Line("offset x y z", Triple(h.x_offset, h.y_offset, h.z_offset));
  Line("min x y z", Triple(h.min_x, h.min_y, h.min_z));
  Line("max x y z", Triple(h.max_x, h.max_y, h.max_z));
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

void PrintRecordsText(const char* title, const std::vector<RawRecord>& records) {
  if (records.empty()) return;
  std::printf("%s\n", title);
  for (size_t i = 0; i < records.size(); ++i) {
    const RawRecord& v = records[i];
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
  Line("chunk size",
       c.chunk_size == kVariableChunkSize ? std::string("variable") : std::to_string(c.chunk_size) + " points");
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
  if (t.head_read) {
    Line("version", std::to_string(t.version));
    Line("chunks", std::to_string(t.chunk_count));
  }
  const ChunkSummary s = SummarizeChunks(r.layout, r.points);
  if (s.known && t.chunk_count > 0) {
    Line("points per chunk",
         std::to_string(s.points_per_chunk) + " (last chunk " + std::to_string(s.last_chunk_points) + ")");
  }
  if (s.known && s.expected_chunks != t.chunk_count) {
    Line("expected chunks", std::to_string(s.expected_chunks) + " for " + std::to_string(r.points) + " points");
  }
  if (s.compressed_bytes >= 0) {
    std::string bytes = std::to_string(s.compressed_bytes);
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

std::string Percent(uint64_t part, uint64_t whole) {
  char text[16];
  std::snprintf(text, sizeof(text), "%5.1f %%", whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

void PrintLayersText(const FileReport& r) {
  if (!r.layered) return;
  const LayerSummary& s = r.layers;
  uint64_t total = 0;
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

void PrintText(const FileReport& r) {
  PrintHeaderText(r);
  PrintRecordsText("variable-length records", r.layout.vlrs);
  PrintRecordsText("extended variable-length records", r.layout.evlrs);
  PrintCompressionText(r);
  PrintLayersText(r);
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
    Separate();
    std::fputc(bracket, stdout);
    first_.push_back(true);
  }
  void Close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) Indent();
    std::fputc(bracket, stdout);
  }
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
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

  std::vector<bool> first_;
  bool after_key_ = false;
};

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
  const char* names[] = {"x_scale_factor", "y_scale_factor", "z_scale_factor", "x_offset", "y_offset", "z_offset",
                         "min_x",          "max_x",          "min_y",          "max_y",    "min_z",    "max_z"};
  const double values[] = {h.x_scale_factor, h.y_scale_factor, h.z_scale_factor, h.x_offset, h.y_offset, h.z_offset,
                           h.min_x,          h.max_x,          h.min_y,          h.max_y,    h.min_z,    h.max_z};
  for (size_t i = 0; i < 12; ++i) j->FieldDouble(names[i], values[i]);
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
  j->FieldIntegerOrNull("version", t.head_read, t.version);
  j->FieldIntegerOrNull("chunk_count", t.head_read, t.chunk_count);
  j->FieldIntegerOrNull("points_per_chunk", s.known, s.points_per_chunk);
  j->FieldIntegerOrNull("last_chunk_points", s.known && t.chunk_count > 0, s.last_chunk_points);
  j->FieldIntegerOrNull("expected_chunk_count", s.known, s.expected_chunks);
  j->FieldIntegerOrNull("compressed_bytes", s.compressed_bytes >= 0, s.compressed_bytes);
  j->FieldStringOrNull("problem", !t.problem.empty(), t.problem);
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

void PrintJson(const FileReport& r, JsonWriter* j) {
  j->BeginObject();
  j->FieldString("file", r.input.display_name());
  j->FieldUnsigned("file_size", r.layout.file_size);
  j->FieldBool("compressed", r.compressed);
  j->FieldInteger("point_count", r.points);
  JsonHeader(r, j);
  JsonRecords("vlrs", r.layout.vlrs, j);
  JsonRecords("evlrs", r.layout.evlrs, j);
  JsonCompression(r, j);
  JsonChunkTable(r, j);
  JsonLayers(r, j);
  j->Key("problems");
  j->BeginArray();
  for (const std::string& problem : r.layout.problems) j->String(problem);
  j->EndArray();
  j->EndObject();
}

}  // namespace

int RunInfo(const std::vector<std::string>& args) {
  const std::vector<OptionSpec> specs = {{"help", 'h', false}, {"json", 0, false}};
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, specs, &parsed, &error)) return UsageError("info", error);
  if (parsed.Has("help")) {
    std::fputs(kInfoHelp, stdout);
    return kExitOk;
  }
  if (parsed.positionals.empty()) return UsageError("info", "no input file given");
  const bool json = parsed.Has("json");
  const bool several = parsed.positionals.size() > 1;
  JsonWriter writer;
  if (json && several) writer.BeginArray();
  int status = kExitOk;
  for (size_t i = 0; i < parsed.positionals.size(); ++i) {
    FileReport report;
    bool readable = false;
    if (!LoadReport(parsed.positionals[i], &report, &readable)) {
      status = kExitBadInput;
      continue;
    }
    if (!readable) status = kExitBadInput;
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
