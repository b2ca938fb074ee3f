// Colour items of LAS 1.4 points, versions 3 and 4: RGB14 (red, green,
// blue) in one layer, RGBNIR14 (the same plus near infrared) in two, colour
// then NIR, so a reader can decode either without the other. Within a
// context the colour is coded byte by byte against the context's reference
// colour (see colour_coding.h), NIR as the change of each of its bytes. The
// four contexts follow the core item's scanner channel
// (layered_item_coder.h); the two versions differ only there.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset whenever a chunk first reaches a context. Change one side, change
// the other.
#ifndef MORLIX_CODECS_RGB14_H_
#define MORLIX_CODECS_RGB14_H_

#include <memory>

#include "codecs/codec_model_set.h"
#include "codecs/colour_coding.h"
#include "codecs/layered_item_coder.h"
#include "types.h"

namespace morlix {

// The models of one context; the colour models, and the NIR models, are
// all made now when |eager_colour|, |eager_nir|, else each on its first
// use. The reader makes those of its item when a chunk first reaches the
// context, so that no symbol pays a test for a model not yet made.
template <typename Coder>
struct Rgb14Context {
  Rgb14Context(Coder* colour_coder, Coder* nir_coder, bool eager_colour, bool eager_nir)
      : colour(colour_coder, eager_colour),
        nir_change(nir_coder, 1, 4, eager_nir),
        nir_bytes(nir_coder, 2, 256, eager_nir) {}
  void reset() {
    colour.reset();
    nir_change.reset();
    nir_bytes.reset();
  }

  ColourModels<Coder> colour;
  CodecModelSet<Coder> nir_change;
  CodecModelSet<Coder> nir_bytes;  // 0 low byte, 1 high byte
};

// The writer behind the four named colour writers below; |kNir|: RGBNIR14.
// Whether the item has NIR is known when the writer is made, so that the
// code of every point has no test for it.
template <bool kNir>
class LayeredColourWriter : public LayeredItemWriter<Rgb14Context<ArithmeticEncoder>> {
 protected:
  LayeredColourWriter(ArithmeticEncoder* enc, ContextRule rule);  // enc not owned

 private:
  using Models = Rgb14Context<ArithmeticEncoder>;
  std::unique_ptr<Models> newModels() override;
  void resetModels(Models& models) override { models.reset(); }
  void code(Models& models, U8* reference, const U8* item) override;
};

extern template class LayeredColourWriter<false>;
extern template class LayeredColourWriter<true>;

// The reader behind the four named colour readers below.
class LayeredColourReader : public LayeredItemReader<Rgb14Context<ArithmeticDecoder>> {
 protected:
  // |selective| is the selective-decompression mask.
  LayeredColourReader(ArithmeticDecoder* dec, U32 selective, bool with_nir, ContextRule rule);  // dec not owned

 private:
  using Models = Rgb14Context<ArithmeticDecoder>;
  std::unique_ptr<Models> newModels() override;
  void resetModels(Models& models) override { models.reset(); }
  void decode(Models& models, U8* reference) override;

  bool with_nir_;
};

class LASwriteItemCompressed_RGB14_v3 final : public LayeredColourWriter<false> {
 public:
  explicit LASwriteItemCompressed_RGB14_v3(ArithmeticEncoder* enc) : LayeredColourWriter(enc, ContextRule::kVersion3) {}
};

class LASreadItemCompressed_RGB14_v3 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGB14_v3(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, false, ContextRule::kVersion3) {}
};

class LASwriteItemCompressed_RGB14_v4 final : public LayeredColourWriter<false> {
 public:
  explicit LASwriteItemCompressed_RGB14_v4(ArithmeticEncoder* enc) : LayeredColourWriter(enc, ContextRule::kVersion4) {}
};

class LASreadItemCompressed_RGB14_v4 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGB14_v4(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, false, ContextRule::kVersion4) {}
};

class LASwriteItemCompressed_RGBNIR14_v3 final : public LayeredColourWriter<true> {
 public:
  explicit LASwriteItemCompressed_RGBNIR14_v3(ArithmeticEncoder* enc) : LayeredColourWriter(enc, ContextRule::kVersion3) {}
};

class LASreadItemCompressed_RGBNIR14_v3 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGBNIR14_v3(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, true, ContextRule::kVersion3) {}
};

class LASwriteItemCompressed_RGBNIR14_v4 final : public LayeredColourWriter<true> {
 public:
  explicit LASwriteItemCompressed_RGBNIR14_v4(ArithmeticEncoder* enc) : LayeredColourWriter(enc, ContextRule::kVersion4) {}
};

class LASreadItemCompressed_RGBNIR14_v4 final : public LayeredColourReader {
 public:
  LASreadItemCompressed_RGBNIR14_v4(ArithmeticDecoder* dec, U32 selective)
      : LayeredColourReader(dec, selective, true, ContextRule::kVersion4) {}
};

}  // namespace morlix

#endif  // MORLIX_CODECS_RGB14_H_
