// One scanner channel's coding context of the LAS 1.4 core: the last point
// coded on the channel, the predictors that follow it and every model and
// compressor its fields are coded with.
//
// A core coder keeps four contexts, one per channel, so that a point is
// predicted from the last point of its own channel even when channels are
// interleaved. Every field group has its own layer: the models of a field
// are bound to the coder of that field's layer.
#ifndef MORLIX_CODECS_POINT14_CONTEXT_H_
#define MORLIX_CODECS_POINT14_CONTEXT_H_

#include <array>

#include "codecs/codec_model_set.h"
#include "codecs/gps_time_layer.h"
#include "codecs/median_of_five.h"
#include "entropy/arithmetic_decoder.h"
#include "entropy/arithmetic_encoder.h"
#include "entropy/integer_compressor.h"
#include "morlix.h"
#include "types.h"

namespace morlix {

namespace point14 {

// The layers of the core in their stored order. These values are on disk;
// never change them.
enum Layer : U32 {
  kChannelReturnsXY = 0,  // always decoded
  kZ = 1,
  kClassification = 2,
  kFlags = 3,
  kIntensity = 4,
  kScanAngle = 5,
  kUserData = 6,
  kPointSource = 7,
  kGpsTime = 8,
};
constexpr U32 kLayers = 9;
constexpr U32 kChannels = 4;

}  // namespace point14

// |Coder| is ArithmeticEncoder in the writer, ArithmeticDecoder in the reader.
template <typename Coder>
struct Point14Context {
  // The coders of the nine layers, not owned.
  using LayerCoders = std::array<Coder*, point14::kLayers>;

  explicit Point14Context(const LayerCoders& coders);
  Point14Context(const Point14Context&) = delete;
  Point14Context& operator=(const Point14Context&) = delete;

  // Starts the context from |seed|: every model reset, every predictor and
  // the reference taken from the seed.
  void init(const morlix_point_struct& seed);

  bool seeded = false;  // in the current chunk
  morlix_point_struct reference{};  // only the core's fields are used
  bool last_gps_time_changed = false;
  U16 last_intensity[8] = {};        // [2 x return class + GPS time changed]
  MedianOfFive x_diff_median[12];    // [2 x return context + GPS time changed]
  MedianOfFive y_diff_median[12];
  I32 last_z[8] = {};  // [return level]

  CodecModelSet<Coder> change_mask_models;
  CodecModelSet<Coder> channel_delta_model;
  CodecModelSet<Coder> return_count_models;
  CodecModelSet<Coder> return_number_step_model;
  CodecModelSet<Coder> return_number_models;
  IntegerCompressor dx_compressor;
  IntegerCompressor dy_compressor;
  IntegerCompressor z_compressor;
  CodecModelSet<Coder> classification_models;
  CodecModelSet<Coder> flag_models;
  CodecModelSet<Coder> user_data_models;
  IntegerCompressor intensity_compressor;
  IntegerCompressor scan_angle_compressor;
  IntegerCompressor point_source_compressor;
  GpsTimeState<Coder> gps_time;
};

extern template struct Point14Context<ArithmeticEncoder>;
extern template struct Point14Context<ArithmeticDecoder>;

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT14_CONTEXT_H_
