#include "points/compressor_config.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "formatted_text.h"
#include "version.h"

namespace morlix {

namespace {

// What a point format is made of.
struct PointTypeLayout {
  // Record bytes without extra bytes. It must equal the sum of the items setup() lists for the
  // type, as for type 5: 20 + 8 + 6 + 29 = 63.
  U16 base_size;
  // False for types 6 to 10, whose 30-byte core already contains the time, so setup() adds no
  // separate time item.
  bool gps_time;
  bool rgb;
  bool nir;
  bool wave_packet;
  bool las14_core;
};

// Indexed directly by point type, so the range test in setup() has to change along with the number
// of rows.
constexpr PointTypeLayout kPointTypes[11] = {
    {20, false, false, false, false, false},  // 0
    {28, true, false, false, false, false},   // 1
    {26, false, true, false, false, false},   // 2
    {34, true, true, false, false, false},    // 3
    {57, true, false, false, true, false},    // 4
    {63, true, true, false, true, false},     // 5
    {30, false, false, false, false, true},   // 6
    {36, false, true, false, false, true},    // 7
    {38, false, true, true, false, true},     // 8
    {59, false, false, false, true, true},    // 9
    {67, false, true, true, true, true},      // 10
};

}  // namespace

Morlix::~Morlix() { delete[] items; }

bool Morlix::fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormattedText(1024, format, args);
  va_end(args);
  char full[1100];
  snprintf(full, sizeof(full), "%s (Morlix v%d.%dr%d)", message.c_str(), kVersionMajor, kVersionMinor,
           kVersionRevision);
  error_ = full;
  return false;
}

// Frees the old list before copying, so |new_items| must not point into it. The caller keeps
// ownership of its array.
void Morlix::set_items(U16 count, const LASitem* new_items) {
  delete[] items;
  items = nullptr;
  num_items = count;
  if (count == 0) return;
  items = new LASitem[count];
  for (U16 i = 0; i < count; i++) items[i] = new_items[i];
}

bool Morlix::setup(U8 point_type, U16 point_size, U16 requested_compressor) {
  if (requested_compressor > COMPRESSOR_LAYERED_CHUNKED) {
    return fail("compressor %d not supported", requested_compressor);
  }
  // Emptying the list before the type test means that an unknown type leaves no items, and
  // request_version() and set_chunk_size() then refuse to run.
  set_items(0, nullptr);
  if (point_type > 10) return fail("point type %d unknown", point_type);

  PointTypeLayout layout = kPointTypes[point_type];
  // Signed, so that a record shorter than its type shows as negative: type 1 with 24 bytes gives
  // -4, and the list is then built for 28 bytes with no extra bytes.
  I32 extra_bytes = static_cast<I32>(point_size) - layout.base_size;
  if (extra_bytes < 0) {
    fprintf(stderr, "WARNING: point size %d too small by %d bytes for point type %d. assuming point_size of %d\n",
            point_size, -extra_bytes, point_type, layout.base_size);
    extra_bytes = 0;
  }
  // Compatibility mode stores a LAS 1.4 point as its LAS 1.0-1.3 equivalent
  // and keeps the fields the older format lacks in 5 (or 7 with NIR) extra bytes.
  if ((options & 1u) && layout.las14_core) {
    // The older core has no time field, so the time becomes an item of its own. Type 6 with 30
    // bytes ends up as 20 + 8 + 5 = 33 bytes. From here on the altered layout selects the older
    // item types.
    layout.gps_time = true;
    layout.las14_core = false;
    extra_bytes += layout.nir ? 7 : 5;
    layout.nir = false;
  }

  // Five entries are enough: one core and at most one each of time, colour, wave packet and extra
  // bytes. The order of the items is their order in the record.
  LASitem list[5];
  U16 count = 0;
  list[count++] = layout.las14_core ? LASitem{LASitem::POINT14, 30, 0} : LASitem{LASitem::POINT10, 20, 0};
  if (layout.gps_time) list[count++] = LASitem{LASitem::GPSTIME11, 8, 0};
  if (layout.rgb) {
    if (!layout.las14_core) {
      list[count++] = LASitem{LASitem::RGB12, 6, 0};
    } else if (layout.nir) {
      list[count++] = LASitem{LASitem::RGBNIR14, 8, 0};
    } else {
      list[count++] = LASitem{LASitem::RGB14, 6, 0};
    }
  }
  if (layout.wave_packet) {
    list[count++] = LASitem{layout.las14_core ? LASitem::WAVEPACKET14 : LASitem::WAVEPACKET13, 29, 0};
  }
  if (extra_bytes > 0) {
    list[count++] = LASitem{layout.las14_core ? LASitem::BYTE14 : LASitem::BYTE, static_cast<U16>(extra_bytes), 0};
  }
  set_items(count, list);

  // Returns before the chunk size is looked at, since it matters only to the chunked compressors.
  if (requested_compressor == COMPRESSOR_NONE) {
    compressor = COMPRESSOR_NONE;
    return true;
  }
  // The core is always the first item and decides the family: POINT14 goes only with the layered
  // compressor, the older core never does.
  if (items[0].type == LASitem::POINT14) {
    if (requested_compressor != COMPRESSOR_LAYERED_CHUNKED) return false;
    compressor = COMPRESSOR_LAYERED_CHUNKED;
  } else {
    // A layered request is lowered to the pointwise chunked compressor here, so a caller may ask
    // for layered with any point type. In compatibility mode types 6 to 10 also take this branch.
    compressor = requested_compressor == COMPRESSOR_LAYERED_CHUNKED ? U16{COMPRESSOR_POINTWISE_CHUNKED}
                                                                    : requested_compressor;
    if (compressor == COMPRESSOR_POINTWISE) return true;
  }
  // Only a zero is replaced; a chunk size the caller stored earlier is kept.
  if (chunk_size == 0) chunk_size = CHUNK_SIZE_DEFAULT;
  return true;
}

// |version| reaches only the older items that have two coder versions. With type 4 and version 2,
// POINT10 and GPSTIME11 get 2 while WAVEPACKET13 gets 1.
bool Morlix::request_version(U16 version) {
  if (num_items == 0) return fail("call setup() before requesting version");
  if (compressor == COMPRESSOR_NONE) {
    if (version > 0) return fail("without compression version is always 0");
  } else {
    if (version < 1) return fail("with compression version is at least 1");
    if (version > 2) return fail("version larger than 2 not supported");
  }
  for (U16 i = 0; i < num_items; i++) {
    switch (items[i].type) {
      case LASitem::BYTE:
      case LASitem::POINT10:
      case LASitem::GPSTIME11:
      case LASitem::RGB12:
        items[i].version = version;
        break;
      case LASitem::WAVEPACKET13:
        // NewCompressedWriter() and NewCompressedReader() have no version 2 coder for this item.
        items[i].version = 1;
        break;
      case LASitem::POINT14:
      case LASitem::RGB14:
      case LASitem::RGBNIR14:
      case LASitem::WAVEPACKET14:
      case LASitem::BYTE14:
        // The layered items take version 3 whatever was asked, as the writer factory accepts only
        // 3 and 4 for them.
        items[i].version = 3;
        break;
      default:
        return fail("item type not supported");
    }
  }
  return true;
}

bool Morlix::set_chunk_size(U32 new_chunk_size) {
  if (num_items == 0) return fail("call setup() before setting chunk size");
  // The test relies on the compressor that setup() chose.
  if (compressor == COMPRESSOR_POINTWISE) return false;  // pointwise streams have no chunks
  chunk_size = new_chunk_size;
  return true;
}

bool Morlix::request_compatibility_mode(U16 mode) {
  // The bit changes which items setup() lists, so switching it with a list in place would leave
  // the two in disagreement.
  if (num_items != 0) return fail("request compatibility mode before calling setup()");
  if (mode > 1) return fail("compatibility mode larger than 1 not supported");
  if (mode) {
    options |= 1u;
  } else {
    options &= ~1u;
  }
  return true;
}

// Sizes are fixed except for BYTE and BYTE14, which need at least one byte. The accepted versions
// differ by item.
bool Morlix::check_item(const LASitem& item) {
  const U16 size = item.size;
  const U16 version = item.version;
  switch (item.type) {
    case LASitem::BYTE:
      if (size < 1) return fail("BYTE has size < 1");
      if (version > 2) return fail("BYTE has version > 2");
      return true;
    case LASitem::POINT10:
      if (size != 20) return fail("POINT10 has size != 20");
      if (version > 2) return fail("POINT10 has version > 2");
      return true;
    case LASitem::GPSTIME11:
      if (size != 8) return fail("GPSTIME11 has size != 8");
      if (version > 2) return fail("GPSTIME11 has version > 2");
      return true;
    case LASitem::RGB12:
      if (size != 6) return fail("RGB12 has size != 6");
      if (version > 2) return fail("RGB12 has version > 2");
      return true;
    case LASitem::WAVEPACKET13:
      if (size != 29) return fail("WAVEPACKET13 has size != 29");
      if (version > 1) return fail("WAVEPACKET13 has version > 1");
      return true;
    case LASitem::POINT14:
      if (size != 30) return fail("POINT14 has size != 30");
      // Version 1 does not exist for layered items; 2 is accepted because NewLayeredReader() can
      // read it.
      if (version != 0 && version != 2 && version != 3 && version != 4) {
        return fail("POINT14 has version != 0 and != 2 and != 3 and != 4");
      }
      return true;
    case LASitem::RGB14:
      if (size != 6) return fail("RGB14 has size != 6");
      if (version != 0 && version != 2 && version != 3 && version != 4) {
        return fail("RGB14 has version != 0 and != 2 and != 3 and != 4");
      }
      return true;
    case LASitem::RGBNIR14:
      if (size != 8) return fail("RGBNIR14 has size != 8");
      if (version != 0 && version != 2 && version != 3 && version != 4) {
        return fail("RGBNIR14 has version != 0 and != 2 and != 3 and != 4");
      }
      return true;
    case LASitem::WAVEPACKET14:
      if (size != 29) return fail("WAVEPACKET14 has size != 29");
      // Unlike the other layered items this one has no version 2, in line with NewLayeredReader().
      if (version != 0 && version != 3 && version != 4) {
        return fail("WAVEPACKET14 has version != 0 and != 3 and != 4");
      }
      return true;
    case LASitem::BYTE14:
      if (size < 1) return fail("BYTE14 has size < 1");
      if (version != 0 && version != 2 && version != 3 && version != 4) {
        return fail("BYTE14 has version != 0 and != 2 and != 3 and != 4");
      }
      return true;
  }
  // Reached when the type, which may come from a file, matches none of the known values.
  return fail("item unknown (%d,%d,%d)", static_cast<int>(item.type), size, version);
}

bool Morlix::check(U16 point_size) {
  if (compressor > COMPRESSOR_LAYERED_CHUNKED) return fail("compressor %d not supported", compressor);
  if (coder != CODER_ARITHMETIC) return fail("coder %d not supported", coder);
  if (num_items == 0) return fail("number of items cannot be zero");
  if (items == nullptr) return fail("items pointer cannot be NULL");
  U16 total = 0;
  for (U16 i = 0; i < num_items; i++) {
    if (!check_item(items[i])) return false;
    total = static_cast<U16>(total + items[i].size);
  }
  // For example, POINT10, GPSTIME11 and RGB12 add up to 34 bytes, so a record length of 36 fails
  // unless a BYTE item of 2 follows.
  if (point_size && point_size != total) {
    return fail("point has size of %d but items only add up to %d bytes", point_size, total);
  }
  return true;
}

}  // namespace morlix
