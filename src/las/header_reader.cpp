#include "las/header_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formatted_text.h"
#include "las/header_memory.h"
#include "las/las_format.h"
#include "las/vlr_records.h"
#include "points/compressor_config.h"
#include "stream/bytestream_in.h"

namespace morlix {

namespace {

constexpr const char* kSupportContact = "support@morlix.org";
// Reading from a stream of unknown size, blocks and the VLR array grow in
// these steps instead of being sized by the header's counts up front.
constexpr U32 kBlockStep = 1u << 20;
constexpr U32 kVlrStep = 64;

// Reads fields one stream operation each; end of input stores the field's
// message and every later read is skipped.
class FieldReader {
 public:
  FieldReader(LAShandle* dll, ByteStreamIn* in) : dll_(dll), in_(in) {}

  template <typename T>
  bool value(T* field, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool bytes(void* data, U32 size, const char* format, ...) __attribute__((format(printf, 4, 5)));
  // Stores a message of the reader's own and stops further reads.
  void fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    failed(format, args);
    va_end(args);
  }
  // Stores a warning in place of any earlier one, as the VLR warnings
  // always did.
  void warn(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    vsnprintf(dll_->warning, sizeof(dll_->warning), format, args);
    va_end(args);
    warned_ = true;
  }
  // Adds a warning to those of this header after "; ": the handle holds
  // one warning text, and the header checks must not hide each other.
  void add_warning(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    const size_t size = sizeof(dll_->warning);
    size_t used = warned_ ? strlen(dll_->warning) : 0;
    if (used > 0) used += static_cast<size_t>(snprintf(dll_->warning + used, size - used, "; "));
    if (used >= size) return;  // no room left
    va_list args;
    va_start(args, format);
    vsnprintf(dll_->warning + used, size - used, format, args);
    va_end(args);
    warned_ = true;
  }
  bool ok() const { return ok_; }
  ByteStreamIn* stream() { return in_; }

 private:
  void failed(const char* format, va_list args) {
    vsnprintf(dll_->error, sizeof(dll_->error), format, args);
    ok_ = false;
  }

  LAShandle* dll_;
  ByteStreamIn* in_;
  bool ok_ = true;
  bool warned_ = false;
};

template <typename T>
bool FieldReader::value(T* field, const char* format, ...) {
  if (!ok_) return false;
  try {
    U8* p = reinterpret_cast<U8*>(field);
    if constexpr (sizeof(T) == 1) {
      *p = static_cast<U8>(in_->readByte());
    } else if constexpr (sizeof(T) == 2) {
      in_->read16LE(p);
    } else if constexpr (sizeof(T) == 4) {
      in_->read32LE(p);
    } else {
      static_assert(sizeof(T) == 8, "fields are 1, 2, 4 or 8 bytes");
      in_->read64LE(p);
    }
    return true;
  } catch (int) {
    va_list args;
    va_start(args, format);
    failed(format, args);
    va_end(args);
    return false;
  }
}

bool FieldReader::bytes(void* data, U32 size, const char* format, ...) {
  if (!ok_) return false;
  try {
    in_->readBytes(static_cast<U8*>(data), size);
    return true;
  } catch (int) {
    va_list args;
    va_start(args, format);
    failed(format, args);
    va_end(args);
    return false;
  }
}

// Bytes left in a seekable stream from its position; -1 when unknown.
I64 RemainingBytes(ByteStreamIn* in) {
  if (!in->canSeek()) return -1;
  const I64 here = in->position();
  if (!in->seekFromEnd(0)) return -1;
  const I64 end = in->position();
  in->seekTo(here);
  return end - here;
}

// Reads |size| bytes into a fresh buffer that replaces |*target|. A size
// beyond what the stream holds fails without allocating it.
bool ReadBlock(FieldReader& r, morlix_U8** target, U32 size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool ReadBlock(FieldReader& r, morlix_U8** target, U32 size, const char* format, ...) {
  // The message is formatted here with all its arguments: the VLR payload
  // message names both the length and the index.
  va_list args;
  va_start(args, format);
  const std::string message = FormattedText(256, format, args);
  va_end(args);
  delete[] *target;
  *target = nullptr;
  const I64 remaining = RemainingBytes(r.stream());
  if (remaining >= 0 && remaining < static_cast<I64>(size)) {
    r.fail("%s", message.c_str());  // the same message as running out of bytes
    return false;
  }
  if (remaining < 0 && size > kBlockStep) {
    // A stream of unknown size (a pipe) cannot vouch for |size|, which may
    // come from a damaged header and reach 4 GiB: the buffer grows only with
    // the bytes that actually arrive.
    std::vector<morlix_U8> bytes;
    for (U32 done = 0; done < size; done += kBlockStep) {
      const U32 n = std::min(size - done, kBlockStep);
      bytes.resize(static_cast<size_t>(done) + n);
      if (!r.bytes(bytes.data() + done, n, "%s", message.c_str())) return false;
    }
    *target = new morlix_U8[size];
    memcpy(*target, bytes.data(), size);
    return true;
  }
  *target = new morlix_U8[size];
  return r.bytes(*target, size, "%s", message.c_str());
}

void ReadStandardFields(FieldReader& r, morlix_header_struct& h) {
  r.value(&h.file_source_ID, "reading header.file_source_ID");
  r.value(&h.global_encoding, "reading header.global_encoding");
  r.value(&h.project_ID_GUID_data_1, "reading header.project_ID_GUID_data_1");
  r.value(&h.project_ID_GUID_data_2, "reading header.project_ID_GUID_data_2");
  r.value(&h.project_ID_GUID_data_3, "reading header.project_ID_GUID_data_3");
  r.bytes(h.project_ID_GUID_data_4, 8, "reading header.project_ID_GUID_data_4");
  r.value(&h.version_major, "reading header.version_major");
  r.value(&h.version_minor, "reading header.version_minor");
  r.bytes(h.system_identifier, 32, "reading header.system_identifier");
  r.bytes(h.generating_software, 32, "reading header.generating_software");
  r.value(&h.file_creation_day, "reading header.file_creation_day");
  r.value(&h.file_creation_year, "reading header.file_creation_year");
  r.value(&h.header_size, "reading header.header_size");
  r.value(&h.offset_to_point_data, "reading header.offset_to_point_data");
  r.value(&h.number_of_variable_length_records, "reading header.number_of_variable_length_records");
  r.value(&h.point_data_format, "reading header.point_data_format");
  r.value(&h.point_data_record_length, "reading header.point_data_record_length");
  r.value(&h.number_of_point_records, "reading header.number_of_point_records");
  for (int i = 0; i < 5; i++) {
    r.value(&h.number_of_points_by_return[i], "reading header.number_of_points_by_return %d", i);
  }
  r.value(&h.x_scale_factor, "reading header.x_scale_factor");
  r.value(&h.y_scale_factor, "reading header.y_scale_factor");
  r.value(&h.z_scale_factor, "reading header.z_scale_factor");
  r.value(&h.x_offset, "reading header.x_offset");
  r.value(&h.y_offset, "reading header.y_offset");
  r.value(&h.z_offset, "reading header.z_offset");
  r.value(&h.max_x, "reading header.max_x");
  r.value(&h.min_x, "reading header.min_x");
  r.value(&h.max_y, "reading header.max_y");
  r.value(&h.min_y, "reading header.min_y");
  r.value(&h.max_z, "reading header.max_z");
  r.value(&h.min_z, "reading header.min_z");
}

void ReadExtendedFields(FieldReader& r, morlix_header_struct& h) {
  r.value(&h.start_of_first_extended_variable_length_record,
          "reading header.start_of_first_extended_variable_length_record");
  r.value(&h.number_of_extended_variable_length_records, "reading header.number_of_extended_variable_length_records");
  r.value(&h.extended_number_of_point_records, "reading header.extended_number_of_point_records");
  for (int i = 0; i < 15; i++) {
    r.value(&h.extended_number_of_points_by_return[i], "reading header.extended_number_of_points_by_return[%d]", i);
  }
}

// Parses the compression VLR payload field by field and skips whatever a
// writer appended after the fields.
std::unique_ptr<Morlix> ReadCompressionPayload(LAShandle* dll, FieldReader& r, U16 length) {
  auto config = std::make_unique<Morlix>();
  const U32 fixed = config->payload_size();
  if (length < fixed) {
    Fail(dll, "compression VLR has only %u bytes but needs at least %u", length, fixed);
    return nullptr;
  }
  r.value(&config->compressor, "reading compressor %d", config->compressor);
  r.value(&config->coder, "reading coder %d", config->coder);
  r.value(&config->version_major, "reading version_major %d", config->version_major);
  r.value(&config->version_minor, "reading version_minor %d", config->version_minor);
  r.value(&config->version_revision, "reading version_revision %d", config->version_revision);
  r.value(&config->options, "reading options %u", config->options);
  r.value(&config->chunk_size, "reading chunk_size %u", config->chunk_size);
  r.value(&config->number_of_special_evlrs, "reading number_of_special_evlrs %d",
          static_cast<int>(config->number_of_special_evlrs));
  r.value(&config->offset_to_special_evlrs, "reading offset_to_special_evlrs %d",
          static_cast<int>(config->offset_to_special_evlrs));
  U16 num_items = 0;
  r.value(&num_items, "reading num_items %d", num_items);
  if (!r.ok()) return nullptr;
  const U32 needed = fixed + 6u * num_items;
  if (length < needed) {
    Fail(dll, "compression VLR has only %u bytes but its %u items need %u", length, num_items, needed);
    return nullptr;
  }
  std::vector<LASitem> items(num_items);
  for (U32 i = 0; i < num_items; i++) {
    U16 type = 0;
    r.value(&type, "reading type of item %u", i);
    items[i].type = static_cast<LASitem::Type>(type);
    r.value(&items[i].size, "reading size of item %u", i);
    r.value(&items[i].version, "reading version of item %u", i);
  }
  U8 skipped[64];
  for (U32 left = length - needed; left > 0 && r.ok();) {
    const U32 n = std::min<U32>(left, sizeof(skipped));
    r.bytes(skipped, n, "reading %u bytes after the items of the compression VLR", length - needed);
    left -= n;
  }
  if (!r.ok()) return nullptr;
  config->set_items(num_items, items.data());
  return config;
}

bool SameConfiguration(const Morlix& a, const Morlix& b) {
  if (a.compressor != b.compressor || a.coder != b.coder || a.version_major != b.version_major ||
      a.version_minor != b.version_minor || a.version_revision != b.version_revision || a.options != b.options ||
      a.chunk_size != b.chunk_size || a.number_of_special_evlrs != b.number_of_special_evlrs ||
      a.offset_to_special_evlrs != b.offset_to_special_evlrs || a.num_items != b.num_items) {
    return false;
  }
  for (U32 i = 0; i < a.num_items; i++) {
    const LASitem& x = a.items[i];
    const LASitem& y = b.items[i];
    if (x.type != y.type || x.size != y.size || x.version != y.version) return false;
  }
  return true;
}

// Takes |found| as the configuration of the points. A second compression
// VLR leaves no way to tell which one the points were coded with, unless it
// repeats the first.
bool AcceptCompressionVlr(LAShandle* dll, FieldReader& r, std::unique_ptr<Morlix>* config,
                          std::unique_ptr<Morlix> found) {
  if (*config) {
    if (!SameConfiguration(**config, *found)) {
      Fail(dll, "the file holds two compression VLRs that describe its points differently");
      return false;
    }
    r.add_warning("the file holds a second compression VLR, a copy of the first");
  }
  *config = std::move(found);
  return true;
}

// Doubles the VLR array (up to |bound| entries), zeroing the new entries.
bool GrowVlrs(morlix_header_struct* h, U32* capacity, U32 bound) {
  const U32 grown = static_cast<U32>(std::min<U64>(std::max<U64>(2ull * *capacity, 1), bound));
  if (grown <= *capacity) return false;
  void* vlrs = realloc(h->vlrs, static_cast<size_t>(grown) * sizeof(morlix_vlr_struct));
  if (vlrs == nullptr) return false;
  h->vlrs = static_cast<morlix_vlr_struct*>(vlrs);
  memset(h->vlrs + *capacity, 0, static_cast<size_t>(grown - *capacity) * sizeof(morlix_vlr_struct));
  *capacity = grown;
  return true;
}

// Reads the VLRs, taking out the compression VLR; updates |config|.
bool ReadVlrs(LAShandle* dll, FieldReader& r, std::unique_ptr<Morlix>* config, U32* vlrs_size) {
  morlix_header_struct& h = dll->header;
  ReleaseVlrs(&h);
  *vlrs_size = 0;
  if (h.number_of_variable_length_records == 0) return true;
  // Every VLR needs 54 bytes in front of the point block, which bounds how
  // many can be there whatever the count says.
  const U32 room = h.offset_to_point_data - h.header_size;
  U32 capacity = std::min<U32>(h.number_of_variable_length_records, room / kVlrHeaderSize);
  // The bytes the stream still holds bound it too (an offset_to_point_data
  // near 4 GiB would otherwise size the array by gigabytes); one entry more
  // takes the header whose reading runs out of bytes.
  const I64 in_stream = RemainingBytes(r.stream());
  if (in_stream >= 0) capacity = static_cast<U32>(std::min<I64>(capacity, in_stream / kVlrHeaderSize + 1));
  // A stream of unknown size bounds nothing (80 million records would fit
  // in front of a point block at 4 GiB): the array grows as records arrive.
  const U32 bound = capacity;
  if (in_stream < 0) capacity = std::min(capacity, kVlrStep);
  const U32 declared = h.number_of_variable_length_records;
  h.vlrs = static_cast<morlix_vlr_struct*>(calloc(std::max<U32>(capacity, 1), sizeof(morlix_vlr_struct)));
  if (h.vlrs == nullptr) {
    Fail(dll, "allocating %u VLRs", declared);
    return false;
  }
  for (U32 i = 0; i < h.number_of_variable_length_records;) {
    U32 remaining = h.offset_to_point_data - h.header_size - *vlrs_size;
    if (remaining < kVlrHeaderSize) {
      r.warn("only %d bytes until point block after reading %u of %u vlrs. skipping remaining vlrs ...", remaining, i,
             declared);
      h.number_of_variable_length_records = i;
      break;
    }
    if (i == capacity && !GrowVlrs(&h, &capacity, bound)) {
      Fail(dll, "allocating %u VLRs", declared);
      h.number_of_variable_length_records = i;
      return false;
    }
    morlix_vlr_struct& vlr = h.vlrs[i];
    r.value(&vlr.reserved, "reading header.vlrs[%u].reserved", i);
    r.bytes(vlr.user_id, 16, "reading header.vlrs[%u].user_id", i);
    r.value(&vlr.record_id, "reading header.vlrs[%u].record_id", i);
    r.value(&vlr.record_length_after_header, "reading header.vlrs[%u].record_length_after_header", i);
    r.bytes(vlr.description, 32, "reading header.vlrs[%u].description", i);
    vlr.data = nullptr;
    if (!r.ok()) {
      h.number_of_variable_length_records = i;
      return false;
    }
    *vlrs_size += kVlrHeaderSize;
    if (vlr.reserved != 0xAABB && vlr.reserved != 0) {
      r.warn("wrong header.vlrs[%d].reserved: %d != 0xAABB and %d != 0x0", i, vlr.reserved, vlr.reserved);
    }
    remaining = h.offset_to_point_data - h.header_size - *vlrs_size;
    if (remaining < vlr.record_length_after_header) {
      r.warn("only %d bytes until point block when trying to read %d bytes into header.vlrs[%d].data", remaining,
             vlr.record_length_after_header, i);
      vlr.record_length_after_header = static_cast<U16>(remaining);
    }
    const bool compression = is_vlr(vlr, kCompressionUserId, kCompressionRecordId);
    if (vlr.record_length_after_header > 0) {
      if (compression) {
        std::unique_ptr<Morlix> found = ReadCompressionPayload(dll, r, vlr.record_length_after_header);
        if (!found || !AcceptCompressionVlr(dll, r, config, std::move(found))) {
          h.number_of_variable_length_records = i;
          return false;
        }
      } else if (!ReadBlock(r, &vlr.data, vlr.record_length_after_header,
                            "reading %d bytes of data into header.vlrs[%u].data", vlr.record_length_after_header, i) ||
                 !r.ok()) {
        h.number_of_variable_length_records = i + 1;
        return false;
      }
    }
    *vlrs_size += vlr.record_length_after_header;
    if (compression) {
      // Callers see the header of a plain LAS file.
      const U32 size = kVlrHeaderSize + vlr.record_length_after_header;
      h.offset_to_point_data -= size;
      *vlrs_size -= size;
      h.number_of_variable_length_records--;
      continue;  // the next record is read into the same index
    }
    i++;
  }
  if (h.number_of_variable_length_records == 0) {
    free(h.vlrs);
    h.vlrs = nullptr;
  }
  return true;
}

constexpr U8 kLastPointFormat = 10;

bool HasExtendedFields(const morlix_header_struct& h) { return h.version_major == 1 && h.version_minor >= 4; }

// The stored integers survive a scale factor that gives no coordinates,
// and callers that copy points lose nothing.
void CheckScaleFactors(FieldReader& r, const morlix_header_struct& h) {
  const struct {
    char axis;
    F64 scale;
  } factors[] = {{'x', h.x_scale_factor}, {'y', h.y_scale_factor}, {'z', h.z_scale_factor}};
  for (const auto& factor : factors) {
    if (!std::isfinite(factor.scale) || factor.scale == 0) {
      r.add_warning("header.%c_scale_factor %g turns every stored %c into the same coordinate", factor.axis,
                    factor.scale, factor.axis);
    }
  }
}

// LAS 1.4 headers carry the count twice; the legacy field may be 0 (point
// formats 6 to 10 always have it 0), but any other value must agree.
void CheckPointCounts(FieldReader& r, const morlix_header_struct& h) {
  if (!HasExtendedFields(h)) return;
  const U32 legacy = h.number_of_point_records;
  if (legacy == 0 || legacy == h.extended_number_of_point_records) return;
  r.add_warning("number_of_point_records %u and extended_number_of_point_records %llu disagree: reading %lld points",
                legacy, static_cast<unsigned long long>(h.extended_number_of_point_records),
                static_cast<long long>(declared_point_count(h)));
}

// Nothing reads the EVLRs here, but whoever copies them needs to know when
// they cannot be where the header says.
void CheckEvlrPosition(FieldReader& r, const morlix_header_struct& h, U64 point_block, bool compressed) {
  const U32 count = h.number_of_extended_variable_length_records;
  if (!HasExtendedFields(h) || count == 0) return;
  const U64 start = h.start_of_first_extended_variable_length_record;
  U64 points_end = point_block;
  if (!compressed && h.point_data_record_length > 0) {
    // A compressed point block ends at its chunk table, which is not read yet.
    const U64 points = static_cast<U64>(declared_point_count(h));
    const U64 room = (UINT64_MAX - point_block) / h.point_data_record_length;
    points_end = points > room ? UINT64_MAX : point_block + points * h.point_data_record_length;
  }
  if (start < points_end) {
    r.add_warning("the %u EVLRs cannot start at byte %llu, in front of %s at byte %llu", count,
                  static_cast<unsigned long long>(start), compressed ? "the point block" : "the end of the points",
                  static_cast<unsigned long long>(points_end));
    return;
  }
  const I64 left = RemainingBytes(r.stream());
  if (left < 0) return;
  const U64 file_end = point_block + static_cast<U64>(left);
  if (start > file_end || file_end - start < kEvlrHeaderSize) {
    r.add_warning("the %u EVLRs cannot start at byte %llu, at or beyond the end of the file at byte %llu", count,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(file_end));
  }
}

std::unique_ptr<Morlix> PlainConfiguration(LAShandle* dll) {
  const morlix_header_struct& h = dll->header;
  auto config = std::make_unique<Morlix>();
  if (!config->setup(h.point_data_format, h.point_data_record_length, COMPRESSOR_NONE)) {
    Fail(dll, "invalid combination of point_data_format %d and point_data_record_length %d", h.point_data_format,
         h.point_data_record_length);
    return nullptr;
  }
  U32 items_size = 0;
  for (U32 i = 0; i < config->num_items; i++) items_size += config->items[i].size;
  if (items_size != h.point_data_record_length) {
    // Reading the items would run past each record.
    Fail(dll, "point_data_record_length %d is too small for point_data_format %d, which needs %u bytes",
         h.point_data_record_length, h.point_data_format, items_size);
    return nullptr;
  }
  return config;
}

}  // namespace

std::unique_ptr<Morlix> read_las_header(LAShandle* dll, ByteStreamIn* in, morlix_BOOL* is_compressed) {
  morlix_header_struct& h = dll->header;
  // The VLRs the handle holds from an earlier file are counted by the count
  // the new header is about to overwrite: release them first.
  ReleaseVlrs(&h);
  h.number_of_variable_length_records = 0;
  FieldReader r(dll, in);
  // The fixed fields, then (once they tell its size) the rest of the header
  // with the VLRs and the chunk table's position: two requests to a source
  // that fetches by range.
  in->willRead(kHeaderSize12);
  char signature[4];
  if (!r.bytes(signature, 4, "reading header.file_signature")) return nullptr;
  if (memcmp(signature, "LASF", 4) != 0) {
    Fail(dll, "wrong file_signature. not a LAS/MRX file.");
    return nullptr;
  }
  ReadStandardFields(r, h);
  if (!r.ok()) return nullptr;
  if (h.offset_to_point_data > kHeaderSize12) in->willRead(h.offset_to_point_data + 8 - kHeaderSize12);
  // Another major version may lay out its header in any way at all.
  if (h.version_major != 1) {
    Fail(dll, "LAS version %d.%d is not supported: this reader knows LAS 1.0 to 1.4", h.version_major, h.version_minor);
    return nullptr;
  }
  if (h.version_minor > 4) r.add_warning("LAS 1.%d is newer than LAS 1.4 and is read as LAS 1.4", h.version_minor);

  U32 user_data_size;
  if (h.version_major == 1 && h.version_minor >= 3) {
    if (h.header_size < kHeaderSize13) {
      Fail(dll, "for LAS 1.%d header_size should at least be 235 but it is only %d", h.version_minor, h.header_size);
      return nullptr;
    }
    if (!r.value(&h.start_of_waveform_data_packet_record, "reading header.start_of_waveform_data_packet_record")) {
      return nullptr;
    }
    user_data_size = h.header_size - kHeaderSize13;
  } else {
    if (h.header_size < kHeaderSize12) {
      Fail(dll, "header_size %d is smaller than the 227 bytes of a LAS 1.%d header", h.header_size, h.version_minor);
      return nullptr;
    }
    user_data_size = h.header_size - kHeaderSize12;
  }
  if (h.version_major == 1 && h.version_minor >= 4) {
    if (h.header_size < kHeaderSize14) {
      Fail(dll, "for LAS 1.%d header_size should at least be 375 but it is only %d", h.version_minor, h.header_size);
      return nullptr;
    }
    ReadExtendedFields(r, h);
    if (!r.ok()) return nullptr;
    user_data_size = h.header_size - kHeaderSize14;
  }
  if (h.offset_to_point_data < h.header_size) {
    Fail(dll, "offset_to_point_data %u is smaller than header_size %d", h.offset_to_point_data, h.header_size);
    return nullptr;
  }
  h.user_data_in_header_size = user_data_size;
  if (user_data_size > 0 &&
      !ReadBlock(r, &h.user_data_in_header, user_data_size, "reading %u bytes of data into header.user_data_in_header",
                 user_data_size)) {
    return nullptr;
  }

  const U32 point_block_in_file = h.offset_to_point_data;  // before the compression VLR is taken out
  std::unique_ptr<Morlix> config;
  U32 vlrs_size = 0;
  if (!ReadVlrs(dll, r, &config, &vlrs_size)) return nullptr;

  h.user_data_after_header_size = h.offset_to_point_data - vlrs_size - h.header_size;
  if (h.user_data_after_header_size != 0 &&
      !ReadBlock(r, &h.user_data_after_header, h.user_data_after_header_size,
                 "reading %u bytes of data into header.user_data_after_header", h.user_data_after_header_size)) {
    return nullptr;
  }

  if (h.point_data_format & 0xC0) {
    if (!config) {
      Fail(dll, "this file was compressed with an experimental version of Morlix. contact '%s' for assistance",
           kSupportContact);
      return nullptr;
    }
    h.point_data_format &= 0x7F;
  }
  if (config) {
    *is_compressed = 1;
    // The items come from the compression VLR, but callers and writers go
    // by the point format.
    if (h.point_data_format > kLastPointFormat) {
      Fail(dll, "point_data_format %d is not a LAS point format (0 to %d)", h.point_data_format, kLastPointFormat);
      return nullptr;
    }
    if (!config->check(h.point_data_record_length)) {
      Fail(dll, "%s upgrade to the latest release of Morlix or contact '%s' for assistance",
           config->get_error() ? config->get_error() : "",
           kSupportContact);
      return nullptr;
    }
  } else {
    *is_compressed = 0;
    config = PlainConfiguration(dll);
    if (!config) return nullptr;
  }
  CheckScaleFactors(r, h);
  CheckPointCounts(r, h);
  CheckEvlrPosition(r, h, point_block_in_file, *is_compressed != 0);
  return config;
}

morlix_I64 declared_point_count(const morlix_header_struct& h) {
  const U64 extended = h.extended_number_of_point_records;
  if (!HasExtendedFields(h) || extended == 0) return h.number_of_point_records;
  return extended > static_cast<U64>(INT64_MAX) ? INT64_MAX : static_cast<morlix_I64>(extended);
}

}  // namespace morlix
