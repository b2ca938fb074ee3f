// POINT14 item codec, version 3: the 30-byte core of the LAS 1.4 point
// formats 6-10, coded in nine layers, each with its own arithmetic coder,
// so that a reader can skip the field groups it does not need and a writer
// can drop a group that never changed within a chunk.
//
// Each scanner channel has its own context (point14_context.h): a point is
// coded against the last point of its channel. The core is the first item
// of a point; it hands the channel to the later items through the context
// argument when the channel switches (version 3) or on every point
// (version 4, point14_v4.h).
//
// In memory the item is the point record from X to gps_time. The coder
// codes the LAS 1.4 fields only; the reader derives the legacy ones.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset at every chunk start. Change one side, change the other.
#ifndef MORLIX_CODECS_POINT14_V3_H_
#define MORLIX_CODECS_POINT14_V3_H_

#include <memory>

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/layered_input.h"
#include "codecs/layered_output.h"
#include "codecs/point14_context.h"
#include "codecs/point14_fields.h"
#include "types.h"

namespace morlix {

class LASwriteItemCompressed_POINT14_v3 : public LASwriteItemCompressed {
 public:
  explicit LASwriteItemCompressed_POINT14_v3(ArithmeticEncoder* enc);  // not owned
  // Starts the chunk's layers with |item|, the chunk's first point, as the
  // reader will see it after its raw round trip.
  bool init(const U8* item, U32& context) override;
  // Codes |item| against the last point of its scanner channel.
  bool write(const U8* item, U32& context) override;
  bool writeLayerSizes() override;
  bool writeLayerBytes() override;

 protected:
  LASwriteItemCompressed_POINT14_v3(ArithmeticEncoder* enc, bool channel_on_every_point);

 private:
  using Context = Point14Context<ArithmeticEncoder>;

  void initContext(U32 channel, const morlix_point_struct& seed);
  void switchContext(U32 channel);
  void writeReturns(Context& context, const morlix_point_struct& point, U32 mask);
  void writeCoordinates(Context& context, const morlix_point_struct& point, const point14::PointClasses& classes);
  void writeAttributes(Context& context, const morlix_point_struct& point, const point14::PointClasses& classes,
                       U32 mask);

  LayeredOutput layers_;
  Context::LayerCoders coders_;
  std::unique_ptr<Context> contexts_[point14::kChannels];  // made when first used
  U32 current_context_ = 0;
  bool channel_on_every_point_;
};

class LASreadItemCompressed_POINT14_v3 : public LASreadItemCompressed {
 public:
  // Decodes the layers that |selective| asks for (bits 0-7 for layers 1-8);
  // the fields of the others keep the values of the chunk's first point.
  LASreadItemCompressed_POINT14_v3(ArithmeticDecoder* dec, U32 selective);  // not owned
  bool readLayerSizes() override;
  // Loads the chunk's layers and starts from |item|, its first point.
  // False when the layers cannot be held in memory.
  bool init(const U8* item, U32& context) override;
  // Decodes the next point of the chunk into |item|.
  void read(U8* item, U32& context) override;

 protected:
  LASreadItemCompressed_POINT14_v3(ArithmeticDecoder* dec, U32 selective, bool channel_on_every_point);

 private:
  using Context = Point14Context<ArithmeticDecoder>;

  void initContext(U32 channel, const morlix_point_struct& seed);
  void switchContext(U32 channel);
  void readReturns(Context& context, U32 mask);
  void readCoordinates(Context& context, const point14::PointClasses& classes);
  // |changes| holds the change mask's bits of the fields coded only when
  // they change, of the layers that are decoded.
  void readAttributes(Context& context, const point14::PointClasses& classes, U32 changes);

  LayeredInput layers_;
  Context::LayerCoders coders_;
  // Which layers the chunk decodes, copied from layers_ at the chunk start:
  // tested for most fields of every point.
  bool active_[point14::kLayers] = {};
  // The change mask's bits of the scan angle, point source and GPS time
  // when their layers are decoded: a point tests its mask against them.
  U32 decoded_changes_ = 0;
  std::unique_ptr<Context> contexts_[point14::kChannels];  // made when first used
  U32 current_context_ = 0;
  bool channel_on_every_point_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_POINT14_V3_H_
