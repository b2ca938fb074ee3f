// Extra-bytes item of LAS 1.4 points, versions 3 and 4: N bytes, each in a
// layer of its own so a reader can decode single attributes, each coded as
// its change (mod 256) from the same byte of the context's reference, with a
// model per byte position and context. The four contexts follow the core
// item's scanner channel (layered_item_coder.h); the two versions differ
// only there.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset whenever a chunk first reaches a context. Change one side, change
// the other.
#ifndef MORLIX_CODECS_BYTE14_H_
#define MORLIX_CODECS_BYTE14_H_

#include <memory>

#include "codecs/codec_model_set.h"
#include "codecs/layered_item_coder.h"
#include "types.h"

namespace morlix {

// The models of one context: one per byte position. They are made through
// one of the item's coders (a model does not depend on which coder of its
// kind makes it); model i codes with the coder of layer i.
template <typename Coder>
using Byte14Context = CodecModelSet<Coder>;

// The writer behind the two named extra-bytes writers below.
class LayeredBytesWriter : public LayeredItemWriter<Byte14Context<ArithmeticEncoder>> {
 protected:
  // Items of |number| bytes.
  LayeredBytesWriter(ArithmeticEncoder* enc, U32 number, ContextRule rule);  // enc not owned

 private:
  using Models = Byte14Context<ArithmeticEncoder>;
  std::unique_ptr<Models> newModels() override;
  void resetModels(Models& models) override { models.reset(); }
  void code(Models& models, U8* reference, const U8* item) override;

  U32 number_;
};

// The reader behind the two named extra-bytes readers below.
class LayeredBytesReader : public LayeredItemReader<Byte14Context<ArithmeticDecoder>> {
 protected:
  // Items of |number| bytes; |selective| is the selective-decompression
  // mask, which can deselect only the first 16 bytes.
  LayeredBytesReader(ArithmeticDecoder* dec, U32 number, U32 selective, ContextRule rule);  // dec not owned

 private:
  using Models = Byte14Context<ArithmeticDecoder>;
  std::unique_ptr<Models> newModels() override;
  void resetModels(Models& models) override { models.reset(); }
  void decode(Models& models, U8* reference) override;

  U32 number_;
};

class LASwriteItemCompressed_BYTE14_v3 final : public LayeredBytesWriter {
 public:
  LASwriteItemCompressed_BYTE14_v3(ArithmeticEncoder* enc, U32 number)
      : LayeredBytesWriter(enc, number, ContextRule::kVersion3) {}
};

class LASreadItemCompressed_BYTE14_v3 final : public LayeredBytesReader {
 public:
  LASreadItemCompressed_BYTE14_v3(ArithmeticDecoder* dec, U32 number, U32 selective)
      : LayeredBytesReader(dec, number, selective, ContextRule::kVersion3) {}
};

class LASwriteItemCompressed_BYTE14_v4 final : public LayeredBytesWriter {
 public:
  LASwriteItemCompressed_BYTE14_v4(ArithmeticEncoder* enc, U32 number)
      : LayeredBytesWriter(enc, number, ContextRule::kVersion4) {}
};

class LASreadItemCompressed_BYTE14_v4 final : public LayeredBytesReader {
 public:
  LASreadItemCompressed_BYTE14_v4(ArithmeticDecoder* dec, U32 number, U32 selective)
      : LayeredBytesReader(dec, number, selective, ContextRule::kVersion4) {}
};

}  // namespace morlix

#endif  // MORLIX_CODECS_BYTE14_H_
