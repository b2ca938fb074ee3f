#include "las/header_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "las/las_format.h"
#include "points/compressor_config.h"
#include "stream/bytestream_out.h"
#include "version.h"

namespace morlix {

namespace {

// Writes fields one stream operation each; the first refused write stores
// its message and every later write is skipped.
class FieldWriter {
 public:
  FieldWriter(LAShandle* dll, ByteStreamOut* out) : dll_(dll), out_(out) {}

  // Format attribute positions count the implicit this pointer as 1, so here the format is
  // argument 3 and its values start at 4. A parameter added in front of the format means raising
  // both numbers.
  template <typename T>
  bool value(const T& field, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool bytes(const void* data, U32 size, const char* format, ...) __attribute__((format(printf, 4, 5)));
  bool ok() const { return ok_; }

 private:
  // Takes a va_list because value() and bytes() cannot pass on their own variadic arguments.
  // vsnprintf cuts a message that is longer than the error buffer and still terminates it.
  bool refused(const char* format, va_list args) {
    vsnprintf(dll_->error, sizeof(dll_->error), format, args);
    ok_ = false;
    return false;
  }

  LAShandle* dll_;
  ByteStreamOut* out_;
  // Goes from true to false once and is never set back, so a new FieldWriter on the same stream
  // knows nothing of an earlier failure.
  bool ok_ = true;
};

// Picks the stream call from sizeof(T), so the C++ type of the argument decides how many bytes
// land in the file. Callers must pass a variable of exactly the on-disk width: an expression such
// as a U8 combined with an int literal is promoted to int and would take 4 bytes, shifting every
// field behind it.
template <typename T>
bool FieldWriter::value(const T& field, const char* format, ...) {
  if (!ok_) return false;
  const U8* p = reinterpret_cast<const U8*>(&field);
  bool written;
  if constexpr (sizeof(T) == 1) {
    written = out_->writeByte(*p);
  } else if constexpr (sizeof(T) == 2) {
    written = out_->write16LE(p);
  } else if constexpr (sizeof(T) == 4) {
    written = out_->write32LE(p);
  } else {
    static_assert(sizeof(T) == 8, "fields are 1, 2, 4 or 8 bytes");
    written = out_->write64LE(p);
  }
  if (written) return true;
  va_list args;
  va_start(args, format);
  refused(format, args);
  va_end(args);
  return false;
}

bool FieldWriter::bytes(const void* data, U32 size, const char* format, ...) {
  if (!ok_) return false;
  // The bytes are passed on as they stand, with no byte order conversion, so this suits text, GUID
  // bytes and opaque payloads but not multi-byte numbers.
  if (out_->writeBytes(static_cast<const U8*>(data), size)) return true;
  va_list args;
  va_start(args, format);
  refused(format, args);
  va_end(args);
  return false;
}

// Returns nothing: a refused write is seen by the caller through w.ok(). The order of the calls is
// the file layout, so no line can be moved or dropped. Three fields differ from the handle's
// header when compressing, and they are computed into locals so that the header keeps the caller's
// values.
void WriteStandardFields(FieldWriter& w, const morlix_header_struct& h, const Morlix& config, bool compress) {
  w.bytes("LASF", 4, "writing header.file_signature");
  w.value(h.file_source_ID, "writing header.file_source_ID");
  w.value(h.global_encoding, "writing header.global_encoding");
  w.value(h.project_ID_GUID_data_1, "writing header.project_ID_GUID_data_1");
  w.value(h.project_ID_GUID_data_2, "writing header.project_ID_GUID_data_2");
  w.value(h.project_ID_GUID_data_3, "writing header.project_ID_GUID_data_3");
  w.bytes(h.project_ID_GUID_data_4, 8, "writing header.project_ID_GUID_data_4");
  w.value(h.version_major, "writing header.version_major");
  w.value(h.version_minor, "writing header.version_minor");
  w.bytes(h.system_identifier, 32, "writing header.system_identifier");
  w.bytes(h.generating_software, 32, "writing header.generating_software");
  w.value(h.file_creation_day, "writing header.file_creation_day");
  w.value(h.file_creation_year, "writing header.file_creation_year");
  w.value(h.header_size, "writing header.header_size");
  // The compression VLR is appended to the caller's VLRs on disk only.
  const U32 offset = compress ? h.offset_to_point_data + kVlrHeaderSize + config.payload_size() : h.offset_to_point_data;
  // With offset_to_point_data 301 and a compression payload of 40 bytes, 301 + 54 + 40 = 395 is
  // written, while h still holds 301.
  w.value(offset, "writing header.offset_to_point_data");
  const U32 vlr_count = h.number_of_variable_length_records + (compress ? 1 : 0);
  w.value(vlr_count, "writing header.number_of_variable_length_records");
  // Bit 0x80 marks the points as compressed, so format 3 is stored as 131. The cast back to U8
  // matters because the bitwise or yields an int, which value() would write as 4 bytes.
  const U8 point_format = compress ? static_cast<U8>(h.point_data_format | 0x80) : h.point_data_format;
  w.value(point_format, "writing header.point_data_format");
  w.value(h.point_data_record_length, "writing header.point_data_record_length");
  w.value(h.number_of_point_records, "writing header.number_of_point_records");
  for (int i = 0; i < 5; i++) {
    w.value(h.number_of_points_by_return[i], "writing header.number_of_points_by_return %d", i);
  }
  w.value(h.x_scale_factor, "writing header.x_scale_factor");
  w.value(h.y_scale_factor, "writing header.y_scale_factor");
  w.value(h.z_scale_factor, "writing header.z_scale_factor");
  w.value(h.x_offset, "writing header.x_offset");
  w.value(h.y_offset, "writing header.y_offset");
  w.value(h.z_offset, "writing header.z_offset");
  // Each axis stores its maximum before its minimum; swapping a pair would give a file with
  // inverted bounds.
  w.value(h.max_x, "writing header.max_x");
  w.value(h.min_x, "writing header.min_x");
  w.value(h.max_y, "writing header.max_y");
  w.value(h.min_y, "writing header.min_y");
  w.value(h.max_z, "writing header.max_z");
  w.value(h.min_z, "writing header.min_z");
}

// Applies to LAS 1.4 only and must follow the waveform field, which write_las_header puts between
// the standard fields and these.
void WriteExtendedFields(FieldWriter& w, const morlix_header_struct& h) {
  w.value(h.start_of_first_extended_variable_length_record,
          "writing header.start_of_first_extended_variable_length_record");
  w.value(h.number_of_extended_variable_length_records, "writing header.number_of_extended_variable_length_records");
  w.value(h.extended_number_of_point_records, "writing header.extended_number_of_point_records");
  for (int i = 0; i < 15; i++) {
    w.value(h.extended_number_of_points_by_return[i], "writing header.extended_number_of_points_by_return[%d]", i);
  }
}

// Indexes h.vlrs without a null test, which holds because check_point_data_offset refuses a
// nonzero count with a null array. Testing w.ok() in the loop condition ends the walk at the first
// failure instead of running through the remaining records.
void WriteVlrs(FieldWriter& w, const morlix_header_struct& h) {
  for (U32 i = 0; i < h.number_of_variable_length_records && w.ok(); i++) {
    const morlix_vlr_struct& vlr = h.vlrs[i];
    w.value(vlr.reserved, "writing header.vlrs[%d].reserved", i);
    w.bytes(vlr.user_id, 16, "writing header.vlrs[%d].user_id", i);
    w.value(vlr.record_id, "writing header.vlrs[%d].record_id", i);
    w.value(vlr.record_length_after_header, "writing header.vlrs[%d].record_length_after_header", i);
    w.bytes(vlr.description, 32, "writing header.vlrs[%d].description", i);
    // An empty record may have a null data pointer, as check_point_data_offset demands data only
    // for a length above 0.
    if (vlr.record_length_after_header > 0) {
      w.bytes(vlr.data, vlr.record_length_after_header, "writing %d bytes of data into header.vlrs[%d].data",
              vlr.record_length_after_header, i);
    }
  }
}

}  // namespace

morlix_I32 check_header_counters(LAShandle* dll) {
  morlix_header_struct& h = dll->header;
  if (h.version_major != 1 || h.version_minor > 4) {
    return Fail(dll, "unknown LAS version %d.%d", h.version_major, h.version_minor);
  }
  if (h.point_data_format > 5 && h.version_minor < 4 && !dll->request_compatibility_mode) {
    // Their counts live only in the LAS 1.4 fields, which an older header
    // lacks: the file would declare no points at all.
    return Fail(dll, "point_data_format %d needs a LAS 1.4 header but version is 1.%d", h.point_data_format,
                h.version_minor);
  }
  if (h.point_data_format > 5) {
    // LAS 1.4 point formats keep their counts only in the extended fields.
    h.number_of_point_records = 0;
    for (U32& count : h.number_of_points_by_return) count = 0;
    return 0;
  }
  if (h.version_minor != 4) return 0;
  if (h.number_of_point_records != h.extended_number_of_point_records) {
    if (h.number_of_point_records != 0) {
      return Fail(dll, "inconsistent number_of_point_records %u and extended_number_of_point_records %lld",
                  h.number_of_point_records, static_cast<long long>(h.extended_number_of_point_records));
    }
    if (h.extended_number_of_point_records <= U32_MAX) {
      h.number_of_point_records = static_cast<U32>(h.extended_number_of_point_records);
    }
  }
  for (U32 i = 0; i < 5; i++) {
    if (h.number_of_points_by_return[i] == h.extended_number_of_points_by_return[i]) continue;
    if (h.number_of_points_by_return[i] != 0) {
      return Fail(dll, "inconsistent number_of_points_by_return[%u] %u and extended_number_of_points_by_return[%u] %lld",
                  i, h.number_of_points_by_return[i], i,
                  static_cast<long long>(h.extended_number_of_points_by_return[i]));
    }
    if (h.extended_number_of_points_by_return[i] <= U32_MAX) {
      h.number_of_points_by_return[i] = static_cast<U32>(h.extended_number_of_points_by_return[i]);
    }
  }
  return 0;
}

morlix_I32 check_point_data_offset(LAShandle* dll) {
  const morlix_header_struct& h = dll->header;
  if (h.number_of_variable_length_records != 0 && h.vlrs == nullptr) {
    return Fail(dll, "number_of_variable_length_records is %u but vlrs pointer is zero",
                h.number_of_variable_length_records);
  }
  U64 vlrs_size = 0;
  for (U32 i = 0; i < h.number_of_variable_length_records; i++) {
    vlrs_size += kVlrHeaderSize + h.vlrs[i].record_length_after_header;
    // A header edited in place can hold a length without a payload.
    if (h.vlrs[i].record_length_after_header > 0 && h.vlrs[i].data == nullptr) {
      return Fail(dll, "header.vlrs[%u].record_length_after_header is %d but header.vlrs[%u].data is NULL", i,
                  h.vlrs[i].record_length_after_header, i);
    }
  }
  if (h.user_data_after_header_size > 0 && h.user_data_after_header == nullptr) {
    return Fail(dll, "header.user_data_after_header_size is %u but header.user_data_after_header is NULL",
                h.user_data_after_header_size);
  }
  if (h.header_size + vlrs_size + h.user_data_after_header_size != h.offset_to_point_data) {
    return Fail(dll,
                "header_size (%u) plus vlrs_size (%u) plus user_data_after_header_size (%u) does not equal "
                "offset_to_point_data (%u)",
                h.header_size, static_cast<U32>(vlrs_size), h.user_data_after_header_size, h.offset_to_point_data);
  }
  const U32 standard = StandardHeaderSize(h.version_minor);
  if (h.version_minor <= 2 && h.header_size < standard) {
    return Fail(dll, "for LAS 1.%d header_size should at least be %u but it is only %d", h.version_minor, standard,
                h.header_size);
  }
  if (h.header_size > standard &&
      (h.user_data_in_header_size < h.header_size - standard || h.user_data_in_header == nullptr)) {
    return Fail(dll, "header_size %d needs %u bytes of user_data_in_header but header has only %u", h.header_size,
                h.header_size - standard, h.user_data_in_header_size);
  }
  return 0;
}

morlix_I32 write_compression_vlr_header(LAShandle* dll, const Morlix& config, ByteStreamOut* out) {
  FieldWriter w(dll, out);
  const U16 reserved = 0;
  char user_id[16] = {};
  strncpy(user_id, kCompressionUserId, sizeof(user_id));
  const U16 record_id = kCompressionRecordId;
  const U16 length = static_cast<U16>(config.payload_size());
  char description[32];
  FillSoftwareText(description);
  w.value(reserved, "writing Morlix VLR header.reserved");
  w.bytes(user_id, 16, "writing Morlix VLR header.user_id");
  w.value(record_id, "writing Morlix VLR header.record_id");
  w.value(length, "writing Morlix VLR header.record_length_after_header");
  w.bytes(description, 32, "writing Morlix VLR header.description");
  return w.ok() ? 0 : 1;
}

morlix_I32 write_compression_vlr_payload(LAShandle* dll, const Morlix& config, ByteStreamOut* out) {
  FieldWriter w(dll, out);
  w.value(config.compressor, "writing compressor %d", config.compressor);
  w.value(config.coder, "writing coder %d", config.coder);
  w.value(config.version_major, "writing version_major %d", config.version_major);
  w.value(config.version_minor, "writing version_minor %d", config.version_minor);
  w.value(config.version_revision, "writing version_revision %d", config.version_revision);
  w.value(config.options, "writing options %u", config.options);
  w.value(config.chunk_size, "writing chunk_size %u", config.chunk_size);
  w.value(config.number_of_special_evlrs, "writing number_of_special_evlrs %d",
          static_cast<int>(config.number_of_special_evlrs));
  w.value(config.offset_to_special_evlrs, "writing offset_to_special_evlrs %d",
          static_cast<int>(config.offset_to_special_evlrs));
  w.value(config.num_items, "writing num_items %d", config.num_items);
  for (U32 i = 0; i < config.num_items; i++) {
    const U16 type = config.items[i].type;
    w.value(type, "writing type %d of item %d", type, i);
    w.value(config.items[i].size, "writing size %d of item %d", config.items[i].size, i);
    w.value(config.items[i].version, "writing version %d of item %d", config.items[i].version, i);
  }
  return w.ok() ? 0 : 1;
}

morlix_I32 write_las_header(LAShandle* dll, ByteStreamOut* out, const Morlix& config, bool compress) {
  morlix_header_struct& h = dll->header;
  if (!dll->preserve_generating_software) FillSoftwareText(h.generating_software);
  FieldWriter w(dll, out);
  WriteStandardFields(w, h, config, compress);
  if (!w.ok()) return 1;

  U32 user_data_size = h.header_size - kHeaderSize12;
  if (h.version_major == 1 && h.version_minor >= 3) {
    if (h.header_size < kHeaderSize13) {
      return Fail(dll, "for LAS 1.%d header_size should at least be 235 but it is only %d", h.version_minor,
                  h.header_size);
    }
    if (h.start_of_waveform_data_packet_record != 0) {
      Warn(dll, "header.start_of_waveform_data_packet_record is %lld. writing 0 instead.",
           static_cast<long long>(h.start_of_waveform_data_packet_record));
      h.start_of_waveform_data_packet_record = 0;
    }
    if (!w.value(h.start_of_waveform_data_packet_record, "writing header.start_of_waveform_data_packet_record")) {
      return 1;
    }
    user_data_size = h.header_size - kHeaderSize13;
  }
  if (h.version_major == 1 && h.version_minor == 4) {
    if (h.header_size < kHeaderSize14) {
      return Fail(dll, "for LAS 1.%d header_size should at least be 375 but it is only %d", h.version_minor,
                  h.header_size);
    }
    WriteExtendedFields(w, h);
    if (!w.ok()) return 1;
    user_data_size = h.header_size - kHeaderSize14;
  }
  h.user_data_in_header_size = user_data_size;
  if (user_data_size > 0) {
    w.bytes(h.user_data_in_header, user_data_size, "writing %d bytes of data into header.user_data_in_header",
            user_data_size);
  }
  WriteVlrs(w, h);
  if (!w.ok()) return 1;
  if (compress) {
    if (write_compression_vlr_header(dll, config, out)) return 1;
    if (write_compression_vlr_payload(dll, config, out)) return 1;
  }
  if (h.user_data_after_header_size > 0) {
    w.bytes(h.user_data_after_header, h.user_data_after_header_size,
            "writing %u bytes of data into header.user_data_after_header", h.user_data_after_header_size);
  }
  return w.ok() ? 0 : 1;
}

}  // namespace morlix
