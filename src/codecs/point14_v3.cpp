#include "codecs/point14_v3.h"

#include <cmath>
#include <cstring>

#include "codecs/raw_items.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace morlix {

namespace {

using point14::AsPoint;
using point14::CopyFields;
using point14::PointClasses;

// Bits of the change mask: which fields differ from the reference point.
constexpr U32 kChannelChanged = 1u << 6;
// With the channel bit above and the two return number bits below, masks run from 0 to 127, one
// for each symbol of the change mask models. A new time with the next return number is 16 + 1 =
// 17.
constexpr U32 kPointSourceChanged = 1u << 5;
constexpr U32 kGpsTimeChanged = 1u << 4;
constexpr U32 kScanAngleChanged = 1u << 3;
constexpr U32 kReturnCountChanged = 1u << 2;
// The low two bits tell how the return number moved.
constexpr U32 kReturnNumberMask = 3;
constexpr U32 kReturnNumberSame = 0;
constexpr U32 kReturnNumberUp = 1;
constexpr U32 kReturnNumberDown = 2;
constexpr U32 kReturnNumberOther = 3;

U64 Pattern(F64 time) {
  U64 pattern;
  std::memcpy(&pattern, &time, sizeof(pattern));
  return pattern;
}

// Inverse of Pattern: the decoded bits become the time without any numeric conversion, so the
// round trip is exact.
F64 TimeOf(U64 pattern) {
  F64 time;
  std::memcpy(&time, &pattern, sizeof(time));
  return time;
}

// Times are compared as bit patterns, so that -0.0 after +0.0 is coded
// and not lost; a NaN always counts as changed. Equal patterns are both
// NaN or neither, so the reference needs no test of its own.
bool GpsTimeChanged(F64 time, F64 reference) {
  // Bitwise on purpose: both tests, and no branch between them.
  return (static_cast<int>(Pattern(time) != Pattern(reference)) | static_cast<int>(std::isnan(time))) != 0;
}

// Which fields changed is data: the mask is put together from comparisons,
// without a branch per field.
U32 Bit(bool set, U32 bit) { return static_cast<U32>(set) * bit; }

U32 ReturnNumberChange(U32 number, U32 reference) {
  const bool up = number == ((reference + 1) & 15);
  const bool down = number == ((reference + 15) & 15);
  if (number == reference) return kReturnNumberSame;
  return up ? kReturnNumberUp : (down ? kReturnNumberDown : kReturnNumberOther);
}

U32 ChangeMask(const morlix_point_struct& point, const morlix_point_struct& reference, bool channel_changed) {
  return Bit(channel_changed, kChannelChanged) |
         Bit(point.point_source_ID != reference.point_source_ID, kPointSourceChanged) |
         Bit(GpsTimeChanged(point.gps_time, reference.gps_time), kGpsTimeChanged) |
         Bit(point.extended_scan_angle != reference.extended_scan_angle, kScanAngleChanged) |
         Bit(point.extended_number_of_returns != reference.extended_number_of_returns, kReturnCountChanged) |
         ReturnNumberChange(point.extended_return_number, reference.extended_return_number);
}

// The change mask is coded with the model of the context's last GPS time
// change and the class of its reference's returns.
template <typename Context>
U32 ChangeMaskModel(const Context& context) {
  return 4 * (context.last_gps_time_changed ? 1u : 0u) + point14::ReturnClassesOf(context.reference).mask_class;
}

// The Y context adds the X corrector's bit class, the Z context the mean
// of both; odd classes share a context with the even class below.
U32 DyContext(U32 k_x, U32 single) { return (k_x < 20 ? k_x & ~1u : 20u) + single; }

// With bit classes 7 and 10 the mean is 8 and the context 8, or 9 for a single return. The cap at
// 18 keeps the result within the compressor's 20 contexts.
U32 ZContext(U32 k_x, U32 k_y, U32 single) {
  const U32 k = (k_x + k_y) / 2;
  return (k < 18 ? k & ~1u : 18u) + single;
}

// Only the low five bits of the class pick the model, so classes 8 and 40 share one; the coded
// symbol is still the full class. The added 1 marks a return that is both first and last, and the
// highest index is 2 x 31 + 1 = 63.
U32 ClassificationModel(const morlix_point_struct& reference, const PointClasses& classes) {
  return 2 * (reference.extended_classification & 31u) + (classes.return_class == 3 ? 1 : 0);
}

// Return class 3 with a new time gives 7, the last of the eight intensity predictors.
U32 IntensityPredictor(const PointClasses& classes) { return 2 * classes.return_class + classes.gps_changed; }

// Differences are taken modulo 2^32, because a signed subtraction could overflow. Going from
// -2000000000 to 2000000000 yields -294967296, and the reader's unsigned addition wraps back to
// 2000000000.
I32 AsI32(U32 value) { return static_cast<I32>(value); }

// The reader sets the record's bit fields a byte at a time: a store into
// a bit field is a load, a mask and a store of its byte each.
using point14_record::kExtendedFlagsByte;
using point14_record::kExtendedReturnByte;
using point14_record::kLegacyClassByte;
using point14_record::kLegacyReturnByte;
constexpr U32 kLegacyFlagBits = 0xC0;       // scan direction, edge of flight line
constexpr U32 kLegacyClassFlagBits = 0xE0;  // synthetic, keypoint, withheld
constexpr U32 kExtendedFlagsLowBits = 0x0F;  // point type, scanner channel

U8* FieldBytes(morlix_point_struct& point) { return reinterpret_cast<U8*>(&point); }

// Stores the 6-bit flags (see point14::Flags) into the extended
// classification flags, scan direction and edge of flight line, and the
// low three classification flags into the legacy synthetic, keypoint and
// withheld flags.
void StoreFlags(U32 flags, U8* bytes) {
  bytes[kExtendedFlagsByte] =
      static_cast<U8>((bytes[kExtendedFlagsByte] & kExtendedFlagsLowBits) | ((flags & 15) << 4));
  bytes[kLegacyReturnByte] = static_cast<U8>((bytes[kLegacyReturnByte] & ~kLegacyFlagBits) | ((flags & 0x30) << 2));
  bytes[kLegacyClassByte] = static_cast<U8>((bytes[kLegacyClassByte] & ~kLegacyClassFlagBits) | ((flags & 7) << 5));
}

// The chunk's first point as the reader gets it back from its raw form. A
// record whose legacy and extended fields disagree, or that is not marked
// as extended, is stored partly from its legacy fields; the writer must
// start from the same point as the reader.
morlix_point_struct AsStoredRaw(const U8* item) {
  ByteStreamOutArrayLE out(32);
  LASwriteItemRaw_POINT14_LE raw_writer;
  raw_writer.init(&out);
  U32 unused = 0;
  morlix_point_struct stored{};
  CopyFields(item, &stored);  // keeps what the raw form does not hold
  // If the raw form can't be written, the seed is the plain copy of the item's fields.
  if (!raw_writer.write(item, unused)) return stored;
  ByteStreamInArrayLE in(out.buffer(), out.position());
  LASreadItemRaw_POINT14_LE raw_reader;
  raw_reader.init(&in);
  raw_reader.read(reinterpret_cast<U8*>(&stored), unused);
  return stored;
}

}  // namespace

using point14::kChannelReturnsXY;
using point14::kLayers;

// The steps of a point below are separate functions for reading's sake
// only: each runs once per point, and they are inline so that they cost no
// call of their own.

// ---------------------------------------------------------------- writer
//
// Every symbol the writer codes lies within its model by construction (the
// change mask, 2- to 8-bit fields and steps of models with that many
// symbols), and every compressor context within its compressor's (the
// context functions above stay below the counts the context makes them
// with), so neither needs a clamp.

LASwriteItemCompressed_POINT14_v3::LASwriteItemCompressed_POINT14_v3(ArithmeticEncoder* enc)
    : LASwriteItemCompressed_POINT14_v3(enc, false) {}

LASwriteItemCompressed_POINT14_v3::LASwriteItemCompressed_POINT14_v3(ArithmeticEncoder* enc,
                                                                     bool channel_on_every_point)
    : layers_(enc, kLayers), channel_on_every_point_(channel_on_every_point) {
  // The contexts are built from this array when their channel is first used, so it must be filled
  // before the first initContext.
  for (U32 i = 0; i < kLayers; i++) coders_[i] = layers_.encoder(i);
}

bool LASwriteItemCompressed_POINT14_v3::init(const U8* item, U32& context) {
  layers_.begin();
  // The first two layers are stored even when nothing in them changed.
  layers_.markChanged(kChannelReturnsXY);
  layers_.markChanged(point14::kZ);
  // Contexts from earlier chunks keep their memory but lose their seeded mark, so a channel met
  // again is restarted before its models are used.
  for (auto& channel_context : contexts_) {
    if (channel_context) channel_context->seeded = false;
  }
  const morlix_point_struct seed = AsStoredRaw(item);
  current_context_ = seed.extended_scanner_channel;
  context = current_context_;
  initContext(current_context_, seed);
  return true;
}

// Allocates a channel's context once and reuses it in later chunks; init clears whatever it
// learned there.
void LASwriteItemCompressed_POINT14_v3::initContext(U32 channel, const morlix_point_struct& seed) {
  if (!contexts_[channel]) contexts_[channel] = std::make_unique<Context>(coders_);
  contexts_[channel]->init(seed);
}

void LASwriteItemCompressed_POINT14_v3::switchContext(U32 channel) {
  // A channel first reached in this chunk starts from the point before.
  if (!contexts_[channel] || !contexts_[channel]->seeded) initContext(channel, contexts_[current_context_]->reference);
  // Set last, because the seeding above still needs the reference of the channel being left.
  current_context_ = channel;
}

bool LASwriteItemCompressed_POINT14_v3::write(const U8* item, U32& context) {
  const morlix_point_struct& point = AsPoint(item);
  const U32 channel = point.extended_scanner_channel;
  Context* current = contexts_[current_context_].get();
  const Context* target = contexts_[channel].get();
  const bool switching = channel != current_context_;
  const morlix_point_struct& compared =
      switching && target != nullptr && target->seeded ? target->reference : current->reference;
  const U32 mask = ChangeMask(point, compared, switching);

  ArithmeticEncoder* enc = coders_[kChannelReturnsXY];
  enc->encodeSymbolInRange(current->change_mask_models.get(ChangeMaskModel(*current)), mask);
  if (switching) {
    enc->encodeSymbolInRange(current->channel_delta_model.get(0), (channel - current_context_ - 1) & 3);
    switchContext(channel);
    current = contexts_[channel].get();
    context = channel;
  }
  if (channel_on_every_point_) context = current_context_;

  writeReturns(*current, point, mask);
  const PointClasses classes = point14::ClassesOf(point, (mask & kGpsTimeChanged) != 0);
  writeCoordinates(*current, point, classes);
  writeAttributes(*current, point, classes, mask);

  CopyFields(item, &current->reference);
  current->last_gps_time_changed = classes.gps_changed != 0;
  return true;
}

inline void LASwriteItemCompressed_POINT14_v3::writeReturns(Context& context, const morlix_point_struct& point, U32 mask) {
  const morlix_point_struct& reference = context.reference;
  ArithmeticEncoder* enc = coders_[kChannelReturnsXY];
  if (mask & kReturnCountChanged) {
    enc->encodeSymbolInRange(context.return_count_models.get(reference.extended_number_of_returns),
                      point.extended_number_of_returns);
  }
  if ((mask & kReturnNumberMask) == kReturnNumberOther) {
    const U32 number = point.extended_return_number;
    const U32 last = reference.extended_return_number;
    if (mask & kGpsTimeChanged) {
      enc->encodeSymbolInRange(context.return_number_models.get(last), number);
    } else {
      // Neither the same, the next nor the previous number: 2 to 14 ahead.
      enc->encodeSymbolInRange(context.return_number_step_model.get(0), (number - last - 2) & 15);
    }
  }
}

// The three coordinate values are the writer's hottest calls of the integer
// compressor: flattened, they cost no call and no register saves of their
// own. Flattening the whole point measured no faster.
[[gnu::flatten]] inline void LASwriteItemCompressed_POINT14_v3::writeCoordinates(
    Context& context, const morlix_point_struct& point, const PointClasses& classes) {
  const morlix_point_struct& reference = context.reference;
  const U32 m = classes.median;
  const I32 dx = AsI32(static_cast<U32>(point.X) - static_cast<U32>(reference.X));
  context.dx_compressor.compressInContext(context.x_diff_median[m].get(), dx, classes.single);
  context.x_diff_median[m].add(dx);

  const U32 k_x = context.dx_compressor.lastK();
  const I32 dy = AsI32(static_cast<U32>(point.Y) - static_cast<U32>(reference.Y));
  context.dy_compressor.compressInContext(context.y_diff_median[m].get(), dy, DyContext(k_x, classes.single));
  context.y_diff_median[m].add(dy);

  const U32 k_y = context.dy_compressor.lastK();
  // Z itself is coded against the last Z of the same return level.
  context.z_compressor.compressInContext(context.last_z[classes.level], point.Z, ZContext(k_x, k_y, classes.single));
  context.last_z[classes.level] = point.Z;
}

inline void LASwriteItemCompressed_POINT14_v3::writeAttributes(Context& context, const morlix_point_struct& point,
                                                        const PointClasses& classes, U32 mask) {
  const morlix_point_struct& reference = context.reference;
  layers_.markChangedIf(point14::kClassification, point.extended_classification != reference.extended_classification);
  coders_[point14::kClassification]
      ->encodeSymbolInRange(context.classification_models.get(ClassificationModel(reference, classes)),
                     point.extended_classification);

  const U32 flags = point14::Flags(point);
  const U32 last_flags = point14::Flags(reference);
  layers_.markChangedIf(point14::kFlags, flags != last_flags);
  coders_[point14::kFlags]->encodeSymbolInRange(context.flag_models.get(last_flags), flags);

  layers_.markChangedIf(point14::kIntensity, point.intensity != reference.intensity);
  U16& last_intensity = context.last_intensity[IntensityPredictor(classes)];
  context.intensity_compressor.compressInContext(last_intensity, point.intensity, classes.return_class);
  last_intensity = point.intensity;

  if (mask & kScanAngleChanged) {
    layers_.markChanged(point14::kScanAngle);
    context.scan_angle_compressor.compressInContext(reference.extended_scan_angle, point.extended_scan_angle,
                                           classes.gps_changed);
  }

  layers_.markChangedIf(point14::kUserData, point.user_data != reference.user_data);
  coders_[point14::kUserData]
      ->encodeSymbolInRange(context.user_data_models.get(reference.user_data / 4u), point.user_data);

  if (mask & kPointSourceChanged) {
    layers_.markChanged(point14::kPointSource);
    context.point_source_compressor.compressInContext(reference.point_source_ID, point.point_source_ID, 0);
  }

  if (mask & kGpsTimeChanged) {
    layers_.markChanged(point14::kGpsTime);
    context.gps_time.encode(Pattern(point.gps_time));
  }
}

bool LASwriteItemCompressed_POINT14_v3::writeLayerSizes() { return layers_.writeSizes(); }

bool LASwriteItemCompressed_POINT14_v3::writeLayerBytes() { return layers_.writeBytes(); }

// ---------------------------------------------------------------- reader

LASreadItemCompressed_POINT14_v3::LASreadItemCompressed_POINT14_v3(ArithmeticDecoder* dec, U32 selective)
    : LASreadItemCompressed_POINT14_v3(dec, selective, false) {}

// A selective value of 0x81, for example, asks for Z (bit 0) and GPS time (bit 7) on top of layer
// 0.
LASreadItemCompressed_POINT14_v3::LASreadItemCompressed_POINT14_v3(ArithmeticDecoder* dec, U32 selective,
                                                                   bool channel_on_every_point)
    : layers_(dec, kLayers), channel_on_every_point_(channel_on_every_point) {
  // Layer 0 is always decoded; mask bits 0-7 ask for layers 1-8.
  for (U32 i = 1; i < kLayers; i++) layers_.setRequested(i, ((selective >> (i - 1)) & 1u) != 0);
  for (U32 i = 0; i < kLayers; i++) coders_[i] = layers_.decoder(i);
}

bool LASreadItemCompressed_POINT14_v3::readLayerSizes() {
  layers_.readSizes();
  return true;
}

bool LASreadItemCompressed_POINT14_v3::init(const U8* item, U32& context) {
  if (!layers_.load()) return false;
  for (U32 i = 0; i < kLayers; i++) active_[i] = layers_.active(i);
  decoded_changes_ = (active_[point14::kScanAngle] ? kScanAngleChanged : 0) |
                     (active_[point14::kPointSource] ? kPointSourceChanged : 0) |
                     (active_[point14::kGpsTime] ? kGpsTimeChanged : 0);
  for (auto& channel_context : contexts_) {
    if (channel_context) channel_context->seeded = false;
  }
  const morlix_point_struct& seed = AsPoint(item);
  current_context_ = seed.extended_scanner_channel;
  context = current_context_;
  initContext(current_context_, seed);
  return true;
}

void LASreadItemCompressed_POINT14_v3::initContext(U32 channel, const morlix_point_struct& seed) {
  if (!contexts_[channel]) contexts_[channel] = std::make_unique<Context>(coders_);
  contexts_[channel]->init(seed);
}

void LASreadItemCompressed_POINT14_v3::switchContext(U32 channel) {
  if (!contexts_[channel] || !contexts_[channel]->seeded) initContext(channel, contexts_[current_context_]->reference);
  current_context_ = channel;
  // The reference becomes the output point, so it must carry the new channel; a freshly seeded
  // context still holds the old one. The writer does without this, as it later overwrites its
  // reference with the whole item.
  contexts_[channel]->reference.extended_scanner_channel = channel & 3;
}

[[gnu::flatten]] void LASreadItemCompressed_POINT14_v3::read(U8* item, U32& context) {
  Context* current = contexts_[current_context_].get();
  ArithmeticDecoder* dec = coders_[kChannelReturnsXY];
  const U32 mask = dec->decodeSymbol(current->change_mask_models.made() + ChangeMaskModel(*current));
  if (mask & kChannelChanged) {
    const U32 channel = (current_context_ + dec->decodeSymbol(current->channel_delta_model.made()) + 1) & 3;
    switchContext(channel);
    current = contexts_[channel].get();
    context = channel;
  }
  if (channel_on_every_point_) context = current_context_;

  readReturns(*current, mask);
  const PointClasses classes = point14::ClassesOf(current->reference, (mask & kGpsTimeChanged) != 0);
  // The attributes first: each is a short chain of its own layer that
  // needs nothing of the coordinates, and coming first in the program they
  // overlap the coordinates' long chain of decodes instead of waiting
  // behind it. Each layer's order of decodes is the same either way.
  readAttributes(*current, classes, mask & decoded_changes_);
  readCoordinates(*current, classes);

  CopyFields(&current->reference, item);
  current->last_gps_time_changed = classes.gps_changed != 0;
}

inline void LASreadItemCompressed_POINT14_v3::readReturns(Context& context, U32 mask) {
  U8* bytes = FieldBytes(context.reference);
  ArithmeticDecoder* dec = coders_[kChannelReturnsXY];
  const U32 last_returns = bytes[kExtendedReturnByte];
  U32 count = last_returns >> 4;
  if (mask & kReturnCountChanged) count = dec->decodeSymbol(context.return_count_models.get(count)) & 15;
  const U32 last = last_returns & 15;
  U32 number = last;
  switch (mask & kReturnNumberMask) {
    case kReturnNumberUp:
      number = last + 1;
      break;
    case kReturnNumberDown:
      number = last + 15;
      break;
    case kReturnNumberOther:
      if (mask & kGpsTimeChanged) {
        number = dec->decodeSymbol(context.return_number_models.get(last));
      } else {
        number = last + dec->decodeSymbol(context.return_number_step_model.made()) + 2;
      }
      break;
    default:
      break;
  }
  const U32 returns = (number & 15) | (count << 4);
  bytes[kExtendedReturnByte] = static_cast<U8>(returns);
  bytes[kLegacyReturnByte] =
      static_cast<U8>(kPoint14Tables.legacy_returns[returns] | (bytes[kLegacyReturnByte] & kLegacyFlagBits));
}

// The compressors below decode in contexts that are classes within their
// counts (Point14Context): no context comes from a decoded value as such.
inline void LASreadItemCompressed_POINT14_v3::readCoordinates(Context& context, const PointClasses& classes) {
  morlix_point_struct& reference = context.reference;
  const U32 m = classes.median;
  const I32 dx = context.dx_compressor.decompressInContext(context.x_diff_median[m].get(), classes.single);
  reference.X = AsI32(static_cast<U32>(reference.X) + static_cast<U32>(dx));
  context.x_diff_median[m].add(dx);

  const U32 k_x = context.dx_compressor.lastK();
  const I32 dy =
      context.dy_compressor.decompressInContext(context.y_diff_median[m].get(), DyContext(k_x, classes.single));
  reference.Y = AsI32(static_cast<U32>(reference.Y) + static_cast<U32>(dy));
  context.y_diff_median[m].add(dy);

  if (!active_[point14::kZ]) return;
  const U32 k_y = context.dy_compressor.lastK();
  reference.Z =
      context.z_compressor.decompressInContext(context.last_z[classes.level], ZContext(k_x, k_y, classes.single));
  context.last_z[classes.level] = reference.Z;
}

inline void LASreadItemCompressed_POINT14_v3::readAttributes(Context& context, const PointClasses& classes,
                                                             U32 changes) {
  morlix_point_struct& reference = context.reference;
  U8* bytes = FieldBytes(reference);
  if (active_[point14::kClassification]) {
    const U32 classification = coders_[point14::kClassification]->decodeSymbol(
        context.classification_models.get(ClassificationModel(reference, classes)));
    reference.extended_classification = static_cast<U8>(classification);
    // Classes above 31 have no legacy code; the legacy flags stay.
    bytes[kLegacyClassByte] = static_cast<U8>(kPoint14Tables.legacy_class[classification & 255] |
                                              (bytes[kLegacyClassByte] & kLegacyClassFlagBits));
  }
  if (active_[point14::kFlags]) {
    const U32 flags = coders_[point14::kFlags]->decodeSymbol(context.flag_models.get(point14::Flags(reference)));
    StoreFlags(flags, bytes);
  }
  if (active_[point14::kIntensity]) {
    U16& last_intensity = context.last_intensity[IntensityPredictor(classes)];
    last_intensity =
        static_cast<U16>(context.intensity_compressor.decompressInContext(last_intensity, classes.return_class));
    reference.intensity = last_intensity;
  }
  if (changes & kScanAngleChanged) {
    const I16 angle = static_cast<I16>(
        context.scan_angle_compressor.decompressInContext(reference.extended_scan_angle, classes.gps_changed));
    reference.extended_scan_angle = angle;
    reference.scan_angle_rank = point14::ScanAngleRank(angle);
  }
  if (active_[point14::kUserData]) {
    reference.user_data = static_cast<U8>(
        coders_[point14::kUserData]->decodeSymbol(context.user_data_models.get(reference.user_data / 4u)));
  }
  if (changes & kPointSourceChanged) {
    reference.point_source_ID =
        static_cast<U16>(context.point_source_compressor.decompressInContext(reference.point_source_ID, 0));
  }
  if (changes & kGpsTimeChanged) {
    reference.gps_time = TimeOf(context.gps_time.decode());
  }
}

}  // namespace morlix
