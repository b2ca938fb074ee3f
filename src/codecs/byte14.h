// Extra-bytes item of LAS 1.4 points, versions 3 and 4: N bytes, each in a
// layer of its own so a reader can decode single attributes, each coded as
// its change (mod 256) from the same byte of the context's reference, with a
// model per byte position and context. The four contexts follow the core
// item's scanner channel (layered_context_switch.h); the two versions differ
// only there.
//
// Writer and reader are mirrors: same models, updated in the same order,
// reset whenever a chunk first reaches a context. Change one side, change
// the other.
#ifndef MORLIX_CODECS_BYTE14_H_
#define MORLIX_CODECS_BYTE14_H_

#include <memory>
#include <vector>

#include "codecs/codec_model_set.h"
#include "codecs/layered_context_switch.h"
#include "codecs/layered_input.h"
#include "codecs/layered_output.h"
#include "points/item_reader.h"
#include "points/item_writer.h"
#include "types.h"

namespace morlix {

// The models and reference bytes of one context. The models are made
// through one of the item's coders (a model does not depend on which coder
// of its kind makes it); model i codes with the coder of layer i.
template <typename Coder>
struct Byte14Context {
  Byte14Context(Coder* model_maker, U32 number) : reference(number, 0), byte_models(model_maker, number, 256, false) {}

  std::vector<U8> reference;
  CodecModelSet<Coder> byte_models;
};

// The writer behind the two named extra-bytes writers below.
class LayeredBytesWriter : public LASwriteItemCompressed {
 public:
  // Takes |item| as the chunk's first bytes, in the context |context|.
  bool init(const U8* item, U32& context) override;
  // Codes the bytes of |item| in the context |context| selects.
  bool write(const U8* item, U32& context) override;
  bool writeLayerSizes() override { return layers_.writeSizes(); }
  bool writeLayerBytes() override { return layers_.writeBytes(); }

 protected:
  // Items of |number| bytes.
  LayeredBytesWriter(ArithmeticEncoder* enc, U32 number, ContextRule rule);  // enc not owned

 private:
  void seed(U32 context, const U8* bytes);

  U32 number_;
  LayeredOutput layers_;
  LayeredContextSwitch switch_;
  std::unique_ptr<Byte14Context<ArithmeticEncoder>> contexts_[kLayeredContexts];
};

// The reader behind the two named extra-bytes readers below. A byte whose
// layer is not decoded (not requested, or empty in the chunk) keeps the
// reference value of the point's context.
class LayeredBytesReader : public LASreadItemCompressed {
 public:
  bool readLayerSizes() override;
  // Loads the chunk's layers and takes |item| as its first bytes.
  bool init(const U8* item, U32& context) override;
  // Decodes the next bytes of the chunk into |item|.
  void read(U8* item, U32& context) override;

 protected:
  // Items of |number| bytes; |selective| is the selective-decompression
  // mask, which can deselect only the first 16 bytes.
  LayeredBytesReader(ArithmeticDecoder* dec, U32 number, U32 selective, ContextRule rule);  // dec not owned

 private:
  void seed(U32 context, const U8* bytes);

  U32 number_;
  LayeredInput layers_;
  LayeredContextSwitch switch_;
  std::unique_ptr<Byte14Context<ArithmeticDecoder>> contexts_[kLayeredContexts];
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
