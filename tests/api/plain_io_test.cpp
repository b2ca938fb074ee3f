// Plain LAS files end to end through the public interface: third-party files
// against an independent parse of their bytes, lossless round trips of every
// point format through files and standard streams, seeking, and the
// inventory that fixes counts and bounds in the header at closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The writer puts this text into each header in place of the caller's own. It has to follow the
// library's version string, or the byte comparisons below fail.
const char kSoftware[] = "Morlix DLL 3.4 r3 (191111)";

// ---------------------------------------------------------------------------
// An independent reading of the LAS layout, straight from the bytes.

template <typename T>
T Get(const unsigned char* bytes, size_t offset) {
  // Copied rather than read through a cast pointer, because LAS places fields at any offset, such
  // as the doubles from 131 on. The caller makes sure that the value lies within the bytes.
  T value;
  memcpy(&value, bytes + offset, sizeof(T));  // files and host are little-endian
  return value;
}

// The texts keep their full width, zeros included, so that a stray byte behind a terminator counts
// as a difference.
struct Vlr {
  uint16_t reserved = 0;
  std::string user_id;  // all 16 bytes
  uint16_t record_id = 0;
  uint16_t length = 0;
  std::string description;  // all 32 bytes
  Bytes data;
};

// The form in which a header parsed from bytes and one taken from a handle can be compared. It
// owns copies of all it holds, so it stays valid after its source has gone. Fields that a version
// lacks stay 0.
struct Header {
  uint16_t file_source_ID = 0, global_encoding = 0;
  uint32_t guid_1 = 0;
  uint16_t guid_2 = 0, guid_3 = 0;
  std::string guid_4, system_identifier, generating_software;
  uint8_t version_major = 0, version_minor = 0;
  uint16_t day = 0, year = 0, header_size = 0;
  uint32_t offset_to_point_data = 0, vlr_count = 0;
  uint8_t format = 0;
  uint16_t record_length = 0;
  uint32_t count = 0, by_return[5] = {};
  double numbers[12] = {};  // scale factors, offsets, then max x, min x, ... min z
  uint64_t waveform = 0, first_evlr = 0;
  uint32_t evlr_count = 0;
  uint64_t extended_count = 0, extended_by_return[15] = {};
  Bytes user_data_in_header;
  std::vector<Vlr> vlrs;
  Bytes user_data_after_header;
};

// Reads the fixed fields, then those the version adds, then walks the records up to the point
// data. It follows the sizes it finds, so it needs an intact file.
Header ParseHeader(const Bytes& file) {
  const unsigned char* f = file.data();
  Header h;
  h.file_source_ID = Get<uint16_t>(f, 4);
  h.global_encoding = Get<uint16_t>(f, 6);
  h.guid_1 = Get<uint32_t>(f, 8);
  h.guid_2 = Get<uint16_t>(f, 12);
  h.guid_3 = Get<uint16_t>(f, 14);
  h.guid_4.assign(reinterpret_cast<const char*>(f + 16), 8);
  h.version_major = f[24];
  h.version_minor = f[25];
  h.system_identifier.assign(reinterpret_cast<const char*>(f + 26), 32);
  h.generating_software.assign(reinterpret_cast<const char*>(f + 58), 32);
  h.day = Get<uint16_t>(f, 90);
  h.year = Get<uint16_t>(f, 92);
  h.header_size = Get<uint16_t>(f, 94);
  h.offset_to_point_data = Get<uint32_t>(f, 96);
  h.vlr_count = Get<uint32_t>(f, 100);
  h.format = f[104];
  h.record_length = Get<uint16_t>(f, 105);
  h.count = Get<uint32_t>(f, 107);
  // Five counts of 4 bytes fill 111 to 130, and the twelve doubles after them fill 131 to 226.
  for (int i = 0; i < 5; i++) h.by_return[i] = Get<uint32_t>(f, 111 + 4 * i);
  for (int i = 0; i < 12; i++) h.numbers[i] = Get<double>(f, 131 + 8 * i);
  // Where the fields of the version end and user data may begin: 227 up to LAS 1.2, 235 with the 8
  // bytes that 1.3 adds, and 375 with 1.4, where fifteen counts of 8 bytes start at 255.
  size_t standard = 227;
  if (h.version_major == 1 && h.version_minor >= 3) {
    h.waveform = Get<uint64_t>(f, 227);
    standard = 235;
  }
  if (h.version_major == 1 && h.version_minor >= 4) {
    h.first_evlr = Get<uint64_t>(f, 235);
    h.evlr_count = Get<uint32_t>(f, 243);
    h.extended_count = Get<uint64_t>(f, 247);
    for (int i = 0; i < 15; i++) h.extended_by_return[i] = Get<uint64_t>(f, 255 + 8 * i);
    standard = 375;
  }
  // Empty when the header is no longer than its version requires.
  h.user_data_in_header.assign(f + standard, f + h.header_size);
  // Each record is 54 bytes, made up of 2 + 16 + 2 + 2 + 32, and then its payload, so the next one
  // is only found by walking over those before it.
  size_t at = h.header_size;
  for (uint32_t i = 0; i < h.vlr_count; i++) {
    Vlr vlr;
    vlr.reserved = Get<uint16_t>(f, at);
    vlr.user_id.assign(reinterpret_cast<const char*>(f + at + 2), 16);
    vlr.record_id = Get<uint16_t>(f, at + 18);
    vlr.length = Get<uint16_t>(f, at + 20);
    vlr.description.assign(reinterpret_cast<const char*>(f + at + 22), 32);
    vlr.data.assign(f + at + 54, f + at + 54 + vlr.length);
    at += 54 + vlr.length;
    h.vlrs.push_back(vlr);
  }
  // What lies between the last record and the first point belongs to the writer of the file; there
  // may be none.
  h.user_data_after_header.assign(f + at, f + h.offset_to_point_data);
  return h;
}

// The handle's view of a header in the same form as ParseHeader gives. Difference of the two is
// how the tests compare what the library says with what the bytes say.
Header FromHandle(const morlix_header_struct& s) {
  Header h;
  h.file_source_ID = s.file_source_ID;
  h.global_encoding = s.global_encoding;
  h.guid_1 = s.project_ID_GUID_data_1;
  h.guid_2 = s.project_ID_GUID_data_2;
  h.guid_3 = s.project_ID_GUID_data_3;
  h.guid_4.assign(s.project_ID_GUID_data_4, 8);
  h.version_major = s.version_major;
  h.version_minor = s.version_minor;
  h.system_identifier.assign(s.system_identifier, 32);
  h.generating_software.assign(s.generating_software, 32);
  h.day = s.file_creation_day;
  h.year = s.file_creation_year;
  h.header_size = s.header_size;
  h.offset_to_point_data = s.offset_to_point_data;
  h.vlr_count = s.number_of_variable_length_records;
  h.format = s.point_data_format;
  h.record_length = s.point_data_record_length;
  h.count = s.number_of_point_records;
  for (int i = 0; i < 5; i++) h.by_return[i] = s.number_of_points_by_return[i];
  // Takes twelve doubles in one go, which relies on the struct keeping them next to each other in
  // the order of the file: scale factors, offsets, then the maximum before the minimum of each
  // axis.
  memcpy(h.numbers, &s.x_scale_factor, sizeof(h.numbers));
  h.waveform = s.start_of_waveform_data_packet_record;
  h.first_evlr = s.start_of_first_extended_variable_length_record;
  h.evlr_count = s.number_of_extended_variable_length_records;
  h.extended_count = s.extended_number_of_point_records;
  for (int i = 0; i < 15; i++) h.extended_by_return[i] = s.extended_number_of_points_by_return[i];
  // With a size of 0 the pointer is not touched, as it may be null.
  if (s.user_data_in_header_size) {
    h.user_data_in_header.assign(s.user_data_in_header, s.user_data_in_header + s.user_data_in_header_size);
  }
  for (uint32_t i = 0; i < s.number_of_variable_length_records; i++) {
    const morlix_vlr_struct& from = s.vlrs[i];
    Vlr vlr;
    vlr.reserved = from.reserved;
    vlr.user_id.assign(from.user_id, 16);
    vlr.record_id = from.record_id;
    vlr.length = from.record_length_after_header;
    vlr.description.assign(from.description, 32);
    // The rich header's second record is such a case: length 0 and no data.
    if (from.record_length_after_header) vlr.data.assign(from.data, from.data + from.record_length_after_header);
    h.vlrs.push_back(vlr);
  }
  if (s.user_data_after_header_size) {
    h.user_data_after_header.assign(s.user_data_after_header, s.user_data_after_header + s.user_data_after_header_size);
  }
  return h;
}

// Compares bit patterns, so NaN times and -0.0 count as values. Appends a
// line to |out| only for a difference: the comparisons run for every point.
template <typename T, typename = std::enable_if_t<std::is_arithmetic_v<T>>>
void Compare(std::string& out, const char* name, const T& a, const T& b) {
  // The value is compared as bytes, so two NaNs with different payloads differ although both print
  // as nan.
  if (memcmp(&a, &b, sizeof(T)) != 0) {
    // The unary plus turns narrow integers into int, so that they print as numbers.
    out += std::string(name) + ": " + std::to_string(+a) + " != " + std::to_string(+b) + "\n";
  }
}
// Says only that the texts differ, since they can hold zeros and need not end in one.
void Compare(std::string& out, const char* name, const std::string& a, const std::string& b) {
  if (a != b) out += std::string(name) + " differs\n";
}
void Compare(std::string& out, const char* name, const Bytes& a, const Bytes& b) {
  if (a != b) {
    out +=
        std::string(name) + " differs (" + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes)\n";
  }
}

template <typename T>
void Compare(std::string& out, const std::string& name, const T& a, const T& b) {
  // For names put together at run time. It has to stay below the other overloads: the names it can
  // call for standard types are those declared before it.
  Compare(out, name.c_str(), a, b);
}

// Empty when equal; otherwise one line per differing field.
std::string Difference(const Header& a, const Header& b) {
  // The tests expect an empty result, so a failure shows all the differing fields at once rather
  // than the first alone.
  std::string out;
  Compare(out, "file_source_ID", a.file_source_ID, b.file_source_ID);
  Compare(out, "global_encoding", a.global_encoding, b.global_encoding);
  Compare(out, "project_ID_GUID_data_1", a.guid_1, b.guid_1);
  Compare(out, "project_ID_GUID_data_2", a.guid_2, b.guid_2);
  Compare(out, "project_ID_GUID_data_3", a.guid_3, b.guid_3);
  Compare(out, "project_ID_GUID_data_4", a.guid_4, b.guid_4);
  Compare(out, "version_major", a.version_major, b.version_major);
  Compare(out, "version_minor", a.version_minor, b.version_minor);
  Compare(out, "system_identifier", a.system_identifier, b.system_identifier);
  Compare(out, "generating_software", a.generating_software, b.generating_software);
  Compare(out, "file_creation_day", a.day, b.day);
  Compare(out, "file_creation_year", a.year, b.year);
  Compare(out, "header_size", a.header_size, b.header_size);
  Compare(out, "offset_to_point_data", a.offset_to_point_data, b.offset_to_point_data);
  Compare(out, "number_of_variable_length_records", a.vlr_count, b.vlr_count);
  Compare(out, "point_data_format", a.format, b.format);
  Compare(out, "point_data_record_length", a.record_length, b.record_length);
  Compare(out, "number_of_point_records", a.count, b.count);
  for (int i = 0; i < 5; i++) {
    Compare(out, "number_of_points_by_return[" + std::to_string(i) + "]", a.by_return[i], b.by_return[i]);
  }
  // In the order of Header::numbers, where each axis has its maximum before its minimum.
  static const char* const kNumbers[12] = {"x_scale_factor", "y_scale_factor", "z_scale_factor", "x_offset",
                                           "y_offset",       "z_offset",       "max_x",          "min_x",
                                           "max_y",          "min_y",          "max_z",          "min_z"};
  for (int i = 0; i < 12; i++) Compare(out, kNumbers[i], a.numbers[i], b.numbers[i]);
  Compare(out, "start_of_waveform_data_packet_record", a.waveform, b.waveform);
  Compare(out, "start_of_first_extended_variable_length_record", a.first_evlr, b.first_evlr);
  Compare(out, "number_of_extended_variable_length_records", a.evlr_count, b.evlr_count);
  Compare(out, "extended_number_of_point_records", a.extended_count, b.extended_count);
  for (int i = 0; i < 15; i++) {
    Compare(out, "extended_number_of_points_by_return[" + std::to_string(i) + "]", a.extended_by_return[i],
            b.extended_by_return[i]);
  }
  Compare(out, "user_data_in_header", a.user_data_in_header, b.user_data_in_header);
  // Records are compared by position, which means nothing once their number differs.
  if (a.vlrs.size() != b.vlrs.size()) {
    out += "vlrs: " + std::to_string(a.vlrs.size()) + " != " + std::to_string(b.vlrs.size()) + "\n";
  } else {
    for (size_t i = 0; i < a.vlrs.size(); i++) {
      const std::string name = "vlrs[" + std::to_string(i) + "].";
      Compare(out, name + "reserved", a.vlrs[i].reserved, b.vlrs[i].reserved);
      Compare(out, name + "user_id", a.vlrs[i].user_id, b.vlrs[i].user_id);
      Compare(out, name + "record_id", a.vlrs[i].record_id, b.vlrs[i].record_id);
      Compare(out, name + "record_length_after_header", a.vlrs[i].length, b.vlrs[i].length);
      Compare(out, name + "description", a.vlrs[i].description, b.vlrs[i].description);
      Compare(out, name + "data", a.vlrs[i].data, b.vlrs[i].data);
    }
  }
  Compare(out, "user_data_after_header", a.user_data_after_header, b.user_data_after_header);
  return out;
}

// A point as the handle's point record holds it after a read; |extra|
// stands for the record's extra-bytes buffer.
struct Point {
  // Its extra_bytes pointer stays null; the bytes are in |extra|, so a Point can be copied and
  // kept.
  morlix_point_struct p = {};
  Bytes extra;
};

// Takes a point out of the handle. The extra bytes are copied because the pointer leads into a
// buffer of the handle, and the pointer is then cleared so that no Point depends on that handle.
Point Capture(const morlix_point_struct& p) {
  Point point;
  point.p = p;
  if (p.num_extra_bytes > 0) point.extra.assign(p.extra_bytes, p.extra_bytes + p.num_extra_bytes);
  point.p.extra_bytes = nullptr;
  return point;
}

// Takes in the legacy and the extended fields for every format, so a field that a format does not
// have must be the same on both sides too, normally 0.
std::string Difference(const Point& a, const Point& b) {
  std::string out;
  const morlix_point_struct& x = a.p;
  const morlix_point_struct& y = b.p;
  Compare(out, "X", x.X, y.X);
  Compare(out, "Y", x.Y, y.Y);
  Compare(out, "Z", x.Z, y.Z);
  Compare(out, "intensity", x.intensity, y.intensity);
  // The plus gives the small fields as int, for printing.
  Compare(out, "return_number", +x.return_number, +y.return_number);
  Compare(out, "number_of_returns", +x.number_of_returns, +y.number_of_returns);
  Compare(out, "scan_direction_flag", +x.scan_direction_flag, +y.scan_direction_flag);
  Compare(out, "edge_of_flight_line", +x.edge_of_flight_line, +y.edge_of_flight_line);
  Compare(out, "classification", +x.classification, +y.classification);
  Compare(out, "synthetic_flag", +x.synthetic_flag, +y.synthetic_flag);
  Compare(out, "keypoint_flag", +x.keypoint_flag, +y.keypoint_flag);
  Compare(out, "withheld_flag", +x.withheld_flag, +y.withheld_flag);
  Compare(out, "scan_angle_rank", +x.scan_angle_rank, +y.scan_angle_rank);
  Compare(out, "user_data", +x.user_data, +y.user_data);
  Compare(out, "point_source_ID", x.point_source_ID, y.point_source_ID);
  Compare(out, "extended_scan_angle", x.extended_scan_angle, y.extended_scan_angle);
  Compare(out, "extended_point_type", +x.extended_point_type, +y.extended_point_type);
  Compare(out, "extended_scanner_channel", +x.extended_scanner_channel, +y.extended_scanner_channel);
  Compare(out, "extended_classification_flags", +x.extended_classification_flags, +y.extended_classification_flags);
  Compare(out, "extended_classification", +x.extended_classification, +y.extended_classification);
  Compare(out, "extended_return_number", +x.extended_return_number, +y.extended_return_number);
  Compare(out, "extended_number_of_returns", +x.extended_number_of_returns, +y.extended_number_of_returns);
  Compare(out, "gps_time", x.gps_time, y.gps_time);
  static const char* const kRgb[4] = {"rgb[0]", "rgb[1]", "rgb[2]", "rgb[3]"};
  for (int i = 0; i < 4; i++) Compare(out, kRgb[i], x.rgb[i], y.rgb[i]);
  // Compared as a block, as its 29 bytes are carried through without being interpreted.
  if (memcmp(x.wave_packet, y.wave_packet, sizeof(x.wave_packet)) != 0) out += "wave_packet differs\n";
  Compare(out, "num_extra_bytes", x.num_extra_bytes, y.num_extra_bytes);
  // Compares the vectors, not the pointers, which are null on both sides.
  Compare(out, "extra_bytes", a.extra, b.extra);
  return out;
}

// These four tell which optional blocks a record has. The blocks come in a fixed order, GPS time,
// colours, near infrared and wave packet, so each one that is present moves those after it.
bool HasGpsTime(int format) { return format == 1 || format >= 3; }
bool HasRgb(int format) {
  return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
}
bool HasNir(int format) { return format == 8 || format == 10; }
bool HasWave(int format) { return format == 4 || format == 5 || format == 9 || format == 10; }

int BaseSize(int format) {
  // The sizes are sums of the blocks: format 5 is 20 + 8 + 6 + 29 = 63 and format 10 is 30 + 8 +
  // 29 = 67. The index must lie in 0 to 10.
  static const int kSizes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return kSizes[format];
}

// The legacy return fields a LAS 1.4 return pair is shown as: the 3-bit
// fields saturate at 7, keeping "last of many" recognisable.
void LegacyReturns(unsigned r, unsigned n, unsigned* legacy_r, unsigned* legacy_n) {
  // Return 3 of 12 becomes 3 of 7, return 9 of 12 becomes 6 of 7, so it is not taken for the last,
  // and 12 of 12 becomes 7 of 7. Generated points can have a return above the number of returns: 9
  // of 5 keeps its low three bits and becomes 1 of 5.
  if (n <= 7) {
    *legacy_n = n;
    *legacy_r = r & 7;
  } else {
    *legacy_n = 7;
    *legacy_r = r <= 6 ? r : (r < n ? 6 : 7);
  }
}

// Degrees, rounded half away from zero in single precision, clamped to I8.
int LegacyScanAngle(int16_t angle) {
  // One step is 0.006 degrees, so 15000 is 90. The 16-bit range reaches about 196 degrees either
  // way, which is why the result is clamped to 127 and -128. Doing this in double could round a
  // value near a half differently.
  const float degrees = 0.006f * static_cast<float>(angle);
  const int rounded = static_cast<int>(degrees >= 0 ? degrees + 0.5f : degrees - 0.5f);
  return std::min(127, std::max(-128, rounded));
}

// The point record that reading |record| (point format |format|) must give.
Point ParsePoint(const unsigned char* r, int format, int record_length) {
  // Written apart from the library, so that an error in the library cannot hide in the expected
  // value as well. Fields the format lacks stay 0.
  Point point;
  morlix_point_struct& p = point.p;
  p.X = Get<int32_t>(r, 0);
  p.Y = Get<int32_t>(r, 4);
  p.Z = Get<int32_t>(r, 8);
  p.intensity = Get<uint16_t>(r, 12);
  size_t at;
  // Up to byte 13 the two families of formats agree; from byte 14 on they do not.
  if (format <= 5) {
    // One byte holds four fields. For example 0x51 is return 1 of 2 with the scan direction set
    // and no edge of flight line.
    p.return_number = r[14] & 7;
    p.number_of_returns = (r[14] >> 3) & 7;
    p.scan_direction_flag = (r[14] >> 6) & 1;
    p.edge_of_flight_line = r[14] >> 7;
    // Five bits of class and three flags: 0x25 is class 5 with the synthetic flag.
    p.classification = r[15] & 31;
    p.synthetic_flag = (r[15] >> 5) & 1;
    p.keypoint_flag = (r[15] >> 6) & 1;
    p.withheld_flag = r[15] >> 7;
    p.scan_angle_rank = static_cast<int8_t>(r[16]);
    p.user_data = r[17];
    p.point_source_ID = Get<uint16_t>(r, 18);
    // From here |at| is the end of what has been read; each optional block moves it on.
    at = 20;
    if (HasGpsTime(format)) {
      p.gps_time = Get<double>(r, at);
      at += 8;
    }
    if (HasRgb(format)) {
      for (int i = 0; i < 3; i++) p.rgb[i] = Get<uint16_t>(r, at + 2 * i);
      at += 6;
    }
  } else {
    // Both return fields have four bits here, so 0x32 is return 2 of 3, and the class has a byte
    // to itself.
    const unsigned ret = r[14] & 15, num = r[14] >> 4, flags = r[15], cls = r[16];
    p.extended_point_type = 1;
    p.extended_return_number = ret;
    p.extended_number_of_returns = num;
    p.extended_classification_flags = flags & 15;
    p.extended_scanner_channel = (flags >> 4) & 3;
    p.scan_direction_flag = (flags >> 6) & 1;
    p.edge_of_flight_line = flags >> 7;
    p.extended_classification = static_cast<uint8_t>(cls);
    p.user_data = r[17];
    p.extended_scan_angle = Get<int16_t>(r, 18);
    p.point_source_ID = Get<uint16_t>(r, 20);
    p.gps_time = Get<double>(r, 22);
    // The three lower flags have legacy counterparts; the fourth, overlap, has none and is seen
    // only in the extended flags.
    p.synthetic_flag = flags & 1;
    p.keypoint_flag = (flags >> 1) & 1;
    p.withheld_flag = (flags >> 2) & 1;
    // The legacy class has five bits, so 31 is the last that fits; class 40 shows as 0.
    p.classification = cls < 32 ? cls : 0;
    unsigned legacy_r, legacy_n;
    LegacyReturns(ret, num, &legacy_r, &legacy_n);
    p.return_number = legacy_r;
    p.number_of_returns = legacy_n;
    p.scan_angle_rank = static_cast<int8_t>(LegacyScanAngle(p.extended_scan_angle));
    at = 30;
    if (HasRgb(format)) {
      // Near infrared goes into rgb[3], straight after the three colours, and makes the block 8
      // bytes instead of 6.
      const int colours = HasNir(format) ? 4 : 3;
      for (int i = 0; i < colours; i++) p.rgb[i] = Get<uint16_t>(r, at + 2 * i);
      at += 2 * colours;
    }
  }
  if (HasWave(format)) {
    memcpy(p.wave_packet, r + at, 29);
    at += 29;
  }
  // Whatever the record has beyond its format is extra bytes, so |record_length| must not be below
  // BaseSize(format).
  point.extra.assign(r + at, r + record_length);
  p.num_extra_bytes = static_cast<int32_t>(point.extra.size());
  return point;
}

// ---------------------------------------------------------------------------
// Generated points: every field of the format takes values over its whole
// range, a pure function of the format and the point's index.

class Bits {
 public:
  // The seed fixes the whole sequence, so a point can be made again at any time instead of being
  // stored.
  explicit Bits(uint64_t seed) : state_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

// The point as reading it back must give it (the legacy fields of formats
// 6 to 10 derived from the extended ones).
Point MakePoint(int format, int extra, uint64_t index) {
  // Index, format and number of extra bytes all enter the seed, so neighbouring points share
  // nothing and the same arguments give the same point. The seeking tests depend on this: they
  // know a point from its index alone.
  Bits bits(index * 1000003u + static_cast<uint64_t>(format) * 7919u + static_cast<uint64_t>(extra));
  Point point;
  morlix_point_struct& p = point.p;
  p.X = static_cast<int32_t>(bits.Next());
  p.Y = static_cast<int32_t>(bits.Next());
  p.Z = static_cast<int32_t>(bits.Next());
  p.intensity = static_cast<uint16_t>(bits.Next());
  // One random word supplies the small fields, each from bits of its own, so that they vary
  // independently of one another.
  const uint64_t b = bits.Next();
  p.scan_direction_flag = b & 1;
  p.edge_of_flight_line = (b >> 1) & 1;
  p.user_data = static_cast<uint8_t>(b >> 8);
  p.point_source_ID = static_cast<uint16_t>(b >> 16);
  // The legacy fields take bits 32 to 55; the extended fields of the other branch take bits 32 to
  // 53 and a further word for the angle.
  if (format <= 5) {
    p.return_number = (b >> 32) & 7;
    p.number_of_returns = (b >> 35) & 7;
    p.classification = (b >> 38) & 31;
    p.synthetic_flag = (b >> 43) & 1;
    p.keypoint_flag = (b >> 44) & 1;
    p.withheld_flag = (b >> 45) & 1;
    p.scan_angle_rank = static_cast<int8_t>(b >> 48);
  } else {
    p.extended_point_type = 1;
    p.extended_return_number = (b >> 32) & 15;
    p.extended_number_of_returns = (b >> 36) & 15;
    p.extended_classification = static_cast<uint8_t>(b >> 40);
    p.extended_classification_flags = (b >> 48) & 15;
    p.extended_scanner_channel = (b >> 52) & 3;
    p.extended_scan_angle = static_cast<int16_t>(bits.Next());
    // Derived and not random, because the writer refuses a point whose legacy flags or class
    // contradict the extended ones.
    p.synthetic_flag = p.extended_classification_flags & 1;
    p.keypoint_flag = (p.extended_classification_flags >> 1) & 1;
    p.withheld_flag = (p.extended_classification_flags >> 2) & 1;
    p.classification = p.extended_classification < 32 ? p.extended_classification : 0;
    unsigned legacy_r, legacy_n;
    // The same conversion as in ParsePoint, so a point generated here equals one parsed from its
    // bytes.
    LegacyReturns(p.extended_return_number, p.extended_number_of_returns, &legacy_r, &legacy_n);
    p.return_number = legacy_r;
    p.number_of_returns = legacy_n;
    p.scan_angle_rank = static_cast<int8_t>(LegacyScanAngle(p.extended_scan_angle));
  }
  if (HasGpsTime(format)) {
    const uint64_t time = bits.Next();
    memcpy(&p.gps_time, &time, 8);  // any bit pattern, NaNs included
  }
  if (HasRgb(format)) {
    const uint64_t colour = bits.Next();
    // Without near infrared rgb[3] stays 0, as it does in ParsePoint.
    for (int i = 0; i < (HasNir(format) ? 4 : 3); i++) p.rgb[i] = static_cast<uint16_t>(colour >> (16 * i));
  }
  if (HasWave(format)) {
    for (int i = 0; i < 29; i++) p.wave_packet[i] = static_cast<uint8_t>(bits.Next());
  }
  point.extra.resize(extra);
  for (int i = 0; i < extra; i++) point.extra[i] = static_cast<unsigned char>(bits.Next());
  // Set here so that the count agrees with what Capture and ParsePoint give.
  p.num_extra_bytes = extra;
  return point;
}

// ---------------------------------------------------------------------------
// Handles and headers.

using morlix_test::Handle;

// Puts |point| into the handle's point record through morlix_set_point.
bool SetPoint(const Handle& handle, const Point& point) {
  // Works on a copy, since a Point keeps its extra bytes apart and its pointer null; the copy gets
  // the pointer and the size for the call.
  morlix_point_struct p = point.p;
  p.num_extra_bytes = static_cast<int32_t>(point.extra.size());
  p.extra_bytes = point.extra.empty() ? nullptr : const_cast<unsigned char*>(point.extra.data());
  return morlix_set_point(handle.get(), &p) == 0;
}

// The size that the version's own fields take up; user data in the header comes on top.
int StandardHeaderSize(int minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

// A header with every field set, VLRs (one with a full-width description,
// one without payload), user data in and after the header.
class RichHeader {
 public:
  // The members are filled before the header and the records take pointers to them. They must not
  // change size afterwards, or those pointers would no longer be valid.
  RichHeader(int minor, int format, int extra, uint32_t count) {
    payload_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    in_header_ = {0xA1, 0xA2, 0xA3, 0xA4};
    after_header_ = {0xB1, 0xB2, 0xB3};
    vlrs_[0] = {};
    vlrs_[0].reserved = 0xAABB;
    // Pads the field with zeros to its 16 bytes.
    strncpy(vlrs_[0].user_id, "plain io test", 16);
    vlrs_[0].record_id = 17;
    vlrs_[0].record_length_after_header = static_cast<uint16_t>(payload_.size());
    // Fills the field to the last byte with no terminator, so code that treated it as a C string
    // would read beyond it.
    memset(vlrs_[0].description, 'd', 32);
    vlrs_[0].data = payload_.data();
    // Length 0 and a null pointer for the data, with the largest record number that 16 bits can
    // hold.
    vlrs_[1] = {};
    memset(vlrs_[1].user_id, 'u', 16);
    vlrs_[1].record_id = 65535;

    morlix_header_struct& h = header_;
    h = {};
    h.file_source_ID = 4711;
    h.global_encoding = minor >= 4 ? 0x11 : 1;
    h.project_ID_GUID_data_1 = 0x01020304;
    h.project_ID_GUID_data_2 = 0x0506;
    h.project_ID_GUID_data_3 = 0x0708;
    memcpy(h.project_ID_GUID_data_4, "GUID4..8", 8);
    h.version_major = 1;
    h.version_minor = static_cast<uint8_t>(minor);
    memset(h.system_identifier, 's', 32);
    // Must not reach the file: the writer puts its own name here, as Expected shows.
    memcpy(h.generating_software, "caller", 6);
    h.file_creation_day = 123;
    h.file_creation_year = 2024;
    // User data in the header counts as part of the header, so its 4 bytes go into this size.
    h.header_size = static_cast<uint16_t>(StandardHeaderSize(minor) + in_header_.size());
    // Has to match the layout exactly. For LAS 1.2 it is 231 + 54 + 12 + 54 + 3 = 354, and for LAS
    // 1.4, where the header has 379 bytes, it is 502.
    h.offset_to_point_data =
        h.header_size + 54 + static_cast<uint32_t>(payload_.size()) + 54 + static_cast<uint32_t>(after_header_.size());
    h.number_of_variable_length_records = 2;
    h.point_data_format = static_cast<uint8_t>(format);
    h.point_data_record_length = static_cast<uint16_t>(BaseSize(format) + extra);
    // Point formats 6 to 10 keep their counts in the extended fields only.
    h.number_of_point_records = format <= 5 ? count : 0;
    h.x_scale_factor = 0.001;
    h.y_scale_factor = 0.002;
    h.z_scale_factor = 0.0005;
    h.x_offset = 100000.0;
    h.y_offset = -200000.0;
    h.z_offset = 12.5;
    // The bounds have nothing to do with the points. No inventory is kept in the round trips, so
    // the writer must pass them on as they are.
    h.max_x = 3.5;
    h.min_x = -1.25;
    h.max_y = 7.0;
    h.min_y = 6.0;
    h.max_z = 1e300;
    h.min_z = -1e300;
    if (minor >= 4) {
      h.extended_number_of_point_records = count;
      // Above 32 bits, to show a field cut short. The file has no such records; the header fields
      // are only carried through.
      h.start_of_first_extended_variable_length_record = 0x123456789ull;
      h.number_of_extended_variable_length_records = 3;
    }
    // Legacy formats in LAS 1.4 would take these over into their legacy counts.
    if (format >= 6) {
      // A different count for each return, so that a shifted field shows.
      for (int i = 0; i < 15; i++) h.extended_number_of_points_by_return[i] = 100 + i;
    }
    h.user_data_in_header_size = static_cast<uint32_t>(in_header_.size());
    h.user_data_in_header = in_header_.data();
    h.vlrs = vlrs_;
    h.user_data_after_header_size = static_cast<uint32_t>(after_header_.size());
    h.user_data_after_header = after_header_.data();
  }
  // A copy would point into the members of the object it was made from.
  RichHeader(const RichHeader&) = delete;
  RichHeader& operator=(const RichHeader&) = delete;

  const morlix_header_struct& get() const { return header_; }
  // What a reader finds in the written file.
  Header Expected() const {
    // The same header but for the generating software, filled up with zeros to the 32 bytes of the
    // field. All the rest must come through unchanged.
    Header h = FromHandle(header_);
    h.generating_software.assign(kSoftware);
    h.generating_software.resize(32, '\0');
    return h;
  }

 private:
  morlix_header_struct header_;
  morlix_vlr_struct vlrs_[2];
  Bytes payload_, in_header_, after_header_;
};

// |minor| is the digit after "LAS 1.", and |extra| the number of bytes added to each record.
struct Case {
  int minor;
  int format;
  int extra;
};

// GoogleTest finds this by its name and prints the parameter with it when a test fails.
void PrintTo(const Case& c, std::ostream* out) {
  *out << "LAS 1." << c.minor << " point format " << c.format << " with " << c.extra << " extra bytes";
}

// Formats 0-5 as LAS 1.2 (and 1.3 for one), 6-10 as LAS 1.4, each with and
// without extra bytes; one legacy format also as LAS 1.4.
std::vector<Case> AllFormats() {
  // Eleven formats with 0 and 3 extra bytes make 22 cases, and the legacy format in LAS 1.4 is the
  // 23rd.
  std::vector<Case> cases;
  for (int format = 0; format <= 10; format++) {
    for (int extra : {0, 3}) cases.push_back({format >= 6 ? 4 : format == 4 ? 3 : 2, format, extra});
  }
  cases.push_back({4, 3, 5});
  return cases;
}

// Writes |count| generated points after the rich header through |open|.
using Points = std::vector<Point>;

// The position in the result is the index MakePoint gets, so points[i] can be made again from i.
Points MakePoints(const Case& c, uint32_t count) {
  Points points;
  points.reserve(count);
  for (uint32_t i = 0; i < count; i++) points.push_back(MakePoint(c.format, c.extra, i));
  return points;
}

template <typename Open>
void WritePoints(const Case& c, const Points& points, Open open) {
  // Only |open| differs between a file, a stream and a stream without header; the rest of the
  // order is fixed: header, opening, points, closing. The count goes into the header beforehand,
  // because without an inventory the closing does not correct it.
  const uint32_t count = static_cast<uint32_t>(points.size());
  Handle writer;
  RichHeader header(c.minor, c.format, c.extra, count);
  ASSERT_EQ(morlix_set_header(writer.get(), &header.get()), 0) << writer.Error();
  ASSERT_EQ(open(writer), 0) << writer.Error();
  for (uint32_t i = 0; i < count; i++) {
    ASSERT_TRUE(SetPoint(writer, points[i])) << writer.Error();
    ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
}

void WritePointsToFile(const Case& c, const Points& points, const std::string& path) {
  WritePoints(c, points, [&](const Handle& h) { return morlix_open_writer(h.get(), path.c_str(), 0); });
}

// The written bytes, read by the test's own parser.
void ExpectFileBytes(const Case& c, const Points& points, const Bytes& file) {
  // The rich header is built again from the same arguments, so nothing has to be handed over from
  // the writing side.
  const uint32_t count = static_cast<uint32_t>(points.size());
  RichHeader header(c.minor, c.format, c.extra, count);
  const Header parsed = ParseHeader(file);
  EXPECT_EQ(Difference(header.Expected(), parsed), "");
  const size_t record_length = BaseSize(c.format) + c.extra;
  // Nothing may follow the points or lie between them: seven points of format 1 in LAS 1.2 without
  // extra bytes give 354 + 7 * 28 = 550. It is an ASSERT because the loop below reads all these
  // bytes.
  ASSERT_EQ(file.size(), parsed.offset_to_point_data + count * record_length);
  for (uint32_t i = 0; i < count; i++) {
    const Point on_disk = ParsePoint(file.data() + parsed.offset_to_point_data + i * record_length, c.format,
                                     static_cast<int>(record_length));
    const std::string difference = Difference(points[i], on_disk);
    // Stops at the first wrong point; one shift in the file would otherwise report all 200000.
    ASSERT_EQ(difference, "") << "point " << i << " on disk";
  }
}

// Reading through |open| gives the rich header and every generated point,
// and nothing after them.
template <typename Open>
void ExpectReadBack(const Case& c, const Points& points, Open open) {
  const uint32_t count = static_cast<uint32_t>(points.size());
  Handle reader;
  // Starts as true, so the 0 expected below must have been set by the opening.
  morlix_BOOL compressed = 1;
  ASSERT_EQ(open(reader, &compressed), 0) << reader.Error();
  EXPECT_EQ(compressed, 0);
  RichHeader header(c.minor, c.format, c.extra, count);
  EXPECT_EQ(Difference(header.Expected(), FromHandle(*reader.Header())), "");
  for (uint32_t i = 0; i < count; i++) {
    ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
    const std::string difference = Difference(points[i], Capture(*reader.Point()));
    ASSERT_EQ(difference, "") << "point " << i;
  }
  EXPECT_EQ(reader.Count(), count);
  // One read too many fails and names both numbers. For a file without points it is "reading point
  // 0 of 0 total points". The reader can still be closed properly afterwards.
  EXPECT_EQ(morlix_read_point(reader.get()), 1);
  EXPECT_EQ(reader.Error(),
            "reading point " + std::to_string(count) + " of " + std::to_string(count) + " total points");
  EXPECT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();
}

void ExpectReadBackFromFile(const Case& c, const Points& points, const std::string& path) {
  ExpectReadBack(c, points, [&](const Handle& h, morlix_BOOL* compressed) {
    return morlix_open_reader(h.get(), path.c_str(), compressed);
  });
}

// An output stream that cannot seek: every seek fails, bytes are collected.
class UnseekableBuffer : public std::streambuf {
 public:
  // Has no put area, so each byte written arrives at once in one of the two functions below and
  // nothing is left to flush.
  Bytes bytes;

 protected:
  int_type overflow(int_type c) override {
    // End of file is not a byte to store; the answer only says that nothing went wrong.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    bytes.push_back(static_cast<unsigned char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes.insert(bytes.end(), s, s + n);
    return n;
  }
  // -1 is how a stream buffer says that it cannot seek, and it is what the writer gets when it
  // asks for a position.
  pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
  pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

// The whole file in one read (the files of many points are large).
Bytes Slurp(const std::string& path) {
  // Opened at the end, so that the position is the size. A file that could not be opened gives -1,
  // which is taken as 0 and leads to an empty result.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

Bytes StreamBytes(const std::ostringstream& stream) {
  // Kept in a variable, because each call of str() gives a new string and both iterators must come
  // from the same one.
  const std::string s = stream.str();
  return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Third-party files.

std::vector<std::string> RealFiles() { return morlix_test::ListFiles(morlix_test::SharedData("real/las"), ".las"); }

// Each file goes through four steps: reading it against the test's own parse, writing it again,
// reading the copy, and reading the original through a stream. The points collected in the first
// step are what the later ones are compared with.
TEST(RealLasFiles, ReadAsTheirBytesSayAndWriteBackUnchanged) {
  const std::vector<std::string> files = RealFiles();
  if (files.empty()) GTEST_SKIP() << "no shared data";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const Bytes bytes = morlix_test::ReadFile(path);
    const Header parsed = ParseHeader(bytes);
    // A file without points would pass all the checks on points without making any. The count is
    // the legacy one, which these files must therefore have.
    ASSERT_GT(parsed.count, 0u);

    Handle reader;
    morlix_BOOL compressed = 1;
    ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
    EXPECT_EQ(compressed, 0);
    EXPECT_EQ(reader.Warning(), "");
    ASSERT_EQ(Difference(parsed, FromHandle(*reader.Header())), "");
    std::vector<Point> points;
    for (uint32_t i = 0; i < parsed.count; i++) {
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
      points.push_back(Capture(*reader.Point()));
      // Records have equal length, so record i begins i lengths after the first.
      const unsigned char* record = bytes.data() + parsed.offset_to_point_data + i * parsed.record_length;
      ASSERT_EQ(Difference(ParsePoint(record, parsed.format, parsed.record_length), points.back()), "")
          << "point " << i;
    }
    // The count in the header is the whole file: no point may follow.
    EXPECT_EQ(morlix_read_point(reader.get()), 1);
    ASSERT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();

    const std::string copy = morlix_test::TempPath("real-copy.las");
    {
      Handle writer;
      // The reader is already closed, but its handle still has the header, which is needed again
      // further down; the handle has to stay in scope until then.
      ASSERT_EQ(morlix_set_header(writer.get(), reader.Header()), 0) << writer.Error();
      ASSERT_EQ(morlix_open_writer(writer.get(), copy.c_str(), 0), 0) << writer.Error();
      for (const Point& point : points) {
        ASSERT_TRUE(SetPoint(writer, point)) << writer.Error();
        ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
      }
      ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    }

    // The copy differs only in the generating software and, for point
    // formats 6 to 10, in the legacy counters, which such files keep at 0.
    Bytes expected = bytes;
    // The generating software takes 32 bytes at 58. They are cleared first, as the name is shorter
    // than the field.
    memset(expected.data() + 58, 0, 32);
    memcpy(expected.data() + 58, kSoftware, strlen(kSoftware));
    // The legacy count and the five counts by return, 6 * 4 bytes.
    if (parsed.format >= 6) memset(expected.data() + 107, 0, 24);
    // Compared inside EXPECT_TRUE, so that a failure does not print whole files.
    EXPECT_TRUE(morlix_test::ReadFile(copy) == expected);

    Handle again;
    ASSERT_EQ(morlix_open_reader(again.get(), copy.c_str(), &compressed), 0) << again.Error();
    Header expected_header = FromHandle(*reader.Header());
    // Taken from the patched bytes, so both expectations contain the same name with the same
    // padding.
    expected_header.generating_software = ParseHeader(expected).generating_software;
    if (parsed.format >= 6) {
      expected_header.count = 0;
      for (uint32_t& by_return : expected_header.by_return) by_return = 0;
    }
    EXPECT_EQ(Difference(expected_header, FromHandle(*again.Header())), "");
    for (size_t i = 0; i < points.size(); i++) {
      ASSERT_EQ(morlix_read_point(again.get()), 0) << again.Error();
      ASSERT_EQ(Difference(points[i], Capture(*again.Point())), "") << "point " << i;
    }
    EXPECT_EQ(morlix_close_reader(again.get()), 0);

    // A standard stream over the original delivers the same.
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // Declared after the stream and therefore destroyed before it; the reader uses the stream
    // until it is closed.
    Handle streamed;
    ASSERT_EQ(morlix_open_reader_stream(streamed.get(), in, &compressed), 0) << streamed.Error();
    EXPECT_EQ(Difference(parsed, FromHandle(*streamed.Header())), "");
    for (size_t i = 0; i < points.size(); i++) {
      ASSERT_EQ(morlix_read_point(streamed.get()), 0) << streamed.Error();
      ASSERT_EQ(Difference(points[i], Capture(*streamed.Point())), "") << "point " << i;
    }
    EXPECT_EQ(morlix_close_reader(streamed.get()), 0);
  }
}

// ---------------------------------------------------------------------------
// Round trips of generated points.

class PlainRoundTrip : public ::testing::TestWithParam<Case> {};

// The file is checked against the points first and then serves as the reference for the streams.
TEST_P(PlainRoundTrip, FewPointsThroughFilesAndStreams) {
  const Case c = GetParam();
  const Points points = MakePoints(c, 7);
  const std::string path = morlix_test::TempPath("few.las");
  WritePointsToFile(c, points, path);
  const Bytes file = morlix_test::ReadFile(path);
  ExpectFileBytes(c, points, file);
  ExpectReadBackFromFile(c, points, path);

  // A seekable stream and one that cannot seek receive the file's bytes.
  std::ostringstream seekable;
  // The last two arguments say whether to compress and whether to leave out the header.
  WritePoints(c, points, [&](const Handle& h) { return morlix_open_writer_stream(h.get(), seekable, 0, 0); });
  EXPECT_TRUE(StreamBytes(seekable) == file);
  UnseekableBuffer buffer;
  std::ostream unseekable(&buffer);
  // Even an output that cannot go back gets the same bytes, because the header is complete at the
  // opening and no inventory asks for it to be changed.
  WritePoints(c, points, [&](const Handle& h) { return morlix_open_writer_stream(h.get(), unseekable, 0, 0); });
  EXPECT_TRUE(buffer.bytes == file);

  // Without the header only the point block is written.
  std::ostringstream points_only;
  WritePoints(c, points, [&](const Handle& h) { return morlix_open_writer_stream(h.get(), points_only, 0, 1); });
  // The expected bytes are the file from its first point on.
  EXPECT_TRUE(StreamBytes(points_only) == Bytes(file.begin() + ParseHeader(file).offset_to_point_data, file.end()));

  // The reader holds on to the stream until it is closed.
  std::istringstream in(std::string(file.begin(), file.end()));
  ExpectReadBack(c, points, [&](const Handle& h, morlix_BOOL* compressed) {
    return morlix_open_reader_stream(h.get(), in, compressed);
  });
}

TEST_P(PlainRoundTrip, ManyPoints) {
  const Case c = GetParam();
  // Made once for the writing and both checks. For format 10 with 3 extra bytes the file has
  // 200000 * 70 = 14 million bytes of points, which is why Slurp reads it.
  const Points points = MakePoints(c, 200000);
  const std::string path = morlix_test::TempPath("many.las");
  WritePointsToFile(c, points, path);
  ExpectFileBytes(c, points, Slurp(path));
  ExpectReadBackFromFile(c, points, path);
}

// Test names may only have letters, digits and underscores and must differ, so version, format and
// extra bytes all go in, as in v12_format0_extra0.
INSTANTIATE_TEST_SUITE_P(EveryPointFormat, PlainRoundTrip, ::testing::ValuesIn(AllFormats()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "v1" + std::to_string(info.param.minor) + "_format" +
                                  std::to_string(info.param.format) + "_extra" + std::to_string(info.param.extra);
                         });

TEST(PlainRoundTripEdges, EmptyFileIsItsHeader) {
  const Case c{2, 1, 0};
  const std::string path = morlix_test::TempPath("empty.las");
  // With no points the file has to end where the header says that they begin, at 354 bytes.
  WritePointsToFile(c, {}, path);
  const Bytes file = morlix_test::ReadFile(path);
  ExpectFileBytes(c, {}, file);
  ExpectReadBackFromFile(c, {}, path);
}

// The header reader announces the records before the points and a little
// more: for a file of no points that runs past the end of the file, which a
// caller's stream that throws at its end must not turn into a failure.
TEST(PlainRoundTripEdges, EmptyFileWithRecordsOpensFromEveryStream) {
  Bytes file;
  {
    Handle writer;
    const unsigned char payload[4] = {1, 2, 3, 4};
    // Without a record there would be nothing between the header and the end of the file for the
    // reader to announce.
    ASSERT_EQ(morlix_add_vlr(writer.get(), "someone", 7, sizeof(payload), "a record", payload), 0) << writer.Error();
    std::ostringstream out;
    ASSERT_EQ(morlix_open_writer_stream(writer.get(), out, 0, 0), 0) << writer.Error();
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    file = StreamBytes(out);
  }
  // Includes the end of the file, so that a single read beyond it makes the stream throw.
  const std::ios_base::iostate any_failure = std::ios_base::badbit | std::ios_base::failbit | std::ios_base::eofbit;
  for (const std::ios_base::iostate exceptions : {std::ios_base::goodbit, any_failure}) {
    SCOPED_TRACE(exceptions ? "a stream that throws" : "a stream");
    std::istringstream in(std::string(file.begin(), file.end()));
    // Set while the stream is still in order; setting it on a stream that has already failed would
    // throw here.
    in.exceptions(exceptions);
    Handle reader;
    morlix_BOOL compressed = 1;
    ASSERT_EQ(morlix_open_reader_stream(reader.get(), in, &compressed), 0) << reader.Error();
    morlix_header_struct* header = nullptr;
    ASSERT_EQ(morlix_get_header_pointer(reader.get(), &header), 0);
    // The record is found although the file ends directly after it.
    EXPECT_EQ(header->number_of_variable_length_records, 1u);
    EXPECT_EQ(header->number_of_point_records, 0u);
    EXPECT_EQ(morlix_close_reader(reader.get()), 0) << reader.Error();
  }
}

// A LAS 1.4 point whose legacy and extended fields disagree is refused; the
// writer stays open and takes the next point. Compressed, the refusals come
// in the middle of the open chunk too.
TEST(PlainWritePoint, LegacyAndExtendedFieldsMustAgree) {
  // Hides the Case of the round trips within this test. A null |error| means that the point is
  // accepted.
  struct Case {
    int synthetic, keypoint, withheld, extended_flags, classification, extended_classification;
    const char* error;
  };
  // In the extended flags, 0x1 is synthetic, 0x2 keypoint, 0x4 withheld and 0x8 overlap. The
  // second row sets one flag on each side, but not the same one. Class 40 does not fit the legacy
  // field and goes with a legacy class of 0. Five of the ten rows are accepted, mixed with the
  // refused ones.
  const Case cases[] = {
      {1, 0, 0, 0x0, 0, 0, "legacy flags and extended flags are not identical"},
      {0, 1, 0, 0x4, 0, 0, "legacy flags and extended flags are not identical"},
      {0, 0, 0, 0x8, 0, 0, nullptr},  // overlap has no legacy flag
      {1, 1, 1, 0x7, 0, 0, nullptr},
      {0, 0, 0, 0x0, 5, 6, "legacy classification 5 and extended classification 6 are not consistent"},
      {0, 0, 0, 0x0, 0, 40, nullptr},
      {1, 0, 0, 0x0, 0, 0, "legacy flags and extended flags are not identical"},
      {0, 0, 0, 0x0, 7, 7, nullptr},
      {0, 0, 0, 0x0, 3, 4, "legacy classification 3 and extended classification 4 are not consistent"},
      {0, 0, 0, 0x0, 0, 0, nullptr},
  };
  for (const morlix_BOOL compress : {0, 1}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    const std::string path = morlix_test::TempPath(compress ? "consistency.mrx" : "consistency.las");
    Handle writer;
    morlix_header_struct* h = writer.Header();
    h->version_minor = 4;
    h->header_size = h->offset_to_point_data = 375;
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 6, 30), 0);
    // The point is not looked at while there is no writer, so the message is about the writer.
    EXPECT_EQ(morlix_write_point(writer.get()), 1);  // no writer yet
    EXPECT_EQ(writer.Error(), "writing point before writer was opened");
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), compress), 0) << writer.Error();
    // Taken once and used for all rows: the handle keeps its point record in the same place while
    // the writer is open.
    morlix_point_struct* p = writer.Point();
    int written = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.error ? c.error : "accepted");
      *p = morlix_point_struct{};
      p->extended_point_type = 1;
      p->synthetic_flag = static_cast<uint8_t>(c.synthetic);
      p->keypoint_flag = static_cast<uint8_t>(c.keypoint);
      p->withheld_flag = static_cast<uint8_t>(c.withheld);
      p->extended_classification_flags = static_cast<uint8_t>(c.extended_flags);
      p->classification = static_cast<uint8_t>(c.classification);
      p->extended_classification = static_cast<uint8_t>(c.extended_classification);
      // Numbers the accepted points, so a refused point that got into the file, or an accepted one
      // that was lost, breaks the sequence.
      p->X = written;
      if (c.error) {
        EXPECT_EQ(morlix_write_point(writer.get()), 1);
        EXPECT_EQ(writer.Error(), c.error);
      } else {
        EXPECT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
        // The header was opened with a count of 0, and the reader below goes by the count. It is
        // called only after an accepted write, so that refused points are not counted.
        EXPECT_EQ(morlix_update_inventory(writer.get()), 0);  // the header counts the points
        written++;
      }
    }
    int64_t count = -1;
    ASSERT_EQ(morlix_get_point_count(writer.get(), &count), 0);
    // The refused points do not count: 5 of the 10 remain.
    EXPECT_EQ(count, written);
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    if (!compress) {
      const Bytes file = morlix_test::ReadFile(path);
      // Five records of 30 bytes after the header make 525. The same condition is tested again
      // below because the bytes are only looked at if they are there.
      EXPECT_EQ(file.size(), 375u + 30 * written);
      if (file.size() == 375u + 30 * written) {
        for (int i = 0; i < written; i++) EXPECT_EQ(Get<int32_t>(file.data(), 375 + 30 * i), i);
        // The class is byte 16 of a format 6 record; the third accepted point is the one with
        // class 40.
        EXPECT_EQ(file[375 + 30 * 2 + 16], 40);
      }
    }
    // The accepted points, in order; class 40 is stored as the extended class.
    Handle reader;
    morlix_BOOL compressed = 0;
    ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
    EXPECT_EQ(compressed, compress);
    for (int i = 0; i < written; i++) {
      ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
      EXPECT_EQ(reader.Point()->X, i);
      // The accepted points 2 and 3 have the classes 40 and 7; the others have 0.
      EXPECT_EQ(reader.Point()->extended_classification, i == 2 ? 40 : i == 3 ? 7 : 0);
    }
    EXPECT_EQ(morlix_read_point(reader.get()), 1);
  }
}

// ---------------------------------------------------------------------------
// Seeking.

class PlainSeek : public ::testing::TestWithParam<Case> {};

// After seeking to |index| the next read delivers that point and the count
// follows.
void ExpectSeekDelivers(const Handle& reader, const Case& c, int64_t index) {
  // The count must follow twice: to |index| with the seek and one further with the read. The
  // expected point is made from the index, so no list of points is needed.
  ASSERT_EQ(morlix_seek_point(reader.get(), index), 0) << reader.Error();
  EXPECT_EQ(reader.Count(), index);
  ASSERT_EQ(morlix_read_point(reader.get()), 0) << reader.Error();
  ASSERT_EQ(Difference(MakePoint(c.format, c.extra, static_cast<uint64_t>(index)), Capture(*reader.Point())), "")
      << "after seeking to " << index;
  EXPECT_EQ(reader.Count(), index + 1);
}

void ExpectSeeking(const Handle& reader, const Case& c, uint32_t count) {
  // A fixed seed, so a failure comes back in the next run. The distribution includes both ends.
  std::mt19937 random(42);
  std::uniform_int_distribution<int64_t> any(0, count - 1);
  for (int i = 0; i < 300; i++) ExpectSeekDelivers(reader, c, any(random));
  // Short steps, to reach places close to the one just read.
  for (int64_t index = 0; index < 50; index += 7) ExpectSeekDelivers(reader, c, index);                  // forward
  // For 3000 points this goes from 2999 down to 2945. The subtraction is done without a sign, so
  // |count| has to be at least 60.
  for (int64_t index = count - 1; index > count - 60; index -= 9) ExpectSeekDelivers(reader, c, index);  // back
  ExpectSeekDelivers(reader, c, count - 1);
  ExpectSeekDelivers(reader, c, 0);
  // Seeking to where the reader stands, then on in order.
  ExpectSeekDelivers(reader, c, 1);
  // Reading 1 left the reader at 2, so this read needs no seek. It then stands at 3, which the
  // messages below name.
  ASSERT_EQ(morlix_read_point(reader.get()), 0);
  EXPECT_EQ(Difference(MakePoint(c.format, c.extra, 2), Capture(*reader.Point())), "");

  // Past the last point, or below 0, the seek fails and the reader stays.
  for (int64_t index : {static_cast<int64_t>(count), static_cast<int64_t>(count) + 5, int64_t{-1}}) {
    // The count itself is already too far, since the last point has the index count - 1.
    EXPECT_EQ(morlix_seek_point(reader.get(), index), 1);
    EXPECT_EQ(reader.Error(), "seeking from index 3 to index " + std::to_string(index) + " for file with " +
                                  std::to_string(count) + " points");
  }
  // Point 3 comes next, so none of the three failed seeks moved the reader.
  ASSERT_EQ(morlix_read_point(reader.get()), 0);
  EXPECT_EQ(Difference(MakePoint(c.format, c.extra, 3), Capture(*reader.Point())), "");

  // A reader that ran past the end seeks back.
  ExpectSeekDelivers(reader, c, count - 1);
  // This read fails at the end, and the seek after it has to bring the reader back into use.
  EXPECT_EQ(morlix_read_point(reader.get()), 1);
  ExpectSeekDelivers(reader, c, 10);
}

TEST_P(PlainSeek, AnyIndexDeliversItsPoint) {
  const Case c = GetParam();
  // Enough for distant jumps, and well above the 60 that ExpectSeeking needs.
  const uint32_t count = 3000;
  const std::string path = morlix_test::TempPath("seek.las");
  WritePointsToFile(c, MakePoints(c, count), path);
  {
    Handle reader;
    morlix_BOOL compressed;
    ASSERT_EQ(morlix_open_reader(reader.get(), path.c_str(), &compressed), 0) << reader.Error();
    ExpectSeeking(reader, c, count);
  }
  const Bytes file = morlix_test::ReadFile(path);
  std::istringstream in(std::string(file.begin(), file.end()));
  Handle reader;
  morlix_BOOL compressed;
  ASSERT_EQ(morlix_open_reader_stream(reader.get(), in, &compressed), 0) << reader.Error();
  // The whole sequence again on a stream, where the reader has to move a position that belongs to
  // the caller.
  ExpectSeeking(reader, c, count);
  EXPECT_EQ(morlix_close_reader(reader.get()), 0);
}

TEST(PlainSeekEdges, ReadingAndSeekingNeedAReader) {
  Handle handle;
  // The two calls have messages of their own, both for a handle that has never opened anything.
  EXPECT_EQ(morlix_read_point(handle.get()), 1);
  EXPECT_EQ(handle.Error(), "reading point before reader was opened");
  EXPECT_EQ(morlix_seek_point(handle.get(), 0), 1);
  EXPECT_EQ(handle.Error(), "seeking before reader was opened");
  const std::string path = morlix_test::TempPath("writer-open.las");
  ASSERT_EQ(morlix_open_writer(handle.get(), path.c_str(), 0), 0) << handle.Error();
  // An open writer does not count as a reader, and the refused calls leave it open: it is closed
  // normally at the end.
  EXPECT_EQ(morlix_read_point(handle.get()), 1);
  EXPECT_EQ(morlix_seek_point(handle.get(), 0), 1);
  EXPECT_EQ(morlix_close_writer(handle.get()), 0);
}

// The names leave out the version, so format and extra bytes together must stay different for each
// case.
INSTANTIATE_TEST_SUITE_P(SomeFormats, PlainSeek,
                         ::testing::Values(Case{2, 0, 0}, Case{2, 3, 4}, Case{3, 5, 0}, Case{4, 6, 0}, Case{4, 10, 7}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "format" + std::to_string(info.param.format) + "_extra" +
                                  std::to_string(info.param.extra);
                         });

// ---------------------------------------------------------------------------
// The inventory.

struct InventoryCase {
  int minor;
  int format;
  // Whether morlix_update_inventory is called for the points; without it the header keeps what it
  // had at the opening.
  bool inventory;
};

void PrintTo(const InventoryCase& c, std::ostream* out) {
  *out << "LAS 1." << c.minor << " point format " << c.format << (c.inventory ? " with" : " without") << " inventory";
}

class Inventory : public ::testing::TestWithParam<InventoryCase> {};

// Points of known returns and bounds; the header declares none of it.
TEST_P(Inventory, ClosingRewritesCountsAndBounds) {
  // The test keeps its own counts and bounds while writing and then looks for them at their
  // offsets in the file.
  const InventoryCase c = GetParam();
  const bool extended = c.format >= 6;
  const std::string path = morlix_test::TempPath("inventory.las");
  const uint32_t count = 1000;
  // An extended return number has four bits, so 0 to 15 all have a place. Number 0 is counted here
  // but has no field in the header.
  uint32_t by_return[16] = {};
  int32_t min[3] = {}, max[3] = {};
  {
    Handle writer;
    morlix_header_struct* h = writer.Header();
    h->version_minor = static_cast<uint8_t>(c.minor);
    h->header_size = h->offset_to_point_data = static_cast<uint16_t>(StandardHeaderSize(c.minor));
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), static_cast<uint8_t>(c.format),
                                             static_cast<uint16_t>(BaseSize(c.format))),
              0);
    // Each axis has its own scale and offset, so mixed-up axes give wrong bounds.
    h->x_scale_factor = 0.01;
    h->y_scale_factor = 0.5;
    h->z_scale_factor = 0.001;
    h->x_offset = 1000;
    h->y_offset = -2000;
    h->z_offset = 0.25;
    ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 0), 0) << writer.Error();
    morlix_point_struct* p = writer.Point();
    for (uint32_t i = 0; i < count; i++) {
      const Point point = MakePoint(c.format, 0, i);
      *p = point.p;
      const int32_t xyz[3] = {p->X, p->Y, p->Z};
      for (int axis = 0; axis < 3; axis++) {
        // The first point sets both bounds. Starting from 0 would be wrong when all values lie on
        // one side of it.
        min[axis] = i == 0 ? xyz[axis] : std::min(min[axis], xyz[axis]);
        max[axis] = i == 0 ? xyz[axis] : std::max(max[axis], xyz[axis]);
      }
      by_return[extended ? p->extended_return_number : p->return_number]++;
      if (c.inventory) {
        // Looks at the point in the handle's record, so it can be called before the write as long
        // as the record is not changed in between.
        ASSERT_EQ(morlix_update_inventory(writer.get()), 0);
      }
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  }

  const Bytes file = morlix_test::ReadFile(path);
  const Header on_disk = ParseHeader(file);
  ASSERT_EQ(file.size(), on_disk.offset_to_point_data + count * static_cast<size_t>(BaseSize(c.format)));
  // Nothing was counted, so the header still has the zeros it was opened with. The six last
  // numbers are the bounds.
  if (!c.inventory) {
    EXPECT_EQ(on_disk.count, 0u);
    EXPECT_EQ(on_disk.extended_count, 0u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(on_disk.numbers[6 + i], 0.0);
    return;
  }
  // Offset 107 and the five counts after it: legacy formats only.
  EXPECT_EQ(Get<uint32_t>(file.data(), 107), extended ? 0u : count);
  for (int i = 0; i < 5; i++) {
    // The header begins with return 1, hence i + 1. Returns 6 and 7 have no legacy field and
    // appear only in the total.
    EXPECT_EQ(Get<uint32_t>(file.data(), 111 + 4 * i), extended ? 0u : by_return[i + 1]) << "return " << i + 1;
  }
  // Offset 179: max x, min x, max y, min y, max z, min z as real coordinates.
  const double scale[3] = {0.01, 0.5, 0.001};
  const double offset[3] = {1000, -2000, 0.25};
  for (int axis = 0; axis < 3; axis++) {
    // Each axis takes 16 bytes, the maximum and then the minimum: 179 and 187 for x, 195 and 203
    // for y. With scale 0.01 and offset 1000, an X of 250 is 1002.5. A few units in the last place
    // are allowed for the order of the arithmetic.
    EXPECT_DOUBLE_EQ(Get<double>(file.data(), 179 + 16 * axis), max[axis] * scale[axis] + offset[axis]);
    EXPECT_DOUBLE_EQ(Get<double>(file.data(), 187 + 16 * axis), min[axis] * scale[axis] + offset[axis]);
  }
  // Offset 247 and the fifteen counts after it: LAS 1.4 only.
  if (c.minor >= 4) {
    // Holds for legacy formats in LAS 1.4 too, which have both sets of counts.
    EXPECT_EQ(Get<uint64_t>(file.data(), 247), count);
    for (int i = 0; i < 15; i++) {
      EXPECT_EQ(Get<uint64_t>(file.data(), 255 + 8 * i), by_return[i + 1]) << "return " << i + 1;
    }
  }
  // The points themselves are untouched.
  for (uint32_t i = 0; i < count; i++) {
    // The header is rewritten after the points, so a write to the wrong place could have damaged
    // them.
    const Point on_disk_point =
        ParsePoint(file.data() + on_disk.offset_to_point_data + i * BaseSize(c.format), c.format, BaseSize(c.format));
    ASSERT_EQ(Difference(MakePoint(c.format, 0, i), on_disk_point), "") << "point " << i;
  }
}

// A case without inventory gets a suffix, so it stays apart from one that keeps it.
INSTANTIATE_TEST_SUITE_P(Versions, Inventory,
                         ::testing::Values(InventoryCase{2, 1, true}, InventoryCase{2, 3, false},
                                           InventoryCase{4, 1, true}, InventoryCase{4, 6, true},
                                           InventoryCase{4, 8, false}),
                         [](const ::testing::TestParamInfo<InventoryCase>& info) {
                           return "v1" + std::to_string(info.param.minor) + "_format" +
                                  std::to_string(info.param.format) + (info.param.inventory ? "" : "_without");
                         });

// The inventory reaches a seekable stream as it reaches a file; a stream
// that cannot go back keeps the header written at opening, and nothing is
// appended after the points.
TEST(InventoryStreams, SeekableStreamsAreUpdatedOthersKeepTheirHeader) {
  const Case c{2, 1, 2};
  const Points points = MakePoints(c, 50);
  std::string warning;
  // Writes the same points to whatever |open| opens. An ASSERT in here leaves only the lambda, not
  // the test.
  auto write = [&](auto open) {
    Handle writer;
    // Uses the handle's own header, which declares no points, so a count in the file can only come
    // from the inventory. Format 1 has 28 bytes and 2 extra ones make 30.
    ASSERT_EQ(morlix_set_point_type_and_size(writer.get(), 1, 30), 0);
    ASSERT_EQ(open(writer), 0) << writer.Error();
    for (const Point& point : points) {
      ASSERT_TRUE(SetPoint(writer, point));
      ASSERT_EQ(morlix_update_inventory(writer.get()), 0);
      ASSERT_EQ(morlix_write_point(writer.get()), 0) << writer.Error();
    }
    ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
    // Read after the closing, which is where the header would be updated, and kept outside because
    // the handle ends with the lambda.
    warning = writer.Warning();
  };
  const std::string path = morlix_test::TempPath("inventory-file.las");
  write([&](const Handle& h) { return morlix_open_writer(h.get(), path.c_str(), 0); });
  const Bytes file = morlix_test::ReadFile(path);
  // Makes sure that the reference really was updated; otherwise the comparisons below would prove
  // nothing.
  ASSERT_EQ(Get<uint32_t>(file.data(), 107), 50u);

  std::ostringstream seekable;
  write([&](const Handle& h) { return morlix_open_writer_stream(h.get(), seekable, 0, 0); });
  EXPECT_TRUE(StreamBytes(seekable) == file);

  UnseekableBuffer buffer;
  std::ostream unseekable(&buffer);
  write([&](const Handle& h) { return morlix_open_writer_stream(h.get(), unseekable, 0, 0); });
  Bytes as_opened = file;
  // The two fills below reach up to byte 227.
  ASSERT_GT(as_opened.size(), 227u);
  std::fill(as_opened.begin() + 107, as_opened.begin() + 131, 0);  // counts
  std::fill(as_opened.begin() + 179, as_opened.begin() + 227, 0);  // bounds
  // The whole output is compared, so an updated header appended after the points would show as
  // well.
  EXPECT_TRUE(buffer.bytes == as_opened);
  // Belongs to the last of the three writers. It is a warning only: the closing succeeded.
  EXPECT_EQ(warning, "cannot update counts and bounds in the header of an output stream that cannot seek");
}

TEST(InventoryReturns, ThreePointsOfReturnsOneOneTwo) {
  const std::string path = morlix_test::TempPath("returns.las");
  Handle writer;
  ASSERT_EQ(morlix_open_writer(writer.get(), path.c_str(), 0), 0) << writer.Error();
  // Goes through the handle's record directly and changes only the return number, so all three
  // points lie at the same place.
  for (int r : {1, 1, 2}) {
    writer.Point()->return_number = static_cast<uint8_t>(r);
    ASSERT_EQ(morlix_update_inventory(writer.get()), 0);
    ASSERT_EQ(morlix_write_point(writer.get()), 0);
  }
  ASSERT_EQ(morlix_close_writer(writer.get()), 0) << writer.Error();
  const Header h = ParseHeader(morlix_test::ReadFile(path));
  EXPECT_EQ(h.count, 3u);
  // Two first returns and one second return.
  const uint32_t expected[5] = {2, 1, 0, 0, 0};
  for (int i = 0; i < 5; i++) EXPECT_EQ(h.by_return[i], expected[i]);
}

}  // namespace
