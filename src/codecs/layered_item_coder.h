// The frame that the colour, extra-byte and wave packet coders of LAS 1.4
// points share: the item's layers, four contexts chosen by the context
// variable (layered_context_switch.h), each with its own models and its own
// reference item, and the chunk steps. A context gets its models and its
// reference the first time a chunk reaches it: at the chunk's first point
// from that point, later from the reference that was in use. An item coder
// adds only what its models are and how one item is coded against a
// reference.
#ifndef MORLIX_CODECS_LAYERED_ITEM_CODER_H_
#define MORLIX_CODECS_LAYERED_ITEM_CODER_H_

#include <cstring>
#include <memory>
#include <vector>

#include "codecs/item_reader.h"
#include "codecs/item_writer.h"
#include "codecs/layered_context_switch.h"
#include "codecs/layered_input.h"
#include "codecs/layered_output.h"
#include "types.h"

namespace morlix {

// Copies an item of |size| bytes. The colour items, copied on every point,
// have one of two sizes: a copy of a known size is a move or two, where one
// of any size is a library call.
inline void CopyLayeredItem(U8* to, const U8* from, U32 size) {
  switch (size) {
    case 6:
      std::memcpy(to, from, 6);
      break;
    case 8:
      std::memcpy(to, from, 8);
      break;
    default:
      if (size != 0) std::memcpy(to, from, size);
  }
}

// The four contexts of an item coder: the models of each and its
// reference item.
template <typename Models>
class LayeredContexts {
 public:
  virtual ~LayeredContexts() = default;

 protected:
  LayeredContexts(ContextRule rule, U32 item_size) : switch_(rule), item_size_(item_size) {}

  // The models of one context, made on the coders of the item's layers.
  virtual std::unique_ptr<Models> newModels() = 0;
  // Resets |models| for a context that a chunk reaches for the first time.
  virtual void resetModels(Models& models) = 0;

  // Chunk start: the context |context| is seeded from the first |item|.
  void startChunk(U32 context, const U8* item) {
    switch_.start(context);
    seed(switch_.models(), item);
  }
  // Before every further point: follows the context variable |context|.
  void selectContext(U32 context) {
    switch_.select(context, [this](U32 to, U32 from) { seed(to, references_[from].data()); });
  }
  // Frees every context's models; they are freed through the coders of
  // the item's layers, so this must happen before the layers go.
  void freeModels() {
    for (std::unique_ptr<Models>& models : models_) models.reset();
  }
  Models& models() { return *models_[switch_.models()]; }
  U8* reference() { return references_[switch_.reference()].data(); }
  U32 itemSize() const { return item_size_; }

 private:
  void seed(U32 context, const U8* item) {
    if (!models_[context]) {
      models_[context] = newModels();
      references_[context].assign(item_size_, 0);
    }
    resetModels(*models_[context]);
    if (item_size_ != 0) std::memcpy(references_[context].data(), item, item_size_);
  }

  LayeredContextSwitch switch_;
  U32 item_size_;
  std::unique_ptr<Models> models_[kLayeredContexts];
  std::vector<U8> references_[kLayeredContexts];
};

template <typename Models>
class LayeredItemWriter : public LASwriteItemCompressed, protected LayeredContexts<Models> {
 public:
  ~LayeredItemWriter() override { this->freeModels(); }
  // Takes |item| as the chunk's first point, in the context |context|.
  bool init(const U8* item, U32& context) final {
    layers_.begin();
    this->startChunk(context, item);
    return true;
  }
  // Codes |item| in the context that |context| selects.
  bool write(const U8* item, U32& context) final {
    this->selectContext(context);
    code(this->models(), this->reference(), item);
    return true;
  }
  bool writeLayerSizes() final { return layers_.writeSizes(); }
  bool writeLayerBytes() final { return layers_.writeBytes(); }

 protected:
  // Items of |item_size| bytes in |num_layers| layers; |main| not owned.
  LayeredItemWriter(ArithmeticEncoder* main, U32 num_layers, U32 item_size, ContextRule rule)
      : LayeredContexts<Models>(rule, item_size), layers_(main, num_layers) {}

  // Codes |item| against |reference| with |models|, marks the layers that
  // changed and stores |item| into |reference|.
  virtual void code(Models& models, U8* reference, const U8* item) = 0;

  LayeredOutput& layers() { return layers_; }

 private:
  LayeredOutput layers_;
};

// The mirror of LayeredItemWriter. Every point receives the reference of
// its context after decoding, so a field whose layer is not decoded (not
// requested, or empty in the chunk) keeps the value of the context's seed.
template <typename Models>
class LayeredItemReader : public LASreadItemCompressed, protected LayeredContexts<Models> {
 public:
  ~LayeredItemReader() override { this->freeModels(); }
  bool readLayerSizes() final {
    layers_.readSizes();
    return true;
  }
  // Loads the chunk's layers and takes |item| as its first point.
  bool init(const U8* item, U32& context) final {
    if (!layers_.load()) return false;
    this->startChunk(context, item);
    return true;
  }
  // Decodes the next point of the chunk into |item|.
  void read(U8* item, U32& context) final {
    this->selectContext(context);
    U8* reference = this->reference();
    if (layers_.anyActive()) decode(this->models(), reference);
    CopyLayeredItem(item, reference, this->itemSize());
  }

 protected:
  // Items of |item_size| bytes in |num_layers| layers; |main| not owned.
  LayeredItemReader(ArithmeticDecoder* main, U32 num_layers, U32 item_size, ContextRule rule)
      : LayeredContexts<Models>(rule, item_size), layers_(main, num_layers) {}

  // Decodes the next item into |reference| with |models|, from the layers
  // that are active; the others keep their bytes.
  virtual void decode(Models& models, U8* reference) = 0;

  LayeredInput& layers() { return layers_; }

 private:
  LayeredInput layers_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_LAYERED_ITEM_CODER_H_
