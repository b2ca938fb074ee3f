// The store of points waiting to be organised: every set reads back as
// added, in order, however much of it went to the temporary file; stores
// that share a budget hold no more together than it (and a block), and what
// they keep to find the spilled points stays small beside those.
#include <gtest/gtest.h>

#include <algorithm>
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

// Whether set |s| of |store| reads back as records 0 to |count| - 1 of |tag|.
::testing::AssertionResult ReadsBackInOrder(PointStore* store, PointStore::SetId set, unsigned tag, uint32_t count) {
  uint32_t next = 0;
  bool in_order = true;
  std::string error;
  const bool read = store->ForEach(
      set,
      [&](const uint8_t* records, size_t got) {
        for (size_t k = 0; k < got && in_order; ++k, ++next) {
          const std::vector<uint8_t> expected = RecordOf(tag, next);
          in_order = std::equal(expected.begin(), expected.end(), records + k * kRecord);
        }
        return in_order;
      },
      &error);
  if (!read) return ::testing::AssertionFailure() << error;
  if (!in_order || next != count) return ::testing::AssertionFailure() << "set " << tag << " breaks at record " << next;
  return ::testing::AssertionSuccess();
}

// Points added a few at a time to more sets than the budget holds first
// blocks of: spilling must not turn into a run in the file (and an entry
// to find it) for every few points.
TEST(PointStoreTest, ManySetsUnderASmallBudgetKeepFewEntries) {
  struct Case {
    uint64_t limit;
    unsigned sets;
    uint32_t per_set;
    uint32_t per_add;
  };
  const Case cases[] = {
      {64 << 10, 16, 20000, 1},    // as many sets as first blocks: the budget holds
      {64 << 10, 200, 2000, 1},    // twelve times as many
      {64 << 10, 1000, 400, 3},    // sixty times as many, a few points an add
      {1 << 20, 2000, 300, 1},     // a larger budget, still outnumbered
  };
  const uint64_t first_block = uint64_t{4} << 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sets << " sets under " << c.limit);
    MemoryBudget budget(c.limit);
    PointStore store(kRecord, &budget);
    std::vector<PointStore::SetId> sets;
    for (unsigned s = 0; s < c.sets; ++s) sets.push_back(store.NewSet());
    std::string error;
    uint64_t most = 0;
    for (uint32_t n = 0; n < c.per_set; n += c.per_add) {
      for (unsigned s = 0; s < c.sets; ++s) {
        std::vector<uint8_t> records;
        for (uint32_t k = n; k < n + c.per_add && k < c.per_set; ++k) {
          const std::vector<uint8_t> record = RecordOf(s, k);
          records.insert(records.end(), record.begin(), record.end());
        }
        ASSERT_TRUE(store.Add(sets[s], records.data(), records.size() / kRecord, &error)) << error;
        most = std::max(most, budget.used());
      }
    }
    EXPECT_GT(store.spilled(), 0u);
    // Each entry finds a run of at least a first block of points.
    EXPECT_LE(store.bookkeeping() * first_block, store.spilled() * 16);
    // The budget, or the first blocks where they outnumber it, and the entries.
    EXPECT_LE(most, std::max<uint64_t>(c.limit, c.sets * first_block) + (uint64_t{1} << 20) + store.bookkeeping());
    for (unsigned s = 0; s < c.sets; ++s) {
      EXPECT_TRUE(ReadsBackInOrder(&store, sets[s], s, c.per_set));
      store.Release(sets[s]);
    }
    EXPECT_EQ(store.bookkeeping(), 0u);
    EXPECT_EQ(budget.used(), 0u);
  }
}

}  // namespace
}  // namespace morlix_cli
