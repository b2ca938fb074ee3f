// A small cache for the fuzz targets: the values used last, by key, so
// that inputs selecting the same configuration reuse its coders as the point
// reader and writer reuse theirs from chunk to chunk.
#ifndef MORLIX_TESTS_FUZZ_RECENTLY_USED_H_
#define MORLIX_TESTS_FUZZ_RECENTLY_USED_H_

#include <cstddef>
#include <list>
#include <memory>
#include <utility>

namespace morlix_test {

// The one used longest ago makes room for a new one.
template <typename Key, typename Value>
class RecentlyUsed {
 public:
  explicit RecentlyUsed(size_t capacity) : capacity_(capacity) {}

  template <typename Make>
  Value& get(const Key& key, Make&& make) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return *entries_.front().second;
      }
    }
    if (entries_.size() == capacity_) entries_.pop_back();
    entries_.emplace_front(key, make());
    return *entries_.front().second;
  }

 private:
  size_t capacity_;
  std::list<std::pair<Key, std::unique_ptr<Value>>> entries_;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_FUZZ_RECENTLY_USED_H_
