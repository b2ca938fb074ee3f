/*
 * Stores points of LAS 1.4 formats 6 to 10 as formats 1, 3, 4 or 5 in a LAS 1.2 or 1.3 file, and
 * turns such files back when reading. Whatever the older form cannot hold goes into a
 * "lascompatible" VLR (header fields) and into extra-bytes attributes (point fields). When
 * writing, prepare_compatibility_for_writing runs once, before convert_point_for_writing is used
 * on points. When reading, find_compatibility_vlr must have returned true before
 * restore_compatibility_on_reading, which precedes restore_point_on_reading. The attribute starts
 * in the handle link the header step to the point step, and compatibility_mode 1 tells that the
 * conversion applies.
 */
#include "las/las_compatibility.h"

#include <cstdio>
#include <new>

#include "las/las_attributer.h"
#include "las/las_format.h"
#include "las/vlr_records.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {

namespace {

// These values are on disk; never change them.
constexpr const char* kCompatibilityUserId = "lascompatible";
constexpr U16 kCompatibilityRecordId = 22204;
// The fields add up to 2 + 2 + 4 + 8 + 8 + 4 + 8 + 15 * 8 = 156 bytes.
constexpr U16 kCompatibilityPayloadSize = 156;
// Bytes in front of the point count: 2 + 2 + 4 + 8 + 8 + 4 = 28. It must follow any change in the
// order of the Put calls in AddCompatibilityVlr.
constexpr I64 kPayloadPointCountOffset = 28;
constexpr U16 kBuildNumberCut = 60039;  // the build 191111 cut to 16 bits
constexpr U16 kCompatibilityVersion = 3;
constexpr U16 kWktRecordId = 2112;
constexpr U16 kWktEncodingBit = 0x10;
// A VLR stores its payload length in 16 bits, so 341 descriptors (65472 bytes) fit and 342 (65664
// bytes) do not.
constexpr U32 kMaxDescriptorsInVlr = 0xFFFF / kDescriptorSize;

// Reading finds the attributes by these names, so a changed name would make existing files read as
// stored.
constexpr const char* kScanAngleName = "LAS 1.4 scan angle";
constexpr const char* kExtendedReturnsName = "LAS 1.4 extended returns";
constexpr const char* kClassificationName = "LAS 1.4 classification";
constexpr const char* kFlagsAndChannelName = "LAS 1.4 flags and channel";
constexpr const char* kNirBandName = "LAS 1.4 NIR band";
constexpr const char* kAttributeDescription = "additional attributes";
// Data type codes of the LAS extra-bytes descriptor.
constexpr U8 kTypeU8 = 1;
constexpr U8 kTypeU16 = 3;
constexpr U8 kTypeI16 = 4;
constexpr F64 kScanAngleUnit = 0.006;  // degrees per unit of extended_scan_angle

// A LAS 1.4 point format and the LAS 1.2/1.3 form it is stored in.
struct StoredForm {
  U8 las14_format;
  U8 stored_format;
  U8 stored_version_minor;
  U16 header_reduction;  // the LAS 1.4 header fields the stored header lacks
  // Length without extra bytes. What a record has beyond it counts as the caller's own extra
  // bytes.
  U16 las14_record_length;
  bool nir;
};

// Must stay in format order without gaps, because StoredFormOf uses the format minus 6 as the
// index. The reductions turn the 375 bytes of a LAS 1.4 header into 227 for LAS 1.2 or 235 for LAS
// 1.3.
constexpr StoredForm kStoredForms[] = {
    {6, 1, 2, 148, 30, false}, {7, 3, 2, 148, 36, false}, {8, 3, 2, 148, 38, true},
    {9, 4, 3, 140, 59, false}, {10, 5, 3, 140, 67, true},
};

// The format must be 6 to 10; prepare_compatibility_for_writing sorts out other values before it
// calls this.
const StoredForm& StoredFormOf(U8 las14_format) { return kStoredForms[las14_format - 6]; }

// The LAS 1.4 format a stored format comes back as.
U8 Las14FormatOf(U8 stored_format, bool nir) {
  // Formats 7 and 8 are both stored as 3, so only the presence of the NIR attribute tells them
  // apart again.
  if (stored_format == 1) return 6;
  if (stored_format == 3) return nir ? 8 : 7;
  return nir ? 10 : 9;
}

// The growth of the record: the stored format is 2 bytes shorter (4 with
// NIR), the attributes take 5 bytes (7 with NIR).
constexpr U16 kRecordGrowth = 3;

// Rounds half away from zero in single precision, as every writer of these
// files does: the rank and the remainder must come out alike everywhere.
I32 RoundHalfAway(F32 value) { return static_cast<I32>(value >= 0 ? value + 0.5f : value - 0.5f); }

// Gives whole degrees, limited to the range of an I8. An angle of 2520 is 15.12 degrees and gives
// 15; 30000 is 180 degrees and gives 127, which leaves a large remainder for the attribute.
I8 ScanAngleRank(I16 scan_angle) {
  const I32 rank = RoundHalfAway(static_cast<F32>(scan_angle) * static_cast<F32>(kScanAngleUnit));
  return static_cast<I8>(rank <= -128 ? -128 : rank >= 127 ? 127 : rank);
}

// The extended scan angle a rank stands for.
I32 ScanAngleOfRank(I8 rank) { return RoundHalfAway(static_cast<F32>(rank) / static_cast<F32>(kScanAngleUnit)); }

// Works modulo 65536, so adding the remainder back when reading exactly undoes the subtraction
// made when writing.
I16 Wrap16(U32 value) { return static_cast<I16>(static_cast<U16>(value)); }

// The result points into h.vlrs, so use it before the list is changed by add_vlr or remove_vlr.
const morlix_vlr_struct* FindVlr(const morlix_header_struct& h, const char* user_id, U16 record_id) {
  const I64 index = find_vlr(h, user_id, record_id);
  return index < 0 ? nullptr : &h.vlrs[index];
}

// ---- writing ----

template <typename T>
bool Put(ByteStreamOut& out, T value) {
  // The argument's type alone decides how many bytes are written. A constant with another type
  // would shift the fields behind it in the payload.
  const U8* bytes = reinterpret_cast<const U8*>(&value);
  if constexpr (sizeof(T) == 2) {
    return out.write16LE(bytes);
  } else if constexpr (sizeof(T) == 4) {
    return out.write32LE(bytes);
  } else {
    static_assert(sizeof(T) == 8, "payload fields are 2, 4 or 8 bytes");
    return out.write64LE(bytes);
  }
}

// The EVLRs and the waveform data stay behind: the payload names none.
void WarnAboutLostEvlrs(const morlix_header_struct& h) {
  // Only warns; writing goes on, and AddCompatibilityVlr puts zeros into the payload for these
  // three fields.
  if (h.start_of_waveform_data_packet_record != 0) {
    fprintf(stderr, "WARNING: header->start_of_waveform_data_packet_record is %lld. writing 0 instead.\n",
            static_cast<long long>(h.start_of_waveform_data_packet_record));
  }
  if (h.start_of_first_extended_variable_length_record != 0) {
    fprintf(stderr,
            "WARNING: EVLRs not supported. header->start_of_first_extended_variable_length_record is %lld. "
            "writing 0 instead.\n",
            static_cast<long long>(h.start_of_first_extended_variable_length_record));
  }
  if (h.number_of_extended_variable_length_records != 0) {
    fprintf(stderr,
            "WARNING: EVLRs not supported. header->number_of_extended_variable_length_records is %u. writing 0 "
            "instead.\n",
            h.number_of_extended_variable_length_records);
  }
}

// Reads the legacy counters first, so they must already be filled from the extended ones.
morlix_I32 AddCompatibilityVlr(LAShandle* dll) {
  const morlix_header_struct& h = dll->header;
  WarnAboutLostEvlrs(h);
  ByteStreamOutArrayLE out(kCompatibilityPayloadSize);
  bool ok = Put(out, kBuildNumberCut) && Put(out, kCompatibilityVersion) && Put(out, U32{0});
  ok = ok && Put(out, I64{0}) && Put(out, U64{0}) && Put(out, U32{0});  // waveform start, EVLR start and count
  const U64 count = h.number_of_point_records ? h.number_of_point_records : h.extended_number_of_point_records;
  ok = ok && Put(out, count);
  // Only the first five returns have a legacy counter. A zero there, like returns 6 to 15, takes
  // the extended counter instead.
  for (int i = 0; i < 15; i++) {
    const U64 by_return = i < 5 && h.number_of_points_by_return[i] ? h.number_of_points_by_return[i]
                                                                     : h.extended_number_of_points_by_return[i];
    ok = ok && Put(out, by_return);
  }
  // A failed write makes the chain above skip the rest, so one test here covers all the writes.
  // The size test catches a field list that no longer adds up to 156 bytes.
  if (!ok || out.size() != kCompatibilityPayloadSize ||
      add_vlr(dll, kCompatibilityUserId, kCompatibilityRecordId, kCompatibilityPayloadSize, nullptr, out.buffer())) {
    return Fail(dll, "adding the compatibility VLR");
  }
  return 0;
}

// Makes the attributer describe exactly the |extra| bytes the caller's points
// carry, naming bytes no descriptor covers "unknown <offset>".
morlix_I32 DescribeOwnExtraBytes(LAShandle* dll, I32 extra) {
  LASattributer& attributer = *dll->attributer;
  // Attributes beyond the points' own bytes would put the compatibility
  // attributes outside every point.
  if (attributer.total_size() > extra) {
    return Fail(dll, "bad \"extra bytes\" VLR describes %d bytes more than points actually have",
                attributer.total_size() - extra);
  }
  // Nothing is left to describe, so the descriptors already in the attributer stand and the VLR is
  // not consulted.
  if (attributer.total_size() == extra) return 0;
  // The first record, which readers take and the attributes replace.
  const morlix_vlr_struct* vlr = FindVlr(dll->header, kExtraBytesUserId, kExtraBytesRecordId);
  // Loading replaces the attributer's whole set, so the descriptors of the VLR win over a partial
  // set in the handle. Without such a VLR the partial set is kept and only its tail is filled up
  // below.
  if (vlr != nullptr && !attributer.load_from_payload(vlr->data, vlr->record_length_after_header)) {
    return Fail(dll, "cannot allocate LASattributer");
  }
  // Tested again because the set just loaded may be larger than the one tested at the top.
  if (attributer.total_size() > extra) {
    return Fail(dll, "bad \"extra bytes\" VLR describes %d bytes more than points actually have",
                attributer.total_size() - extra);
  }
  // One U8 attribute for each uncovered byte. With 4 extra bytes of which 2 are described, this
  // adds "unknown 2" and "unknown 3", and the compatibility attributes then start behind the
  // caller's bytes.
  for (I32 offset = attributer.total_size(); offset < extra; offset++) {
    char name[32];
    snprintf(name, sizeof(name), "unknown %d", offset);
    if (attributer.add_descriptor(LASattribute::make(kTypeU8, name, name)) < 0) {
      return Fail(dll, "cannot add unknown U8 attribute '%s' of %d to attributer", name, extra);
    }
  }
  return 0;
}

// Appends one compatibility attribute; its start, or -1 when refused.
I32 AddAttribute(LASattributer& attributer, U8 type, const char* name, bool scaled = false) {
  LASattribute descriptor = LASattribute::make(type, name, kAttributeDescription);
  if (scaled) descriptor.set_scale(kScanAngleUnit);
  const I32 index = attributer.add_descriptor(descriptor);
  return index < 0 ? -1 : attributer.starts[index];
}

// Appends in a fixed order behind the caller's attributes and keeps the starts in the handle for
// convert_point_for_writing. Then the complete set is written as one extra-bytes VLR.
morlix_I32 AddCompatibilityAttributes(LAShandle* dll, const StoredForm& form) {
  LASattributer& attributer = *dll->attributer;
  dll->scan_angle_start = AddAttribute(attributer, kTypeI16, kScanAngleName, true);
  dll->extended_returns_start = AddAttribute(attributer, kTypeU8, kExtendedReturnsName);
  dll->classification_start = AddAttribute(attributer, kTypeU8, kClassificationName);
  dll->flags_and_channel_start = AddAttribute(attributer, kTypeU8, kFlagsAndChannelName);
  // The value -1 also tells convert_point_for_writing that there is no NIR band to store.
  dll->nir_band_start = form.nir ? AddAttribute(attributer, kTypeU16, kNirBandName) : -1;
  // The point's extra-bytes buffer was sized for the stored items; every
  // attribute is written into it for every point.
  const bool placed = dll->scan_angle_start >= 0 && dll->extended_returns_start >= 0 &&
                      dll->classification_start >= 0 && dll->flags_and_channel_start >= 0 &&
                      (!form.nir || dll->nir_band_start >= 0);
  // The point must already be set up for the stored format. Format 6 with 2 extra bytes of the
  // caller needs num_extra_bytes to be 2 + 5 = 7; format 8 with none needs 7 as well, because of
  // the NIR band.
  if (!placed || attributer.total_size() != dll->point.num_extra_bytes) {
    return Fail(dll, "the LAS 1.4 compatibility attributes do not fit the %d extra bytes of the points",
                dll->point.num_extra_bytes);
  }
  // The count is tested first, as the cast to 16 bits below would otherwise cut the length of a
  // larger set.
  if (static_cast<U32>(attributer.descriptor_count) > kMaxDescriptorsInVlr ||
      add_vlr(dll, kExtraBytesUserId, kExtraBytesRecordId,
              static_cast<U16>(static_cast<U32>(attributer.descriptor_count) * kDescriptorSize), nullptr,
              reinterpret_cast<const U8*>(attributer.descriptors))) {
    return Fail(dll, "adding the extra bytes VLR with the additional attributes");
  }
  return 0;
}

// ---- reading ----

template <typename T>
T Take(ByteStreamIn& in) {
  T value;
  U8* bytes = reinterpret_cast<U8*>(&value);
  if constexpr (sizeof(T) == 4) {
    in.read32LE(bytes);
  } else {
    static_assert(sizeof(T) == 8, "payload fields read are 4 or 8 bytes");
    in.read64LE(bytes);
  }
  return value;
}

// Takes the LAS 1.4 header fields out of the "lascompatible" payload.
void RestoreHeaderFields(morlix_header_struct& h, const U8* payload) {
  // Needs the full 156 bytes. The skip and the reads below use up exactly that many, the length
  // find_compatibility_vlr insists on.
  ByteStreamInArrayLE in(payload, kCompatibilityPayloadSize);
  in.skipBytes(8);  // build, version and a reserved word
  const I64 waveform = Take<I64>(in);
  const U64 evlr_start = Take<U64>(in);
  const U32 evlr_count = Take<U32>(in);
  // Zeroed whatever the payload says, since the EVLRs and waveform data it might refer to were not
  // stored with the file.
  h.start_of_waveform_data_packet_record = 0;
  h.start_of_first_extended_variable_length_record = 0;
  h.number_of_extended_variable_length_records = 0;
  if (waveform != 0) {
    fprintf(stderr, "WARNING: start_of_waveform_data_packet_record is %lld. reading 0 instead.\n",
            static_cast<long long>(waveform));
  }
  if (evlr_start != 0) {
    fprintf(stderr,
            "WARNING: EVLRs not supported. start_of_first_extended_variable_length_record is %lld. reading 0 "
            "instead.\n",
            static_cast<long long>(evlr_start));
  }
  if (evlr_count != 0) {
    fprintf(stderr,
            "WARNING: EVLRs not supported. number_of_extended_variable_length_records is %u. reading 0 instead.\n",
            evlr_count);
  }
  // The payload's counters win over the legacy ones. A difference is only reported, and a legacy
  // counter of 0 does not count as a difference.
  h.extended_number_of_point_records = Take<U64>(in);
  if (h.number_of_point_records != 0 && h.number_of_point_records != h.extended_number_of_point_records) {
    fprintf(stderr, "WARNING: number_of_point_records is %u. but extended_number_of_point_records is %llu.\n",
            h.number_of_point_records, static_cast<unsigned long long>(h.extended_number_of_point_records));
  }
  for (U32 i = 0; i < 15; i++) {
    h.extended_number_of_points_by_return[i] = Take<U64>(in);
    if (i < 5 && h.number_of_points_by_return[i] != 0 &&
        h.number_of_points_by_return[i] != h.extended_number_of_points_by_return[i]) {
      fprintf(stderr,
              "WARNING: number_of_points_by_return[%u] is %u. but extended_number_of_points_by_return[%u] is "
              "%llu.\n",
              i, h.number_of_points_by_return[i], i,
              static_cast<unsigned long long>(h.extended_number_of_points_by_return[i]));
    }
  }
}

// The member pointer names the handle field that receives the start, so one loop can serve all the
// attributes.
struct ExpectedAttribute {
  const char* name;
  U8 data_type;
  I32 LAShandle::*start;
};

// The four required attributes must come first and the optional NIR band last, because
// FindAttributes tells them apart by position.
constexpr ExpectedAttribute kExpectedAttributes[] = {
    {kScanAngleName, kTypeI16, &LAShandle::scan_angle_start},
    {kExtendedReturnsName, kTypeU8, &LAShandle::extended_returns_start},
    {kClassificationName, kTypeU8, &LAShandle::classification_start},
    {kFlagsAndChannelName, kTypeU8, &LAShandle::flags_and_channel_start},
    {kNirBandName, kTypeU16, &LAShandle::nir_band_start},
};

// Finds the attributes and stores their starts, -1 for a missing one. False
// when the points cannot be restored from them: one of the first four is
// missing, or one found has another type or lies outside the points' extra
// bytes (a warning says which).
bool FindAttributes(LAShandle* dll, const LASattributer& attributer) {
  bool complete = true;
  for (size_t k = 0; k < sizeof(kExpectedAttributes) / sizeof(kExpectedAttributes[0]); k++) {
    const ExpectedAttribute& expected = kExpectedAttributes[k];
    const I32 index = attributer.find_by_name(expected.name);
    dll->*expected.start = index < 0 ? -1 : attributer.starts[index];
    // A missing attribute does not end the loop, so the starts of the remaining ones are still
    // set. It gives no warning, unlike a damaged one.
    if (index < 0) {
      if (k < 4) complete = false;
      continue;
    }
    const I32 end = attributer.starts[index] + attributer.sizes[index];
    // The end is one past the last byte, so an attribute at byte 6 of size 1 just fits into 7
    // extra bytes. This test is what lets restore_point_on_reading index extra_bytes without
    // checks of its own.
    if (attributer.descriptors[index].data_type != expected.data_type || end > dll->point.num_extra_bytes) {
      Warn(dll,
           "LAS 1.4 compatibility attribute '%s' is damaged (data type %d, bytes %d to %d of %d): "
           "reading the file as stored",
           expected.name, attributer.descriptors[index].data_type, attributer.starts[index], end,
           dll->point.num_extra_bytes);
      return false;
    }
  }
  // Format 1 comes back as format 6, which has no NIR band to take it.
  if (complete && dll->nir_band_start != -1 && dll->header.point_data_format == 1) {
    Warn(dll,
         "LAS 1.4 compatibility attribute '%s' does not belong to point format 1: reading the file as "
         "stored",
         kNirBandName);
    return false;
  }
  return complete;
}

// Takes the compatibility attributes out of the extra-bytes VLR, which is
// removed when no attribute of the caller's own remains.
morlix_I32 RemoveCompatibilityAttributes(LAShandle* dll, LASattributer& attributer) {
  const char* const names[] = {kNirBandName, kFlagsAndChannelName, kClassificationName, kExtendedReturnsName,
                               kScanAngleName};
  for (const char* name : names) {
    // Compares pointers, not text, which works because the list holds the same constant.
    if (name == kNirBandName && dll->nir_band_start == -1) continue;
    const I32 index = attributer.find_by_name(name);
    if (index >= 0) attributer.remove_descriptor(index);
  }
  if (attributer.descriptor_count > 0) {
    // The cast cannot cut the length: the descriptors came out of one VLR, and some of them have
    // been removed since.
    if (add_vlr(dll, kExtraBytesUserId, kExtraBytesRecordId,
                static_cast<U16>(static_cast<U32>(attributer.descriptor_count) * kDescriptorSize), nullptr,
                reinterpret_cast<const U8*>(attributer.descriptors))) {
      return Fail(dll, "rewriting the extra bytes VLR without 'LAS 1.4 compatibility mode' attributes");
    }
  } else if (remove_vlr(dll, kExtraBytesUserId, kExtraBytesRecordId)) {
    return Fail(dll, "removing the LAS 1.4 attribute VLR");
  }
  return 0;
}

U8 ExtraByte(const morlix_point_struct& p, I32 start) { return p.extra_bytes[start]; }

// Put together byte by byte, low byte first, because an attribute may start at an odd address.
U16 ExtraWord(const morlix_point_struct& p, I32 start) {
  return static_cast<U16>(p.extra_bytes[start] | (p.extra_bytes[start + 1] << 8));
}

void PutExtraWord(morlix_point_struct& p, I32 start, U16 value) {
  p.extra_bytes[start] = static_cast<U8>(value);
  p.extra_bytes[start + 1] = static_cast<U8>(value >> 8);
}

}  // namespace

morlix_I32 prepare_compatibility_for_writing(LAShandle* dll) {
  morlix_header_struct& h = dll->header;
  morlix_point_struct& p = dll->point;
  if (h.point_data_format <= 5) {
    p.extended_point_type = 0;
    dll->compatibility_mode = 0;
    return 0;
  }
  p.extended_point_type = 1;
  // A request for the native extension wins over one for compatibility mode; without either, the
  // LAS 1.4 format is also written as it is.
  if (dll->request_native_extension || !dll->request_compatibility_mode) {
    dll->compatibility_mode = 0;
    return 0;
  }
  dll->request_native_extension = 0;
  if (h.point_data_format > 10) {
    return Fail(dll, "bad point_data_format %d point_data_record_length %d combination", h.point_data_format,
                h.point_data_record_length);
  }
  const StoredForm& form = StoredFormOf(h.point_data_format);
  // The stored header has only 32-bit counters, so a larger count is refused rather than cut by
  // the casts below.
  if (h.extended_number_of_point_records > U32_MAX) {
    return Fail(dll, "extended_number_of_point_records of %lld is too much for 32-bit counters of compatibility mode",
                static_cast<long long>(h.extended_number_of_point_records));
  }
  // The stored header is the LAS 1.4 one without its LAS 1.4 fields.
  if (h.header_size < kHeaderSize14) {
    return Fail(dll, "header_size %d is below the %u bytes of the LAS 1.4 header that compatibility mode stores in "
                "short form", h.header_size, kHeaderSize14);
  }
  h.number_of_point_records = static_cast<U32>(h.extended_number_of_point_records);
  for (int i = 0; i < 5; i++) h.number_of_points_by_return[i] = static_cast<U32>(h.extended_number_of_points_by_return[i]);
  // Taken from the caller's record length, so it must be computed before kRecordGrowth is added.
  const I32 extra = static_cast<I32>(h.point_data_record_length) - form.las14_record_length;
  if (extra < 0) {
    return Fail(dll, "bad point_data_format %d point_data_record_length %d combination", h.point_data_format,
                h.point_data_record_length);
  }
  h.header_size -= form.header_reduction;
  // The offset shrinks along with the header, so that the VLRs and user data in between keep their
  // length.
  h.offset_to_point_data -= form.header_reduction;
  h.version_minor = form.stored_version_minor;
  // The WKT bit belongs to LAS 1.4. Reading sets it again when it finds a WKT VLR, so that record
  // is the only trace of it.
  h.global_encoding &= static_cast<U16>(~kWktEncodingBit);
  // Format 6 with 2 extra bytes has 32 bytes and becomes 28 + 2 + 5 = 35.
  h.point_data_record_length = static_cast<U16>(h.point_data_record_length + kRecordGrowth);
  if (AddCompatibilityVlr(dll)) return 1;
  if (!dll->attributer) {
    dll->attributer.reset(new (std::nothrow) LASattributer());
    if (!dll->attributer) return Fail(dll, "cannot allocate LASattributer");
  }
  if (DescribeOwnExtraBytes(dll, extra)) return 1;
  if (AddCompatibilityAttributes(dll, form)) return 1;
  h.point_data_format = form.stored_format;
  dll->compatibility_mode = 1;
  return 0;
}

void convert_point_for_writing(LAShandle* dll) {
  morlix_point_struct& p = dll->point;
  const I16 scan_angle = p.extended_scan_angle;
  // An angle of 2600 is 15.6 degrees and gives rank 16. That rank stands for 2667, so the
  // remainder stored is -67, and reading computes 2667 - 67 = 2600.
  p.scan_angle_rank = ScanAngleRank(scan_angle);
  const I16 remainder =
      Wrap16(static_cast<U32>(static_cast<I32>(scan_angle)) - static_cast<U32>(ScanAngleOfRank(p.scan_angle_rank)));
  PutExtraWord(p, dll->scan_angle_start, static_cast<U16>(remainder));

  const U8 rn = p.extended_return_number;
  const U8 nr = p.extended_number_of_returns;
  // The legacy fields hold at most 7, so larger values are squeezed and the differences go into
  // the attribute. Return numbers 1 to 4 are kept even when there are more than 7 returns.
  if (nr <= 7) {
    p.number_of_returns = nr;
    p.return_number = rn <= 7 ? rn : 7;
  } else {
    p.number_of_returns = 7;
    if (rn <= 4) {
      p.return_number = rn;
    } else {
      // The last returns keep their place from the end.
      const I32 from_last = static_cast<I32>(nr) - rn;
      // Return 9 of 10 is one from the last and becomes 6 of 7. Returns in the middle all become
      // 4, and the differences below tell them apart.
      p.return_number = from_last <= 0 ? 7 : from_last >= 3 ? 4 : static_cast<U8>(7 - from_last);
    }
  }
  // Both differences lie between 0 and 8, so each fits into 4 bits. For return 9 of 10, stored as
  // 6 of 7, they are 3 and 3, which gives 0x33.
  p.extra_bytes[dll->extended_returns_start] =
      static_cast<U8>(((rn - p.return_number) << 4) | (nr - p.number_of_returns));

  // A class above 31 does not fit the legacy field. One of 31 or less is
  // stored there, also when the caller left the legacy field 0, and the
  // extended field of the caller's point is left as it is, so that the same
  // point can be written again.
  const U8 classification = p.extended_classification;
  if (classification <= 31) {
    p.classification = classification;
  } else {
    p.classification = 0;
  }
  // Reading adds the two fields, so one of them must be 0. Class 2 is stored as 2 and 0, class 40
  // as 0 and 40.
  p.extra_bytes[dll->classification_start] = classification <= 31 ? 0 : classification;
  // Bit 0 takes the fourth classification flag and bits 1 and 2 the channel; channel 2 with the
  // flag set gives 5. The three lower flags are not stored here: reading takes them from the
  // point's legacy flags.
  p.extra_bytes[dll->flags_and_channel_start] =
      static_cast<U8>((p.extended_scanner_channel << 1) | ((p.extended_classification_flags >> 3) & 1));
  if (dll->nir_band_start != -1) PutExtraWord(p, dll->nir_band_start, p.rgb[3]);
}

bool find_compatibility_vlr(LAShandle* dll) {
  const morlix_vlr_struct* vlr = FindVlr(dll->header, kCompatibilityUserId, kCompatibilityRecordId);
  if (vlr == nullptr) return false;
  // The exact length is required because restore_compatibility_on_reading reads the payload
  // without checking it again.
  if (vlr->record_length_after_header != kCompatibilityPayloadSize || vlr->data == nullptr) {
    Warn(dll, "the \"lascompatible\" VLR has %d bytes instead of %d: reading the file as stored",
         vlr->record_length_after_header, kCompatibilityPayloadSize);
    return false;
  }
  return true;
}

morlix_I32 restore_compatibility_on_reading(LAShandle* dll) {
  morlix_header_struct& h = dll->header;
  LASattributer attributer;  // the handle's own is not touched by reading
  if (const morlix_vlr_struct* extra = FindVlr(h, kExtraBytesUserId, kExtraBytesRecordId)) {
    if (!attributer.load_from_payload(extra->data, extra->record_length_after_header)) {
      return Fail(dll, "cannot allocate LASattributer");
    }
  }
  // A result of 0 therefore does not mean that the file was converted; only compatibility_mode 1,
  // set at the end, does. Up to here the header is unchanged, so the file can still be read as
  // stored.
  if (!FindAttributes(dll, attributer)) return 0;  // read as stored
  // Chosen from the stored version, so it has to come before version_minor becomes 4.
  const U16 growth = h.version_minor < 3 ? 148 : 140;
  if (h.header_size > 0xFFFF - growth) {
    Warn(dll, "header_size %d leaves no room for the LAS 1.4 header fields: reading the file as stored", h.header_size);
    return 0;
  }
  // The payload lies inside the VLR, so it must be read before that VLR is removed.
  RestoreHeaderFields(h, FindVlr(h, kCompatibilityUserId, kCompatibilityRecordId)->data);
  if (remove_vlr(dll, kCompatibilityUserId, kCompatibilityRecordId)) {
    return Fail(dll, "removing the compatibility VLR");
  }
  if (RemoveCompatibilityAttributes(dll, attributer)) return 1;
  h.header_size = static_cast<U16>(h.header_size + growth);
  h.offset_to_point_data += growth;
  h.version_minor = 4;
  if (FindVlr(h, kProjectionUserId, kWktRecordId)) h.global_encoding |= kWktEncodingBit;
  dll->point.extended_point_type = 1;
  // Needs nir_band_start from FindAttributes and still sees the stored format, which that function
  // also tests.
  h.point_data_format = Las14FormatOf(h.point_data_format, dll->nir_band_start != -1);
  h.point_data_record_length = static_cast<U16>(h.point_data_record_length - kRecordGrowth);
  dll->compatibility_mode = 1;
  return 0;
}

void restore_point_on_reading(LAShandle* dll) {
  morlix_point_struct& p = dll->point;
  if (dll->nir_band_start != -1) p.rgb[3] = ExtraWord(p, dll->nir_band_start);
  // The word is widened as a signed number, as the remainder is negative whenever the rank was
  // rounded up in size for a positive angle.
  const U32 remainder = static_cast<U32>(static_cast<I32>(static_cast<I16>(ExtraWord(p, dll->scan_angle_start))));
  p.extended_scan_angle = Wrap16(static_cast<U32>(ScanAngleOfRank(p.scan_angle_rank)) + remainder);
  const U8 returns = ExtraByte(p, dll->extended_returns_start);
  // The low 4 bits belong to the number of returns and the high 4 to the return number. The masks
  // keep damaged sums within the 4 bits that LAS 1.4 has for each.
  p.extended_number_of_returns = (p.number_of_returns + (returns & 15)) & 15;
  p.extended_return_number = (p.return_number + (returns >> 4)) & 15;
  p.extended_classification = static_cast<U8>(p.classification + ExtraByte(p, dll->classification_start));
  const U8 flags = ExtraByte(p, dll->flags_and_channel_start);
  p.extended_scanner_channel = (flags >> 1) & 3;
  p.extended_classification_flags =
      p.synthetic_flag | (p.keypoint_flag << 1) | (p.withheld_flag << 2) | ((flags & 1) << 3);
}

// Counts from the start of the LAS header, with the VLRs directly behind it. If the compatibility
// VLR comes first after a 227-byte header, the result is 227 + 54 + 28 = 309. The 15 counters by
// return follow the 8-byte count. Without such a VLR the result is -1.
morlix_I64 compatibility_point_count_position(const morlix_header_struct& h) {
  if (h.vlrs == nullptr) return -1;
  I64 position = h.header_size;
  for (U32 i = 0; i < h.number_of_variable_length_records; i++) {
    const morlix_vlr_struct& vlr = h.vlrs[i];
    position += kVlrHeaderSize;
    if (is_vlr(vlr, kCompatibilityUserId, kCompatibilityRecordId)) {
      return position + kPayloadPointCountOffset;
    }
    position += vlr.record_length_after_header;
  }
  return -1;
}

}  // namespace morlix
