// Sets of point records that wait to be processed, held in memory up to a
// budget and beyond it in a temporary file in $TMPDIR: the largest sets in
// memory move to the file first. Several stores, each used on a thread of
// its own, may share one budget. Used by the commands that distribute more
// points than their memory holds.
#ifndef MORLIX_TOOLS_POINT_STORE_H_
#define MORLIX_TOOLS_POINT_STORE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "spill_file.h"

namespace morlix_cli {

// The bytes of points (and of the entries that find those in the file) that
// the stores sharing it hold in memory, against
// the most they may hold together.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  uint64_t limit() const { return limit_; }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  void Take(uint64_t bytes) { used_.fetch_add(bytes, std::memory_order_relaxed); }
  void Give(uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

class PointStore {
 public:
  struct Set;
  using SetId = std::list<Set>::iterator;

  PointStore(size_t record_size, MemoryBudget* budget) : record_size_(record_size), budget_(budget) {}
  ~PointStore();
  PointStore(const PointStore&) = delete;
  PointStore& operator=(const PointStore&) = delete;

  SetId NewSet();
  // Appends |count| records.
  bool Add(SetId set, const uint8_t* records, size_t count, std::string* error) {
    std::vector<uint8_t>* block = set->memory.empty() ? nullptr : &set->memory.back();
    const size_t bytes = count * record_size_;
    if (block == nullptr || block->capacity() - block->size() < bytes) {
      return AddInNewBlocks(set, records, count, error);
    }
    block->insert(block->end(), records, records + bytes);
    set->count += count;
    set->memory_bytes += bytes;
    return true;
  }
  uint64_t Count(SetId set) const;
  // Calls |visit| with runs of the set's records, in the order they were
  // added; stops when it returns false. The set stays where it is meanwhile:
  // |visit| may add to other sets.
  bool ForEach(SetId set, const std::function<bool(const uint8_t*, size_t)>& visit, std::string* error);
  // Forgets the set; its bytes in the file are not reused.
  void Release(SetId set);

  // A set's records one at a time, in the order they were added, through a
  // buffer of |buffer_bytes| for those in the file: sets of several stores
  // are merged without holding them whole. The set must not change while
  // it is read.
  class Reader {
   public:
    Reader(PointStore* store, SetId set, size_t buffer_bytes);
    // The next record; null at the end, or on failure with |error|.
    const uint8_t* Next(std::string* error);

   private:
    PointStore* store_;
    SetId set_;
    size_t buffer_bytes_;
    size_t run_ = 0;  // the spilled run being read, then the memory block
    uint64_t left_in_run_ = 0;
    std::unique_ptr<SpillReader> spilled_;
    size_t at_ = 0;  // in the memory block
  };
  // Bytes written to the temporary file so far.
  uint64_t spilled() const { return file_.size(); }
  // Bytes of the entries that find the sets' runs in the file.
  uint64_t bookkeeping() const { return bookkeeping_; }

  struct Set {
    // Blocks filled one after another: a set grows without being copied.
    std::vector<std::vector<uint8_t>> memory;
    uint64_t memory_bytes = 0;  // in them
    uint64_t reserved = 0;      // the blocks' room
    std::vector<std::pair<uint64_t, uint64_t>> spilled;  // (offset, bytes) in the file
    uint64_t bookkeeping = 0;                            // the budget's count for |spilled|
    uint64_t count = 0;
    bool being_read = false;
  };

 private:
  bool AddInNewBlocks(SetId set, const uint8_t* records, size_t count, std::string* error);
  // Spills when the budget is spent.
  bool Report(std::string* error);
  bool KeepWithinBudget(std::string* error);
  bool Spill(Set* set, std::string* error);
  bool ReadEach(const Set& set, size_t per_read, const std::function<bool(const uint8_t*, size_t)>& visit,
                std::string* error);

  size_t record_size_;
  MemoryBudget* budget_;
  uint64_t bookkeeping_ = 0;
  uint64_t in_memory_ = 0;  // the room of the sets' blocks and their entries, which the budget counts
  // No set of this store holds a first block's bytes or more in memory, as
  // last looked (sets being read aside): spilling would free nothing, and
  // looking again through a tree of many small nodes at each new block
  // would cost time growing with the square of their number.
  bool all_small_ = false;
  std::list<Set> sets_;
  SpillFile file_;
  bool file_open_ = false;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_POINT_STORE_H_
