// A fixed-size family of adaptive symbol models that one item coder owns.
// The models are made and freed through the chunk's arithmetic coder, so
// the same template serves encoders and decoders. A model can be created
// eagerly or on first use; a lazily created model is reset when it is made,
// which leaves it in the same state as one that was reset at the chunk start.
#ifndef MORLIX_CODECS_CODEC_MODEL_SET_H_
#define MORLIX_CODECS_CODEC_MODEL_SET_H_

#include <algorithm>
#include <vector>

#include "entropy/arithmetic_model.h"
#include "types.h"

namespace morlix {

template <typename Coder>
class CodecModelSet {
 public:
  // |count| models of |symbols| symbols each; all made now when |eager|.
  CodecModelSet(Coder* coder, U32 count, U32 symbols, bool eager)
      : coder_(coder), symbols_(symbols), models_(count, nullptr) {
    if (eager) {
      for (U32 i = 0; i < count; i++) get(i);
    }
  }
  ~CodecModelSet() {
    for (ArithmeticModel* model : models_) {
      if (model != nullptr) coder_->deleteSymbolModel(model);
    }
  }
  CodecModelSet(const CodecModelSet&) = delete;
  CodecModelSet& operator=(const CodecModelSet&) = delete;

  // The model at |index| (below the count), made and reset on first use.
  ArithmeticModel* get(U32 index) {
    MORLIX_DCHECK(index < models_.size());
    ArithmeticModel*& model = models_[index];
    if (model == nullptr) {
      model = coder_->newSymbolModel(symbols_);
      coder_->resetSymbolModel(model);
    }
    return model;
  }

  // The models of a set made eagerly, by index: no test for a model not
  // yet made.
  ArithmeticModel* const* made() const {
    MORLIX_DCHECK(std::find(models_.begin(), models_.end(), nullptr) == models_.end());
    return models_.data();
  }

  // Resets every model made so far; called at every chunk start.
  void reset() {
    for (ArithmeticModel* model : models_) {
      if (model != nullptr) coder_->resetSymbolModel(model);
    }
  }

 private:
  Coder* coder_;  // not owned
  U32 symbols_;
  std::vector<ArithmeticModel*> models_;  // owned, freed through coder_
};

}  // namespace morlix

#endif  // MORLIX_CODECS_CODEC_MODEL_SET_H_
