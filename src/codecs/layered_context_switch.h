// How the colour, extra-byte and wave packet coders of LAS 1.4 points pick
// their context for a point. Each coder keeps four contexts, one per value
// the core item hands over in the context variable (its scanner channel).
// A context is seeded, with fresh models, the first time a chunk reaches it,
// from the reference that was in use at that moment.
//
// The two item versions differ only in the reference after a switch to a
// context that the chunk has already seeded: version 3 keeps predicting
// from (and updating) the reference in use before the switch, version 4
// takes the new context's own. Version 3 gets the context variable set only
// at channel switches and 0 otherwise; version 4 gets the channel always.
#ifndef MORLIX_CODECS_LAYERED_CONTEXT_SWITCH_H_
#define MORLIX_CODECS_LAYERED_CONTEXT_SWITCH_H_

#include "types.h"

namespace morlix {

constexpr U32 kLayeredContexts = 4;

enum class ContextRule : U8 { kVersion3, kVersion4 };

class LayeredContextSwitch {
 public:
  explicit LayeredContextSwitch(ContextRule rule) : rule_(rule) {}

  // Chunk start: |context| is current and seeded (the caller seeds it from
  // the chunk's first point); every other context waits for its seed.
  void start(U32 context) {
    for (bool& seeded : seeded_) seeded = false;
    current_ = Index(context);
    reference_ = current_;
    seeded_[current_] = true;
  }

  // Called before every further point with the point's context variable.
  // Seeds a context reached for the first time through |seed(to, from)|,
  // |from| being the context whose reference was in use.
  template <typename Seed>
  void select(U32 context, Seed&& seed) {
    reference_ = current_;
    context = Index(context);
    if (context == current_) return;
    current_ = context;
    if (!seeded_[context]) {
      seed(context, reference_);
      seeded_[context] = true;
      reference_ = context;
    } else if (rule_ == ContextRule::kVersion4) {
      reference_ = context;
    }
  }

  // The context whose models code the point.
  U32 models() const { return current_; }
  // The context whose reference predicts the point and receives its values.
  U32 reference() const { return reference_; }

 private:
  // The core item hands over a 2-bit channel; the mask only keeps a faulty
  // caller inside the array.
  static U32 Index(U32 context) { return context & (kLayeredContexts - 1); }

  ContextRule rule_;
  U32 current_ = 0;
  U32 reference_ = 0;
  bool seeded_[kLayeredContexts] = {};
};

}  // namespace morlix

#endif  // MORLIX_CODECS_LAYERED_CONTEXT_SWITCH_H_
