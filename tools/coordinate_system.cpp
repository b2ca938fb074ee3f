/*
 * Finds the coordinate system among a file's projection records and reduces it to a code, a name
 * and, for WKT, the stored text. ReadCoordinateSystem tries the WKT record first; when Payload
 * yields none, it fetches the GeoTIFF key directory, which ParseKeys splits into entries and
 * FromKeys resolves with the help of the ASCII parameters. Payload does the reading, and the other
 * helpers work on bytes already in memory. No error is reported: a record that cannot be read
 * counts as absent, and an empty source field tells the caller that nothing was found.
 */
#include "coordinate_system.h"

#include <cstdint>
#include <vector>

namespace morlix_cli {
namespace {

constexpr uint16_t kGeoKeyDirectory = 34735;
// Used in two roles: as the record id given to Payload, and as the location in a key entry whose
// text lies in that record.
constexpr uint16_t kGeoAsciiParams = 34737;
constexpr uint16_t kOgcWkt = 2112;
constexpr uint16_t kGeographicTypeKey = 2048;
constexpr uint16_t kGeogCitationKey = 2049;
constexpr uint16_t kCitationKey = 1026;
constexpr uint16_t kProjectedTypeKey = 3072;
constexpr uint16_t kProjectedCitationKey = 3073;
constexpr uint16_t kVerticalTypeKey = 4096;
constexpr uint16_t kUserDefined = 32767;
constexpr uint64_t kMaxPayload = 1u << 20;  // more is no coordinate system

// The payload of the first record |id| of the projection records.
bool Payload(ByteSource* source, const FileLayout& layout, uint16_t id, std::string* bytes) {
  for (const std::vector<RawRecord>* records : {&layout.vlrs, &layout.evlrs}) {
    // A record's offset is that of its header, so the payload starts 54 bytes later in a VLR and
    // 60 in an EVLR.
    const uint64_t header = records == &layout.vlrs ? 54 : 60;
    for (const RawRecord& r : *records) {
      if (r.record_id != id || r.user_id != "LASF_Projection" || r.length > kMaxPayload) continue;
      bytes->assign(static_cast<size_t>(r.length), '\0');
      return source->Read(r.offset + header, bytes->data(), bytes->size());
    }
  }
  return false;
}

uint16_t U16(const std::string& b, size_t at) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: AF 87 gives
  // 0x87AF, 34735. The caller makes sure that at + 1 is inside the string.
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

struct GeoKey {
  uint16_t id, location, count, value;
};

std::vector<GeoKey> ParseKeys(const std::string& directory) {
  std::vector<GeoKey> keys;
  if (directory.size() < 8) return keys;
  const size_t count = U16(directory, 6);
  // The declared count holds only as far as the bytes reach: 30 bytes declaring 5 keys give 2, as
  // a third would end at 32.
  for (size_t i = 0; i < count && 8 + 8 * (i + 1) <= directory.size(); ++i) {
    const size_t at = 8 + 8 * i;
    keys.push_back({U16(directory, at), U16(directory, at + 2), U16(directory, at + 4), U16(directory, at + 6)});
  }
  return keys;
}

// A citation from the ASCII parameters: up to its first '|'.
std::string Citation(const GeoKey& key, const std::string& ascii) {
  // The test of value against the size also keeps substr from throwing; a count that runs past the
  // end is clipped by substr itself.
  if (key.location != kGeoAsciiParams || key.value >= ascii.size()) return std::string();
  std::string text = ascii.substr(key.value, key.count);
  const size_t end = text.find_first_of("|");
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

void FromKeys(const std::vector<GeoKey>& keys, const std::string& ascii, CoordinateSystem* crs) {
  int projected = 0, geographic = 0;
  std::string projected_name, general_name, geographic_name;
  for (const GeoKey& key : keys) {
    const int direct = key.location == 0 && key.value != kUserDefined ? key.value : 0;
    if (key.id == kProjectedTypeKey) projected = direct;
    if (key.id == kGeographicTypeKey) geographic = direct;
    if (key.id == kVerticalTypeKey) crs->vertical_epsg = direct;
    if (key.id == kProjectedCitationKey) projected_name = Citation(key, ascii);
    if (key.id == kCitationKey) general_name = Citation(key, ascii);
    if (key.id == kGeogCitationKey) geographic_name = Citation(key, ascii);
  }
  crs->source = "GeoTIFF keys";
  crs->epsg = projected != 0 ? projected : geographic;
  crs->name = !projected_name.empty() ? projected_name : !general_name.empty() ? general_name : geographic_name;
}

// The number of the last AUTHORITY["EPSG","N"] (WKT 1) or ID["EPSG",N]
// (WKT 2): the one of the whole system closes its text.
int WktEpsg(const std::string& wkt) {
  int epsg = 0;
  for (const char* key : {"AUTHORITY[\"EPSG\",", "ID[\"EPSG\","}) {
    const size_t at = wkt.rfind(key);
    if (at == std::string::npos) continue;
    size_t digit = at + std::string(key).size();
    while (digit < wkt.size() && (wkt[digit] == '"' || wkt[digit] == ' ')) ++digit;
    int value = 0;
    // The bound is tested before each digit, so value stays at or below 99999999 and cannot
    // overflow an int.
    while (digit < wkt.size() && wkt[digit] >= '0' && wkt[digit] <= '9' && value < 10000000) {
      value = value * 10 + (wkt[digit++] - '0');
    }
    if (value != 0) epsg = value;
    break;
  }
  return epsg;
}

// The name: the first quoted text of the WKT.
std::string WktName(const std::string& wkt) {
  const size_t open = wkt.find('"');
  if (open == std::string::npos) return std::string();
  const size_t close = wkt.find('"', open + 1);
  return close == std::string::npos ? std::string() : wkt.substr(open + 1, close - open - 1);
}

}  // namespace

CoordinateSystem ReadCoordinateSystem(ByteSource* source, const FileLayout& layout) {
  CoordinateSystem crs;
  std::string bytes;
  if (Payload(source, layout, kOgcWkt, &bytes)) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    crs.source = "WKT";
    crs.wkt = bytes;
    crs.epsg = WktEpsg(bytes);
    crs.name = WktName(bytes);
    return crs;
  }
  if (!Payload(source, layout, kGeoKeyDirectory, &bytes)) return crs;
  std::string ascii;
  // The result may be ignored: without ASCII parameters the codes still stand and the citations
  // come out empty.
  Payload(source, layout, kGeoAsciiParams, &ascii);
  FromKeys(ParseKeys(bytes), ascii, &crs);
  return crs;
}

}  // namespace morlix_cli
