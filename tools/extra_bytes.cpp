/*
 * Reads the descriptors of the extra-bytes record and turns an attribute's bytes in a point into a
 * number. ReadExtraAttributes walks the record in steps of 192 bytes and lets Describe decode each
 * one, adding up the sizes to find where each attribute starts. Value later uses that start with
 * RawNumber, the scale and the offset. Callers check IsNumber before Value, since neither it nor
 * RawNumber tests the type or the bounds.
 */
#include "extra_bytes.h"

#include <cstring>

#include "cli_common.h"

namespace morlix_cli {
namespace {

constexpr size_t kDescriptorSize = 192;
constexpr uint16_t kExtraBytesRecordId = 4;
// Indexed by the type code, as is the table of names below. RawNumber reads it unchecked, so the
// type must not exceed 10.
constexpr size_t kTypeSizes[11] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
const char* const kTypeNames[11] = {"", "U8", "I8", "U16", "I16", "U32", "I32", "U64", "I64", "F32", "F64"};

uint64_t LittleEndian(const unsigned char* bytes, size_t size) {
  uint64_t value = 0;
  // Starts at the highest byte: 34 12 gives 0x12, then 0x1234.
  for (size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

double F64At(const unsigned char* bytes) {
  const uint64_t bits = LittleEndian(bytes, 8);
  double value = 0;
  std::memcpy(&value, &bits, 8);
  return value;
}

// The raw number of |size| bytes of |type| at |bytes|.
double RawNumber(uint8_t type, const unsigned char* bytes) {
  const uint64_t bits = LittleEndian(bytes, kTypeSizes[type]);
  switch (type) {
    // The detour through the unsigned type of the same width brings the sign back: type 2 with
    // byte FF gives -1, not 255.
    case 2: return static_cast<int8_t>(static_cast<uint8_t>(bits));
    case 4: return static_cast<int16_t>(static_cast<uint16_t>(bits));
    case 6: return static_cast<int32_t>(static_cast<uint32_t>(bits));
    case 8: return static_cast<double>(static_cast<int64_t>(bits));
    case 9: {
      const uint32_t narrow = static_cast<uint32_t>(bits);
      float value = 0;
      std::memcpy(&value, &narrow, 4);
      return value;
    }
    case 10: {
      double value = 0;
      std::memcpy(&value, &bits, 8);
      return value;
    }
    default: return static_cast<double>(bits);
  }
}

// The no-data value is stored in 8 bytes: U64 for unsigned types, I64 for
// signed ones, F64 for floats.
double NoData(uint8_t type, const unsigned char* bytes) {
  if (type >= 9) return F64At(bytes);
  // Among the integer types the even codes are signed, so they are read as I64 (8) and the odd
  // ones as U64 (7).
  return RawNumber(type % 2 == 0 ? 8 : 7, bytes);
}

ExtraAttribute Describe(const unsigned char* d, size_t start) {
  ExtraAttribute a;
  a.data_type = d[2];
  const uint8_t options = d[3];
  a.name = FixedText(reinterpret_cast<const char*>(d + 4), 32);
  a.description = FixedText(reinterpret_cast<const char*>(d + 160), 32);
  a.start = start;
  if (a.data_type == 0) {
    a.size = options;  // undocumented bytes: the options byte holds their count
  } else if (a.data_type <= 10) {
    a.size = kTypeSizes[a.data_type];
    // The options byte is a set of flags here: 24 is 8 + 16, a scale and an offset but no no-data
    // value. Members whose flag is clear keep their defaults, so Value can apply scale and offset
    // unconditionally.
    a.has_no_data = (options & 1) != 0;
    a.has_scale = (options & 8) != 0;
    a.has_offset = (options & 16) != 0;
    if (a.has_no_data) a.no_data = NoData(a.data_type, d + 40);
    if (a.has_scale) a.scale = F64At(d + 112);
    if (a.has_offset) a.offset = F64At(d + 136);
  } else {
    // Deprecated arrays of two or three numbers (types 11 to 30).
    const uint8_t base = static_cast<uint8_t>((a.data_type - 11) % 10 + 1);
    const size_t count = a.data_type <= 20 ? 2 : 3;
    a.size = a.data_type <= 30 ? kTypeSizes[base] * count : 0;
  }
  return a;
}

}  // namespace

std::string ExtraAttribute::TypeName() const {
  if (data_type >= 1 && data_type <= 10) return kTypeNames[data_type];
  if (data_type == 0) return std::to_string(size) + " bytes";
  return "type " + std::to_string(data_type) + " (" + std::to_string(size) + " bytes)";
}

double ExtraAttribute::Value(const unsigned char* extra) const {
  return RawNumber(data_type, extra + start) * scale + offset;
}

std::vector<ExtraAttribute> ReadExtraAttributes(const morlix_header_struct& header, size_t extra_bytes) {
  std::vector<ExtraAttribute> attributes;
  if (header.vlrs == nullptr) return attributes;
  for (morlix_U32 i = 0; i < header.number_of_variable_length_records; ++i) {
    const morlix_vlr_struct& vlr = header.vlrs[i];
    if (vlr.record_id != kExtraBytesRecordId || FixedText(vlr.user_id, 16) != "LASF_Spec" || vlr.data == nullptr) {
      continue;
    }
    size_t start = 0;
    for (size_t at = 0; at + kDescriptorSize <= vlr.record_length_after_header; at += kDescriptorSize) {
      ExtraAttribute attribute = Describe(vlr.data + at, start);
      // Attributes that are not numbers advance the start too, or those after them would be read
      // from the wrong place.
      start += attribute.size;
      // An attribute reaching past the point's extra bytes cannot be read.
      attribute.inside = start <= extra_bytes;
      attributes.push_back(attribute);
    }
    // The first matching record is the one used; later ones are ignored.
    break;
  }
  return attributes;
}

}  // namespace morlix_cli
