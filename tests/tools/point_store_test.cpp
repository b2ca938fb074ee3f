// The store of points waiting to be organised: every set reads back as
// added, in order, however much of it went to the temporary file; stores
// that share a budget hold no more together than it (and a block).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "point_store.h"

namespace morlix_cli {
namespace {

constexpr size_t kRecord = 34;

// Record |n| of set |set|: bytes that tell where it belongs.
std::vector<uint8_t> RecordOf(unsigned set, uint32_t n) {
  std::vector<uint8_t> record(kRecord, static_cast<uint8_t>(set));
  for (int k = 0; k < 4; ++k) record[k] = static_cast<uint8_t>(n >> (8 * k));
  return record;
}

TEST(PointStoreTest, StoresSharingABudgetHoldNoMoreThanItAndReadBackInOrder) {
  const uint64_t limit = uint64_t{4} << 20;
  const uint64_t block = uint64_t{1} << 20;  // the largest block a set grows by
  MemoryBudget budget(limit);
  PointStore stores[2] = {PointStore(kRecord, &budget), PointStore(kRecord, &budget)};
  constexpr unsigned kSets = 6;
  constexpr uint32_t kPerSet = 100000;  // 20 MB a store
  std::vector<PointStore::SetId> sets[2];
  for (PointStore& store : stores) {
    std::vector<PointStore::SetId>& mine = sets[&store - stores];
    for (unsigned s = 0; s < kSets; ++s) mine.push_back(store.NewSet());
  }
  std::string error;
  uint64_t most = 0;
  for (uint32_t n = 0; n < kPerSet; ++n) {
    for (unsigned s = 0; s < kSets; ++s) {
      for (int which = 0; which < 2; ++which) {
        const std::vector<uint8_t> record = RecordOf(s + 10 * which, n);
        ASSERT_TRUE(stores[which].Add(sets[which][s], record.data(), 1, &error)) << error;
        most = std::max(most, budget.used());
      }
    }
  }
  EXPECT_LE(most, limit + block);
  for (int which = 0; which < 2; ++which) {
    EXPECT_GT(stores[which].spilled(), 0u);
    for (unsigned s = 0; s < kSets; ++s) {
      uint32_t next = 0;
      bool in_order = true;
      ASSERT_TRUE(stores[which].ForEach(
          sets[which][s],
          [&](const uint8_t* records, size_t count) {
            for (size_t k = 0; k < count && in_order; ++k, ++next) {
              const std::vector<uint8_t> expected = RecordOf(s + 10 * which, next);
              in_order = std::equal(expected.begin(), expected.end(), records + k * kRecord);
            }
            return in_order;
          },
          &error))
          << error;
      EXPECT_TRUE(in_order) << "store " << which << ", set " << s << ", record " << next;
      EXPECT_EQ(next, kPerSet);
      stores[which].Release(sets[which][s]);
    }
  }
  EXPECT_EQ(budget.used(), 0u);
}

}  // namespace
}  // namespace morlix_cli
