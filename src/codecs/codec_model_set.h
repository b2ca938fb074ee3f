// A fixed-size family of adaptive symbol models that one item coder owns.
// The models lie side by side in one array, held by value: a coder reaches
// a model's tables in one hop from the array, with no pointer per model to
// follow and test. The same template serves encoders and decoders. A model
// can be made ready eagerly or on first use; a lazily made model is reset
// when it is made, which leaves it in the same state as one that was reset
// at the chunk start.
#ifndef MORLIX_CODECS_CODEC_MODEL_SET_H_
#define MORLIX_CODECS_CODEC_MODEL_SET_H_

#include <new>
#include <type_traits>
#include <vector>

#include "entropy/arithmetic_encoder.h"
#include "entropy/arithmetic_model.h"
#include "types.h"

namespace morlix {

template <typename Coder>
class CodecModelSet {
 public:
  // |count| models of |symbols| symbols each; all made now when |eager|.
  // The coder is not needed: encoding and decoding models differ only in
  // the decoder's lookup table, which the coder's type selects.
  CodecModelSet(Coder* /*coder*/, U32 count, U32 symbols, bool eager) {
    models_.reserve(count);
    for (U32 i = 0; i < count; i++) models_.emplace_back(symbols, kForEncoding);
    if (eager) {
      for (U32 i = 0; i < count; i++) get(i);
    }
  }
  CodecModelSet(const CodecModelSet&) = delete;
  CodecModelSet& operator=(const CodecModelSet&) = delete;

  // The model at |index| (below the count), made and reset on first use.
  // Throws std::bad_alloc when its tables cannot be allocated: coding with
  // a model without tables would read through a null table.
  ArithmeticModel* get(U32 index) {
    MORLIX_DCHECK(index < models_.size());
    ArithmeticModel& model = models_[index];
    if (!model.isReady() && model.reset() != 0) throw std::bad_alloc();
    return &model;
  }

  // The models of a set made eagerly, side by side in index order: no test
  // for a model not yet made.
  ArithmeticModel* made() {
    MORLIX_DCHECK(AllReady());
    return models_.data();
  }

  // Resets every model made so far; called at every chunk start.
  void reset() {
    for (ArithmeticModel& model : models_) {
      if (model.isReady()) model.reset();
    }
  }

 private:
  static constexpr bool kForEncoding = std::is_same<Coder, ArithmeticEncoder>::value;

  bool AllReady() const {
    for (const ArithmeticModel& model : models_) {
      if (!model.isReady()) return false;
    }
    return true;
  }

  std::vector<ArithmeticModel> models_;
};

}  // namespace morlix

#endif  // MORLIX_CODECS_CODEC_MODEL_SET_H_
