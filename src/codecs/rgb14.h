// Colour items of LAS 1.4 points, versions 3 and 4: RGB14 (red, green,
// blue) in one layer, RGBNIR14 (the same plus near infrared) in two, colour
// then NIR, so a reader can decode either without the other. Within a
// context the colour is coded byte by byte against the context's reference
// colour (see colour_coding.h), NIR as the change of each of its bytes. The
// four contexts follow the core item's scanner channel
// (layered_context_switch.h); the two versions differ only there.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset whenever a chunk first reaches a context. Change one side, change
// the other.
#ifndef MORLIX_CODECS_RGB14_H_
#define MORLIX_CODECS_RGB14_H_

#include <memory>

#include "codecs/colour_coding.h"
#include "codecs/layered_context_switch.h"
#include "codecs/layered_input.h"
#include "codecs/layered_output.h"
#include "points/item_reader.h"
#include "points/item_writer.h"
#include "types.h"

namespace morlix {

// The models and reference colour of one context.
template <typename Coder>
struct Rgb14Context {
  Rgb14Context(Coder* colour_coder, Coder* nir_coder)
      : colour(colour_coder, false), nir_change(nir_coder, 1, 4, false), nir_bytes(nir_coder, 2, 256, false) {}

  U16 reference[4] = {};  // red, green, blue, NIR
  ColourModels<Coder> colour;
  CodecModelSet<Coder> nir_change;
  CodecModelSet<Coder> nir_bytes;  // 0 low byte, 1 high byte
};

// The writer behind the four named colour writers below.
class LayeredColourWriter : public LASwriteItemCompressed {
 public:
  // Takes |item| as the chunk's first colour, in the context |context|.
  bool init(const U8* item, U32& context) override;
  // Codes the colour in |item| in the context |context| selects.
  bool write(const U8* item, U32& context) override;
  bool writeLayerSizes() override { return layers_.writeSizes(); }
  bool writeLayerBytes() override { return layers_.writeBytes(); }

 protected:
  LayeredColourWriter(ArithmeticEncoder* enc, bool with_nir, ContextRule rule);  // enc not owned

 private:
  void seed(U32 context, const U16* colour);

  bool with_nir_;
  LayeredOutput layers_;
  LayeredContextSwitch switch_;
  std::unique_ptr<Rgb14Context<ArithmeticEncoder>> contexts_[kLayeredContexts];
};

// The reader behind the four named colour readers below. A layer that is
// not decoded (not requested, or empty in the chunk) leaves the reference
// values of the point's context in the item.
class LayeredColourReader : public LASreadItemCompressed {
 public:
  bool readLayerSizes() override;
  // Loads the chunk's layers and takes |item| as its first colour.
  bool init(const U8* item, U32& context) override;
  // Decodes the next colour of the chunk into |item|.
  void read(U8* item, U32& context) override;

 protected:
  // |selective| is the selective-decompression mask.
  LayeredColourReader(ArithmeticDecoder* dec, U32 selective, bool with_nir, ContextRule rule);  // dec not owned

 private:
  void seed(U32 context, const U16* colour);

  bool with_nir_;
  LayeredInput layers_;
  LayeredContextSwitch switch_;
  std::unique_ptr<Rgb14Context<ArithmeticDecoder>> contexts_[kLayeredContexts];
};

class LASwriteItemCompressed_RGB14_v3 final : public LayeredColourWriter {
 public:
  explicit LASwriteItemCompressed_RGB14_v3(ArithmeticEncoder* enc)
      : LayeredColourWriter(enc, false, ContextRule::kVersion3) {}
};

class LASreadItemCompressed_RGB14_v3 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGB14_v3(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, false, ContextRule::kVersion3) {}
};

class LASwriteItemCompressed_RGB14_v4 final : public LayeredColourWriter {
 public:
  explicit LASwriteItemCompressed_RGB14_v4(ArithmeticEncoder* enc)
      : LayeredColourWriter(enc, false, ContextRule::kVersion4) {}
};

class LASreadItemCompressed_RGB14_v4 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGB14_v4(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, false, ContextRule::kVersion4) {}
};

class LASwriteItemCompressed_RGBNIR14_v3 final : public LayeredColourWriter {
 public:
  explicit LASwriteItemCompressed_RGBNIR14_v3(ArithmeticEncoder* enc)
      : LayeredColourWriter(enc, true, ContextRule::kVersion3) {}
};

class LASreadItemCompressed_RGBNIR14_v3 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGBNIR14_v3(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, true, ContextRule::kVersion3) {}
};

class LASwriteItemCompressed_RGBNIR14_v4 final : public LayeredColourWriter {
 public:
  explicit LASwriteItemCompressed_RGBNIR14_v4(ArithmeticEncoder* enc)
      : LayeredColourWriter(enc, true, ContextRule::kVersion4) {}
};

class LASreadItemCompressed_RGBNIR14_v4 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGBNIR14_v4(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, true, ContextRule::kVersion4) {}
};

}  // namespace morlix

#endif  // MORLIX_CODECS_RGB14_H_
