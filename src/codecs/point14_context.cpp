/*
 * Creates one channel's coding state and restarts it for a chunk. The constructor ties each model
 * and compressor to the coder of its layer; init then clears what was learned and takes the
 * predictors from a seed point, and must run before a point is coded. Writer and reader use the
 * same template, so both start from equal state.
 */
#include "codecs/point14_context.h"

#include <cstring>
#include <type_traits>

#include "codecs/point14_fields.h"

namespace morlix {

namespace {

// IntegerCompressor serves both directions, so the coder type picks the start call at compile
// time: ArithmeticEncoder starts compression, any other type decompression.
template <typename Coder>
void Begin(IntegerCompressor& compressor) {
  if constexpr (std::is_same_v<Coder, ArithmeticEncoder>) {
    compressor.beginCompressor();
  } else {
    compressor.beginDecompressor();
  }
}

// Copies the bits unchanged, so -0.0 and NaN values keep their exact pattern for the GPS time
// coder.
U64 Pattern(F64 time) {
  U64 pattern;
  std::memcpy(&pattern, &time, sizeof(pattern));
  return pattern;
}

}  // namespace

using point14::kChannelReturnsXY;

// The model arrays indexed by a previous value are made on first use: a
// chunk needs few of their 16 or 64 models.
template <typename Coder>
Point14Context<Coder>::Point14Context(const LayerCoders& coders)
    : change_mask_models(coders[kChannelReturnsXY], 8, 128, true),
      channel_delta_model(coders[kChannelReturnsXY], 1, 3, true),
      return_count_models(coders[kChannelReturnsXY], 16, 16, false),
      return_number_step_model(coders[kChannelReturnsXY], 1, 13, true),
      return_number_models(coders[kChannelReturnsXY], 16, 16, false),
      dx_compressor(coders[kChannelReturnsXY], 32, 2),
      dy_compressor(coders[kChannelReturnsXY], 32, 22),
      z_compressor(coders[point14::kZ], 32, 20),
      classification_models(coders[point14::kClassification], 64, 256, false),
      flag_models(coders[point14::kFlags], 64, 64, false),
      user_data_models(coders[point14::kUserData], 64, 256, false),
      intensity_compressor(coders[point14::kIntensity], 16, 4),
      scan_angle_compressor(coders[point14::kScanAngle], 16, 2),
      point_source_compressor(coders[point14::kPointSource], 16, 1),
      gps_time(coders[point14::kGpsTime]) {}

template <typename Coder>
void Point14Context<Coder>::init(const morlix_point_struct& seed) {
  change_mask_models.reset();
  channel_delta_model.reset();
  return_count_models.reset();
  return_number_step_model.reset();
  return_number_models.reset();
  classification_models.reset();
  flag_models.reset();
  user_data_models.reset();
  Begin<Coder>(dx_compressor);
  Begin<Coder>(dy_compressor);
  Begin<Coder>(z_compressor);
  Begin<Coder>(intensity_compressor);
  Begin<Coder>(scan_angle_compressor);
  Begin<Coder>(point_source_compressor);

  for (MedianOfFive& median : x_diff_median) median.reset();
  for (MedianOfFive& median : y_diff_median) median.reset();
  // All eight return levels start at the seed's height, so a level first met later in the chunk is
  // predicted from it, not from zero or an earlier chunk.
  for (I32& z : last_z) z = seed.Z;
  for (U16& intensity : last_intensity) intensity = seed.intensity;
  gps_time.reset(Pattern(seed.gps_time));

  point14::CopyFields(&seed, &reference);
  last_gps_time_changed = false;
  seeded = true;
}

template struct Point14Context<ArithmeticEncoder>;
template struct Point14Context<ArithmeticDecoder>;

}  // namespace morlix
