// Header editing before a writer is opened: VLRs, GeoTIFF records,
// extra-bytes attributes, offsets, the quantization test and the compression
// VLR as a byte buffer.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/guard.h"
#include "api/writer_setup.h"
#include "las/header_writer.h"
#include "las/las_attributer.h"
#include "las/las_format.h"
#include "las/vlr_records.h"
#include "points/compressor_config.h"
#include "stream/bytestream_out_array.h"

using morlix::F64;
using morlix::I32;
using morlix::I64;
using morlix::kDescriptorSize;
using morlix::kExtraBytesRecordId;
using morlix::kExtraBytesUserId;
using morlix::kProjectionUserId;
using morlix::U16;
using morlix::U32;
using morlix::U64;
using morlix::U8;
using morlix::api::Fail;
using morlix::api::Guarded;
using morlix::api::kAnyState;
using morlix::api::StateRule;
using morlix::api::Succeed;

namespace {

constexpr U32 kMaxRecordLength = 0xFFFF;  // record_length_after_header is 16 bits
// In GeoTIFF the key directory is the record that refers into the other two: its entries point at
// positions among the doubles and the ASCII characters.
constexpr U16 kGeoKeyDirectoryRecord = 34735;
constexpr U16 kGeoDoubleParamsRecord = 34736;
constexpr U16 kGeoAsciiParamsRecord = 34737;
// morlix_set_geokeys copies the caller's entries with memcpy and stores the array as raw bytes, so
// padding in the struct would end up in the record.
static_assert(sizeof(morlix_geokey_struct) == 8, "a key entry is four U16 on disk");

// Each rule holds the refusal for an open reader and the one for an open writer. The rules for
// removing a VLR and for auto offset go straight to Guarded; the others go through Refused, after
// the argument tests.
const StateRule kAddVlrRule{"cannot add vlr after reader was opened", "cannot add vlr after writer was opened", false};
const StateRule kRemoveVlrRule{"cannot remove vlr after reader was opened", "cannot remove vlr after writer was opened",
                               false};
const StateRule kGeoKeysRule{"cannot set geokeys after reader was opened", "cannot set geokeys after writer was opened",
                             false};
const StateRule kGeoDoubleRule{"cannot set geodouble_params after reader was opened",
                               "cannot set geodouble_params after writer was opened", false};
const StateRule kGeoAsciiRule{"cannot set geoascii_params after reader was opened",
                              "cannot set geoascii_params after writer was opened", false};
const StateRule kAddAttributeRule{"cannot add attribute after reader was opened",
                                  "cannot add attribute after writer was opened", false};
const StateRule kAutoOffsetRule{"cannot auto offset after reader was opened",
                                "cannot auto offset after writer was opened", false};

// The state test of calls whose argument tests are not all null pointers and
// therefore run inside the work.
bool Refused(morlix_dll* dll, const StateRule& rule) {
  // StateRefusal gives the text to report, or null when the call may go on. The text is passed
  // through "%s" so that it is not itself read as a format.
  const char* refusal = morlix::api::StateRefusal(dll, rule);
  if (refusal) Fail(dll, "%s", refusal);
  return refusal != nullptr;
}

// Adds a payload of |count| elements of |element_size| bytes (the caller has
// checked that they fit the 16-bit record length) as the "LASF_Projection"
// record |record_id|; a failure is reported with |setting_failed| and the
// count.
morlix_I32 SetProjectionRecord(morlix_dll* dll, U16 record_id, U32 count, U32 element_size, const void* data,
                               const char* setting_failed) {
  // The narrowing cast loses nothing within the callers' limits: 8191 doubles make 65528 bytes,
  // and 65535 characters make 65535.
  if (morlix::add_vlr(dll, kProjectionUserId, record_id, static_cast<U16>(count * element_size), nullptr,
                      static_cast<const U8*>(data))) {
    // setting_failed is used as the format itself, so it must contain exactly one %u for the
    // count.
    return Fail(dll, setting_failed, count);
  }
  return Succeed(dll);
}

// Rounds half away from zero; values outside the I32 range become I32_MIN.
// |fits| tells whether the value was in range.
I32 Quantize(F64 value, F64 offset, F64 scale, bool* fits) {
  // With offset 0 and scale 0.01, a value of 12.34 becomes about 1234 units.
  const F64 v = (value - offset) / scale;
  // Adding or subtracting one half before truncating rounds ties outward: 2.5 gives 3 and -2.5
  // gives -3. A NaN takes the second branch, stays NaN and then fails the range test.
  const F64 rounded = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  *fits = rounded >= -2147483648.0 && rounded <= 2147483647.0;
  // The range test must come first, because converting an out-of-range double to an integer is
  // undefined in C++.
  return *fits ? static_cast<I32>(rounded) : morlix::I32_MIN;
}

// Pointers to header members let one piece of code serve all three axes. The messages are formats
// whose arguments must match their use: the scale for invalid_scale, minimum and maximum for
// invalid_center, and the bound, its value after quantization and the scale for the two flips.
struct Axis {
  char name;
  F64 morlix_header_struct::*scale;
  F64 morlix_header_struct::*offset;
  F64 morlix_header_struct::*min;
  F64 morlix_header_struct::*max;
  const char* invalid_scale;
  const char* invalid_center;
  const char* min_flip;
  const char* max_flip;
};

// The order x, y, z must match the name arrays in CheckForIntegerOverflow, which are read with the
// same index.
const Axis kAxes[3] = {
    {'x', &morlix_header_struct::x_scale_factor, &morlix_header_struct::x_offset, &morlix_header_struct::min_x,
     &morlix_header_struct::max_x, "invalid x scale_factor %g in header",
     "invalid x coordinate at center of bounding box (min: %g max: %g)",
     "quantization sign flip for min_x from %g to %g. set scale factor for x coarser than %g\n",
     "quantization sign flip for max_x from %g to %g. set scale factor for x coarser than %g\n"},
    {'y', &morlix_header_struct::y_scale_factor, &morlix_header_struct::y_offset, &morlix_header_struct::min_y,
     &morlix_header_struct::max_y, "invalid y scale_factor %g in header",
     "invalid y coordinate at center of  bounding box (min: %g max: %g)",
     "quantization sign flip for min_y from %g to %g. set scale factor for y coarser than %g\n",
     "quantization sign flip for max_y from %g to %g. set scale factor for y coarser than %g\n"},
    {'z', &morlix_header_struct::z_scale_factor, &morlix_header_struct::z_offset, &morlix_header_struct::min_z,
     &morlix_header_struct::max_z, "invalid z scale_factor %g in header",
     "invalid z coordinate at center of  bounding box (min: %g max: %g)",
     "quantization sign flip for min_z from %g to %g. set scale factor for z coarser than %g\n",
     "quantization sign flip for max_z from %g to %g. set scale factor for z coarser than %g\n"},
};

// One bound must come back from quantization with its sign, and must fit
// into 32 bits at all: a negative bound below the range would otherwise pass
// as I32_MIN without a sign flip.
morlix_I32 CheckBound(morlix_dll* dll, const Axis& axis, F64 morlix_header_struct::*bound, const char* name,
                      const char* flip_message) {
  const morlix_header_struct& h = dll->header;
  const F64 value = h.*bound;
  const F64 scale = h.*axis.scale;
  const F64 offset = h.*axis.offset;
  bool fits = false;
  // Goes to integer units and back, as a stored coordinate would. A bound of 30000000 with scale
  // 0.01 and offset 0 needs 3000000000 units, becomes I32_MIN and comes back as -21474836.48.
  const F64 back = Quantize(value, offset, scale, &fits) * scale + offset;
  // That example is caught here because the sign changed. Zero counts with the negative values, as
  // the test is for greater than zero.
  if ((value > 0) != (back > 0)) return Fail(dll, flip_message, value, back, scale);
  // Reached when the sign survived. With scale 0.01 and offset 0, a bound of -30000000 also turns
  // into I32_MIN but stays negative, so only this flag reveals it.
  if (!fits) {
    return Fail(dll, "quantization overflow for %s of %g. set scale factor for %c coarser than %g\n", name, value,
                axis.name, scale);
  }
  return 0;
}

// Tests the minimum and then the maximum of each axis against the scale and offset now in the
// header. It stops at the first failure, so the message names one bound even if several are out of
// range.
morlix_I32 CheckForIntegerOverflow(morlix_dll* dll) {
  static const char* const kMinNames[3] = {"min_x", "min_y", "min_z"};
  static const char* const kMaxNames[3] = {"max_x", "max_y", "max_z"};
  for (int i = 0; i < 3; i++) {
    const Axis& axis = kAxes[i];
    if (CheckBound(dll, axis, axis.min, kMinNames[i], axis.min_flip)) return 1;
    if (CheckBound(dll, axis, axis.max, kMaxNames[i], axis.max_flip)) return 1;
  }
  return 0;
}

// The offset of one axis: a multiple of 10^7 scale units at or below the
// centre. Fails when that multiple does not fit a 64-bit integer.
morlix_I32 ChooseOffset(morlix_dll* dll, const Axis& axis, F64* offset) {
  const morlix_header_struct& h = dll->header;
  const F64 scale = h.*axis.scale;
  // AutoOffset has already made sure that this centre is finite and that the scale is positive.
  const F64 center = (h.*axis.max + h.*axis.min) * 0.5;
  // For a box from 630000 to 630500 with scale 0.01, the centre 630250 is 63025000 units, or
  // 6.3025 steps of 10^7. The floor is 6 and the offset 600000. A centre of -50 gives -0.0005,
  // whose floor is -1, so the offset is -100000.
  const F64 k = std::floor(center / scale / 10000000);
  constexpr F64 kLargestMultiple = 922337203685.0;  // k * 10^7 stays within I64
  // Written as a negated range so that NaN is refused along with infinities. A huge centre divided
  // by a tiny scale can overflow to infinity, and the cast to I64 below would then be undefined.
  if (!(k >= -kLargestMultiple && k <= kLargestMultiple)) {
    return Fail(dll, "cannot auto offset %c: center %g of bounding box is too far from 0 for scale factor %g",
                axis.name, center, scale);
  }
  *offset = static_cast<F64>(static_cast<I64>(k) * 10000000) * scale;
  return 0;
}

// Works in stages: test every scale, test every centre, choose all three offsets, and only then
// change the header. A failure on z therefore cannot leave new offsets on x and y.
morlix_I32 AutoOffset(morlix_dll* dll) {
  morlix_header_struct& h = dll->header;
  for (const Axis& axis : kAxes) {
    const F64 scale = h.*axis.scale;
    // The negated form also refuses NaN, besides zero, negative and huge scales. ChooseOffset
    // divides by this value.
    if (!(scale > 0 && scale < 2e307)) return Fail(dll, axis.invalid_scale, scale);
  }
  for (const Axis& axis : kAxes) {
    const F64 center = (h.*axis.max + h.*axis.min) * 0.5;
    // Catches bounds that are infinite or NaN, and sums of bounds that overflow.
    if (!(center > -2e307 && center < 2e307)) return Fail(dll, axis.invalid_center, h.*axis.min, h.*axis.max);
  }
  F64 chosen[3];
  for (int i = 0; i < 3; i++) {
    if (ChooseOffset(dll, kAxes[i], &chosen[i])) return 1;
  }
  // The overflow check reads its offsets from the header, so the chosen ones have to be put there
  // before they can be tested. The previous ones are kept for the way back.
  F64 kept[3];
  for (int i = 0; i < 3; i++) {
    kept[i] = h.*kAxes[i].offset;
    h.*kAxes[i].offset = chosen[i];
  }
  if (CheckForIntegerOverflow(dll)) {
    // All three are restored, whichever axis failed, so the header is as it was before the call.
    for (int i = 0; i < 3; i++) h.*kAxes[i].offset = kept[i];
    return 1;
  }
  return 0;
}

// Building the compression VLR binds the items of the header's point format.
// While a reader or writer is open its bindings and extra-bytes buffer are
// in use, so they are set aside and put back afterwards.
class OpenBindingsKeeper {
 public:
  // Saves the current pointers in every case but acts on them only while a reader or writer is
  // open. Otherwise the bindings that get built simply stay in the handle.
  explicit OpenBindingsKeeper(morlix_dll* dll)
      : dll_(dll),
        active_(dll->point_reader || dll->point_writer),
        items_(dll->point_items),
        extra_bytes_(dll->point.extra_bytes),
        num_extra_bytes_(dll->point.num_extra_bytes) {
    if (!active_) return;
    // With both pointers null, new bindings cannot overwrite or free the ones the open reader or
    // writer is using.
    dll_->point_items = nullptr;
    dll_->point.extra_bytes = nullptr;
  }
  ~OpenBindingsKeeper() {
    if (!active_) return;
    // Frees what was built in the meantime before the saved pointers return. If building failed
    // early these are still null, and delete[] on null does nothing.
    delete[] dll_->point_items;
    delete[] dll_->point.extra_bytes;
    dll_->point_items = items_;
    dll_->point.extra_bytes = extra_bytes_;
    dll_->point.num_extra_bytes = num_extra_bytes_;
  }
  // A copy would free and restore the same pointers a second time.
  OpenBindingsKeeper(const OpenBindingsKeeper&) = delete;
  OpenBindingsKeeper& operator=(const OpenBindingsKeeper&) = delete;

 private:
  morlix_dll* dll_;
  bool active_;
  U8** items_;
  U8* extra_bytes_;
  I32 num_extra_bytes_;
};

// The two outputs are written at the very end, so a failure leaves the caller's variables
// untouched.
morlix_I32 CreateCompressionVlr(morlix_dll* dll, U8** vlr, U32* vlr_size) {
  morlix::Morlix config;
  {
    // The scope ends the keeper as soon as config is filled, on the failing return as well. The
    // writing below takes its item description from config, with the open reader's or writer's own
    // bindings back in place.
    OpenBindingsKeeper keeper(dll);
    if (morlix::api::configure_items_for_writing(dll, config, true)) return 1;
  }
  std::unique_ptr<morlix::ByteStreamOutArrayLE> out(new (std::nothrow) morlix::ByteStreamOutArrayLE(4096));
  if (!out) return Fail(dll, "could not alloc ByteStreamOutArray");
  if (morlix::write_compression_vlr_header(dll, config, out.get())) return 1;
  if (morlix::write_compression_vlr_payload(dll, config, out.get())) return 1;
  const U32 size = static_cast<U32>(out->size());
  // Done while the stream still owns its block: should the reservation throw, the unique_ptr frees
  // everything and nothing leaks.
  dll->handed_out_buffers.reserve(dll->handed_out_buffers.size() + 1);  // the push below cannot throw
  // From here the block belongs to this function until the handle records it. If the realloc below
  // fails, the old block stays valid and is handed out at its full capacity.
  U8* buffer = out->takeBuffer();
  // The block has room for 4096 bytes; hand out one of the written size.
  if (void* fitted = realloc(buffer, size)) buffer = static_cast<U8*>(fitted);
  // The handle keeps the pointer of each buffer it hands out, so this has to be the address after
  // the realloc, which may have moved the block.
  dll->handed_out_buffers.push_back(buffer);
  *vlr = buffer;
  *vlr_size = size;
  return 0;
}

}  // namespace

MORLIX_API morlix_I32 morlix_add_vlr(morlix_POINTER pointer, const morlix_CHAR* user_id, morlix_U16 record_id,
                                     morlix_U16 record_length_after_header, const morlix_CHAR* description,
                                     const morlix_U8* data) {
  // The state rule is not given to Guarded, so that faulty arguments are reported before an open
  // reader or writer is.
  return Guarded(pointer, "morlix_add_vlr", {}, kAnyState, [&](morlix_dll* dll) {
    if (morlix::check_vlr_arguments(dll, user_id, record_length_after_header, data)) return 1;
    if (Refused(dll, kAddVlrRule)) return 1;
    if (morlix::add_vlr(dll, user_id, record_id, record_length_after_header, description, data)) return 1;
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_remove_vlr(morlix_POINTER pointer, const morlix_CHAR* user_id, morlix_U16 record_id) {
  // A null user_id is the only argument to test, so Guarded can handle both it and the state rule.
  return Guarded(pointer, "morlix_remove_vlr", {{user_id, "morlix_CHAR pointer 'user_id' is zero"}}, kRemoveVlrRule,
                 [&](morlix_dll* dll) {
                   if (morlix::remove_vlr(dll, user_id, record_id)) return 1;
                   return Succeed(dll);
                 });
}

MORLIX_API morlix_I32 morlix_set_geokeys(morlix_POINTER pointer, morlix_U32 number,
                                         const morlix_geokey_struct* key_entries) {
  return Guarded(pointer, "morlix_set_geokey_entries", {}, kAnyState, [&](morlix_dll* dll) {
    if (number == 0) return Fail(dll, "number of key_entries is zero");
    if (key_entries == nullptr) return Fail(dll, "morlix_geokey_struct pointer 'key_entries' is zero");
    if (Refused(dll, kGeoKeysRule)) return 1;
    // 65535 / 8 is 8191 whole entries, less one for the directory's own header entry, which leaves
    // 8190 keys.
    constexpr U32 kMaxKeys = kMaxRecordLength / sizeof(morlix_geokey_struct) - 1;  // the directory entry comes first
    if (number > kMaxKeys) {
      return Fail(dll, "number of key_entries %u is more than the %u that fit into a VLR", number, kMaxKeys);
    }
    // Cannot wrap, because number has just been limited to 8190.
    const U32 entries = number + 1;
    std::unique_ptr<morlix_geokey_struct[]> directory(new (std::nothrow) morlix_geokey_struct[entries]);
    if (!directory) return Fail(dll, "allocating morlix_geokey_struct[%u] array", entries);
    // Key directory version 1, key revision 1, minor revision 0, key count.
    directory[0] = morlix_geokey_struct{1, 1, 0, static_cast<U16>(number)};
    // The caller's keys follow the header entry in the order given; they are neither sorted nor
    // checked.
    memcpy(&directory[1], key_entries, number * sizeof(morlix_geokey_struct));
    // At most 8191 entries of 8 bytes, or 65528 bytes, so the cast keeps the whole length.
    if (morlix::add_vlr(dll, kProjectionUserId, kGeoKeyDirectoryRecord,
                        static_cast<U16>(entries * sizeof(morlix_geokey_struct)), nullptr,
                        reinterpret_cast<const U8*>(directory.get()))) {
      return 1;  // with the message add_vlr left
    }
    return Succeed(dll);
  });
}

MORLIX_API morlix_I32 morlix_set_geodouble_params(morlix_POINTER pointer, morlix_U32 number,
                                                  const morlix_F64* geodouble_params) {
  return Guarded(pointer, "morlix_set_geodouble_params", {}, kAnyState, [&](morlix_dll* dll) {
    if (number == 0) return Fail(dll, "number of geodouble_params is zero");
    if (geodouble_params == nullptr) return Fail(dll, "morlix_F64 pointer 'geodouble_params' is zero");
    if (Refused(dll, kGeoDoubleRule)) return 1;
    // 65535 / 8 rounds down to 8191 doubles. The limit is tested before SetProjectionRecord
    // multiplies, so the product stays within 16 bits.
    constexpr U32 kMaxParams = kMaxRecordLength / sizeof(F64);
    if (number > kMaxParams) {
      return Fail(dll, "number of geodouble_params %u is more than the %u that fit into a VLR", number, kMaxParams);
    }
    return SetProjectionRecord(dll, kGeoDoubleParamsRecord, number, sizeof(F64), geodouble_params,
                               "setting %u geodouble_params");
  });
}

MORLIX_API morlix_I32 morlix_set_geoascii_params(morlix_POINTER pointer, morlix_U32 number,
                                                 const morlix_CHAR* geoascii_params) {
  return Guarded(pointer, "morlix_set_geoascii_params", {}, kAnyState, [&](morlix_dll* dll) {
    if (number == 0) return Fail(dll, "number of geoascii_params is zero");
    if (geoascii_params == nullptr) return Fail(dll, "morlix_CHAR pointer 'geoascii_params' is zero");
    if (Refused(dll, kGeoAsciiRule)) return 1;
    // Each character is one byte, so the record limit applies to the count directly. Exactly
    // number bytes are used; no terminator is looked for or added.
    if (number > kMaxRecordLength) {
      return Fail(dll, "number of geoascii_params %u is more than the %u that fit into a VLR", number,
                  kMaxRecordLength);
    }
    return SetProjectionRecord(dll, kGeoAsciiParamsRecord, number, 1, geoascii_params, "setting %u geoascii_params");
  });
}

MORLIX_API morlix_I32 morlix_add_attribute(morlix_POINTER pointer, morlix_U32 type, const morlix_CHAR* name,
                                           const morlix_CHAR* description, morlix_F64 scale, morlix_F64 offset) {
  return Guarded(pointer, "morlix_add_attribute", {}, kAnyState, [&](morlix_dll* dll) {
    // Checked before the type is narrowed to U8 below, where a value such as 256 would otherwise
    // pass as 0.
    if (type > 9) return Fail(dll, "morlix_U32 'type' is %u but needs to be between %d and %d", type, 0, 9);
    if (name == nullptr) return Fail(dll, "morlix_CHAR pointer 'name' is zero");
    if (Refused(dll, kAddAttributeRule)) return 1;
    // Created with the first attribute and then kept in the handle, because each later call has to
    // write the earlier descriptors again together with its own.
    if (!dll->attributer) {
      dll->attributer.reset(new (std::nothrow) morlix::LASattributer());
      if (!dll->attributer) return Fail(dll, "cannot allocate LASattributer");
    }
    morlix::LASattributer& attributer = *dll->attributer;
    // The record must hold every descriptor in its 16-bit length; refuse
    // before the set and the record disagree.
    if ((static_cast<U32>(attributer.descriptor_count) + 1) * kDescriptorSize > kMaxRecordLength) {
      return Fail(dll, "adding the new extra bytes VLR with the additional attribute '%s'", name);
    }
    // The caller counts types from 0 to 9, while LAS numbers its data types from 1 to 10 and keeps
    // 0 for undocumented extra bytes.
    morlix::LASattribute descriptor = morlix::LASattribute::make(static_cast<U8>(type + 1), name, description);
    // Scale and offset are set before add_descriptor, so the descriptor enters the set complete.
    descriptor.set_scale(scale);
    descriptor.set_offset(offset);
    const I32 index = attributer.add_descriptor(descriptor);
    if (index < 0) return Fail(dll, "cannot add attribute '%s' to attributer", name);
    // The count is read again after the addition and now includes the new descriptor. The test
    // above made sure that this length fits into 16 bits.
    const U16 length = static_cast<U16>(static_cast<U32>(attributer.descriptor_count) * kDescriptorSize);
    // Writes the whole descriptor array under the extra-bytes id, not just the new entry, so that
    // the one record describes every attribute in the set.
    if (morlix::add_vlr(dll, kExtraBytesUserId, kExtraBytesRecordId, length, nullptr,
                        reinterpret_cast<const U8*>(attributer.descriptors))) {
      attributer.remove_descriptor(index);  // the set keeps describing the record
      return Fail(dll, "adding the new extra bytes VLR with the additional attribute '%s'", name);
    }
    return Succeed(dll);
  });
}

// The scales and the bounding box must be in the header beforehand, since the offsets are worked
// out from them.
MORLIX_API morlix_I32 morlix_auto_offset(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_auto_offset", {}, kAutoOffsetRule, [&](morlix_dll* dll) {
    if (AutoOffset(dll)) return 1;
    return Succeed(dll);
  });
}

// Allowed in any state because it only reads the header, so it can also be called while a reader
// or writer is open.
MORLIX_API morlix_I32 morlix_check_for_integer_overflow(morlix_POINTER pointer) {
  return Guarded(pointer, "morlix_check_for_integer_overflow", {}, kAnyState, [&](morlix_dll* dll) {
    if (CheckForIntegerOverflow(dll)) return 1;
    return Succeed(dll);
  });
}

// The handle remembers the returned buffer in handed_out_buffers, unlike the block from
// morlix_take_memory, which passes to the caller.
MORLIX_API morlix_I32 morlix_create_morlix_vlr(morlix_POINTER pointer, morlix_U8** vlr, morlix_U32* vlr_size) {
  return Guarded(pointer, "morlix_create_morlix_vlr",
                 {{vlr, "morlix_U8 pointer 'vlr' is zero"}, {vlr_size, "morlix_U32 pointer 'vlr_size' is zero"}},
                 kAnyState, [&](morlix_dll* dll) {
                   if (CreateCompressionVlr(dll, vlr, vlr_size)) return 1;
                   return Succeed(dll);
                 });
}
