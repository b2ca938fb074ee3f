// The member a whole-point coder holds for an item its point does not have.
#ifndef MORLIX_CODECS_ABSENT_ITEM_H_
#define MORLIX_CODECS_ABSENT_ITEM_H_

#include <type_traits>

namespace morlix {

// Stands for an item the point does not have: takes any coder's arguments
// and holds nothing.
struct NoItem {
  template <typename... Args>
  explicit NoItem(Args&&... /*args*/) {}
};

// |Coder| when the point has the item, else NoItem.
template <bool kHas, typename Coder>
using ItemOrNone = std::conditional_t<kHas, Coder, NoItem>;

}  // namespace morlix

#endif  // MORLIX_CODECS_ABSENT_ITEM_H_
