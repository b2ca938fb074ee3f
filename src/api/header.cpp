// Access to the header and point records, and coordinate conversion.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "api/guard.h"
#include "api/handle.h"
#include "las/header_memory.h"
#include "las/las_attributer.h"
#include "las/las_format.h"
#include "las/vlr_records.h"
#include "points/compressor_config.h"

using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::StateRule;
using morlix::api::Succeed;

namespace {

// Moves header, point and coordinate data between the caller and the handle, either by lending
// pointers to the handle's own records or by copying into them. Every exported function runs
// inside Guarded, which tests pointers and state before the work starts. Setting a header replaces
// the handle's VLRs and user data by deep copies and rebuilds the attributer from the new VLRs, so
// the caller keeps ownership of its own buffers. Coordinates are converted with the scale and
// offset the header holds at the time of the call.
const StateRule kSetHeaderRule{"cannot set header after reader was opened",
                               "cannot set header after writer was opened", false};
const StateRule kSetPointTypeRule{"cannot set point format and point size after reader was opened",
                                  "cannot set point format and point size after writer was opened",
                                  false};
// The null message lets the call through while a writer is open, where each point is set before it
// is written; a null never counts as a refusal in StateRefusal.
const StateRule kSetPointRule{"cannot set point for reader", nullptr, false};
const StateRule kSetCoordinatesRule{"cannot set coordinates for reader", nullptr, false};

// Copies |size| bytes into a new buffer that replaces |*target|.
void ReplaceBytes(morlix_U8** target, const morlix_U8* source, morlix_U32 size) {
  // The old buffer goes before the new one is allocated, so |source| must not point into it. The
  // target is null in between, and stays null if the allocation throws.
  delete[] *target;
  *target = nullptr;
  if (size == 0) return;
  *target = new morlix_U8[size];
  memcpy(*target, source, size);
}

// Replaces the handle's VLRs by copies of |source|'s. The old ones must
// already be released.
morlix_I32 CopyVlrs(morlix_dll* dll, const morlix_header_struct* source) {
  morlix_header_struct& h = dll->header;
  const morlix_U32 count = source->number_of_variable_length_records;
  // A count without an array is refused when a writer is opened; keep it.
  h.number_of_variable_length_records = count;
  if (count == 0 || source->vlrs == nullptr) return 0;
  // Zeroed memory matters: the count is already set, so if a later record is refused, the entries
  // not yet reached must hold null data pointers for the release.
  h.vlrs = static_cast<morlix_vlr_struct*>(calloc(count, sizeof(morlix_vlr_struct)));
  // Guarded catches this and reports it as an internal error in the exported function.
  if (h.vlrs == nullptr) throw std::bad_alloc();
  for (morlix_U32 i = 0; i < count; i++) {
    const morlix_vlr_struct& from = source->vlrs[i];
    morlix_vlr_struct& to = h.vlrs[i];
    to = from;
    // The assignment above also copied the caller's data pointer. Without this line ReplaceBytes
    // would delete[] the caller's payload.
    to.data = nullptr;
    // A record of length 0 ends up with null data, whatever pointer the caller left in it.
    if (from.record_length_after_header > 0) {
      if (from.data == nullptr) {
        return Fail(dll, "header->vlrs[%d].record_length_after_header is %d but header->vlrs[%d].data is NULL",
                    i, from.record_length_after_header, i);
      }
      ReplaceBytes(&to.data, from.data, from.record_length_after_header);
    }
  }
  // The first extra-bytes VLR describes the points, as readers take it; a
  // later one is kept as it is.
  const morlix::I64 extra_bytes = morlix::find_vlr(h, morlix::kExtraBytesUserId, morlix::kExtraBytesRecordId);
  // find_vlr gives an index, so 0 is a hit on the first VLR and a negative value means there is
  // none; the attributer then stays empty.
  if (extra_bytes >= 0) {
    dll->attributer = std::make_unique<morlix::LASattributer>();
    dll->attributer->load_from_payload(h.vlrs[extra_bytes].data, h.vlrs[extra_bytes].record_length_after_header);
  }
  return 0;
}

// Replaces the handle's block of user data |name| by a copy of the caller's.
// A size without data is refused, with the size kept and no block.
morlix_I32 CopyUserData(morlix_dll* dll, const char* name, morlix_U8** block, morlix_U32* block_size,
                        const morlix_U8* data, morlix_U32 size) {
  *block_size = size;
  // Runs before the size test, so a size of 0 clears a block left from an earlier header.
  delete[] *block;
  *block = nullptr;
  if (size == 0) return 0;
  if (data == nullptr) return Fail(dll, "header->%s_size is %d but header->%s is NULL", name, size, name);
  ReplaceBytes(block, data, size);
  return 0;
}

// Copies the fields of |source| from file_source_ID through min_z, the
// version-dependent fields its version has, and deep copies of its user data
// and VLRs. Returns 1 with a message when a size has no data behind it.
morlix_I32 CopyHeader(morlix_dll* dll, const morlix_header_struct* source) {
  morlix_header_struct& h = dll->header;
  dll->attributer.reset();  // rebuilt from the new VLRs
  morlix::ReleaseVlrs(&h);  // counted by the VLRs the handle held
  // The VLRs are gone, so the count must not claim them any longer.
  h.number_of_variable_length_records = 0;
  memcpy(&h, source, offsetof(morlix_header_struct, start_of_waveform_data_packet_record));
  // The memcpy brought in the caller's count while the handle has no array yet. Zero keeps the two
  // in step if the user data below is refused; CopyVlrs sets the count together with the array.
  h.number_of_variable_length_records = 0;
  // Version 1.2 takes neither of these blocks, 1.3 the waveform offset, 1.4 both. Fields the
  // source's version lacks keep the value the handle had.
  if (source->version_minor >= 3) {
    h.start_of_waveform_data_packet_record = source->start_of_waveform_data_packet_record;
  }
  if (source->version_minor >= 4) {
    h.start_of_first_extended_variable_length_record = source->start_of_first_extended_variable_length_record;
    h.number_of_extended_variable_length_records = source->number_of_extended_variable_length_records;
    h.extended_number_of_point_records = source->extended_number_of_point_records;
    memcpy(h.extended_number_of_points_by_return, source->extended_number_of_points_by_return,
           sizeof(h.extended_number_of_points_by_return));
  }
  // Nothing is rolled back on a refusal here or below: the old VLRs are released and the new fixed
  // fields are already in place.
  if (CopyUserData(dll, "user_data_in_header", &h.user_data_in_header, &h.user_data_in_header_size,
                   source->user_data_in_header, source->user_data_in_header_size)) {
    return 1;
  }
  if (CopyVlrs(dll, source)) return 1;
  return CopyUserData(dll, "user_data_after_header", &h.user_data_after_header, &h.user_data_after_header_size,
                      source->user_data_after_header, source->user_data_after_header_size);
}

// Rounds half away from zero; values outside the I32 range become I32_MIN.
morlix_I32 Quantize(morlix_F64 value, morlix_F64 offset, morlix_F64 scale) {
  // With scale 0.5 and offset 0, 1.25 gives 2.5, then trunc(3.0) = 3, and -1.25 gives -2.5, then
  // trunc(-3.0) = -3. A zero scale yields infinity or NaN, which the range test below catches.
  const morlix_F64 v = (value - offset) / scale;
  const morlix_F64 rounded = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  // Written as a negated range so that NaN, for which both comparisons are false, is caught too.
  // The cast below is defined only for values that fit.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return morlix::I32_MIN;
  return static_cast<morlix_I32>(rounded);
}

}  // namespace

// Lends the handle's own header, not a copy, so what the caller writes there takes effect at once
// and without the checks of the setters. The address holds until the handle is destroyed; cleaning
// resets the contents in place.
MORLIX_API morlix_I32 morlix_get_header_pointer(morlix_POINTER pointer, morlix_header_struct** header_pointer) {
  return Guarded(pointer, "morlix_get_header_pointer",
                 {{header_pointer, "morlix_header_struct pointer 'header_pointer' is zero"}}, kAnyState,
                 [&](morlix_dll* dll) {
                   *header_pointer = &dll->header;
                   return Succeed(dll);
                 });
}

// Lends the handle's point record in the same way, in any state; its address stays the same from
// one point to the next.
MORLIX_API morlix_I32 morlix_get_point_pointer(morlix_POINTER pointer, morlix_point_struct** point_pointer) {
  return Guarded(pointer, "morlix_get_point_pointer",
                 {{point_pointer, "morlix_point_struct pointer 'point_pointer' is zero"}}, kAnyState,
                 [&](morlix_dll* dll) {
                   *point_pointer = &dll->point;
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_get_point_count(morlix_POINTER pointer, morlix_I64* count) {
  return Guarded(pointer, "morlix_get_point_count", {{count, "morlix_I64 pointer 'count' is zero"}}, kAnyState,
                 [&](morlix_dll* dll) {
                   // Tested by hand, because a StateRule can refuse an open reader or writer but
                   // not the lack of both. |*count| is left as it was.
                   if (!dll->point_reader && !dll->point_writer) {
                     return Fail(dll, "getting count before reader or writer was opened");
                   }
                   *count = dll->points_done;
                   return Succeed(dll);
                 });
}

// Passing the handle's own header succeeds without any copying, which also means that the
// attributer is not rebuilt from VLRs edited in place.
MORLIX_API morlix_I32 morlix_set_header(morlix_POINTER pointer, const morlix_header_struct* header) {
  return Guarded(pointer, "morlix_set_header", {{header, "morlix_header_struct pointer 'header' is zero"}},
                 kSetHeaderRule, [&](morlix_dll* dll) {
                   // The handle's own header (from morlix_get_header_pointer)
                   // is already in place; copying it would release the VLRs
                   // it is copied from.
                   if (header != &dll->header && CopyHeader(dll, header)) return 1;
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_set_point_type_and_size(morlix_POINTER pointer, morlix_U8 point_type,
                                                     morlix_U16 point_size) {
  return Guarded(pointer, "morlix_set_point_type_and_size", {}, kSetPointTypeRule, [&](morlix_dll* dll) {
    // A throwaway object, used just to learn whether format and size fit together. The header is
    // changed after it agrees, so a refused pair leaves both fields as they were.
    morlix::Morlix config;
    if (!config.setup(point_type, point_size, morlix::COMPRESSOR_NONE)) {
      return Fail(dll, "invalid combination of point_type %d and point_size %d", point_type, point_size);
    }
    dll->header.point_data_format = point_type;
    dll->header.point_data_record_length = point_size;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_set_point(morlix_POINTER pointer, const morlix_point_struct* point) {
  return Guarded(pointer, "morlix_set_point", {{point, "morlix_point_struct pointer 'point' is zero"}},
                 kSetPointRule, [&](morlix_dll* dll) {
                   morlix_point_struct& target = dll->point;
                   // Comes before any copying, so a mismatch leaves the point unchanged. It also
                   // guarantees that the memcpy of extra bytes below stays within both buffers, as
                   // their counts are then equal.
                   if (target.extra_bytes && point->extra_bytes && target.num_extra_bytes != point->num_extra_bytes) {
                     return Fail(dll, "target point has %d extra bytes but source point has %d",
                                 target.num_extra_bytes, point->num_extra_bytes);
                   }
                   morlix_U8* own_extra_bytes = target.extra_bytes;
                   // Saved because the count lies in the part of the record that the memcpy
                   // overwrites.
                   const morlix_I32 own_count = target.num_extra_bytes;
                   memcpy(&target, point, offsetof(morlix_point_struct, extra_bytes));
                   target.extra_bytes = own_extra_bytes;
                   // The count describes the handle's own buffer; a caller
                   // without extra bytes must not change it.
                   if (own_extra_bytes) target.num_extra_bytes = own_count;
                   if (own_extra_bytes) {
                     if (point->extra_bytes) {
                       memcpy(own_extra_bytes, point->extra_bytes, static_cast<size_t>(target.num_extra_bytes));
                     } else if (!dll->compatibility_mode) {
                       return Fail(dll, "target point has extra bytes but source point does not");
                     }
                   }
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_set_coordinates(morlix_POINTER pointer, const morlix_F64* coordinates) {
  return Guarded(pointer, "morlix_set_coordinates", {{coordinates, "morlix_F64 pointer 'coordinates' is zero"}},
                 kSetCoordinatesRule, [&](morlix_dll* dll) {
                   // Scale and offset must be in the header before this call: the point stores the
                   // integers alone, and changing the header later shifts the position they stand
                   // for.
                   const morlix_header_struct& h = dll->header;
                   // A value too large for the scale does not fail the call; Quantize stores
                   // I32_MIN for that axis and the others are converted as usual.
                   dll->point.X = Quantize(coordinates[0], h.x_offset, h.x_scale_factor);
                   dll->point.Y = Quantize(coordinates[1], h.y_offset, h.y_scale_factor);
                   dll->point.Z = Quantize(coordinates[2], h.z_offset, h.z_scale_factor);
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_get_coordinates(morlix_POINTER pointer, morlix_F64* coordinates) {
  return Guarded(pointer, "morlix_get_coordinates", {{coordinates, "morlix_F64 pointer 'coordinates' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   const morlix_header_struct& h = dll->header;
                   // The reverse of Quantize: X = 1234 with scale 0.01 and offset 100 gives
                   // 112.34. A coordinate that was set and fitted the range comes back rounded to
                   // the nearest step of the scale, not exactly as it was passed in.
                   coordinates[0] = dll->point.X * h.x_scale_factor + h.x_offset;
                   coordinates[1] = dll->point.Y * h.y_scale_factor + h.y_offset;
                   coordinates[2] = dll->point.Z * h.z_scale_factor + h.z_offset;
                   return Succeed(dll);
                 });
}
