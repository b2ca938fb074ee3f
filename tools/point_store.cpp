#include "point_store.h"

#include <algorithm>

namespace morlix_cli {

namespace {

// Below this a set is not worth a write of its own while the budget still
// holds: spilling it would make many small runs to read back.
constexpr size_t kSmallestSpill = size_t{64} << 10;
constexpr size_t kReadBuffer = size_t{1} << 20;
// A set's blocks grow from the first to the largest, doubling: the many
// small nodes of a tree take little, the large ones few blocks.
constexpr size_t kFirstBlockBytes = size_t{4} << 10;
constexpr size_t kBlockBytes = size_t{1} << 20;

// What one run of a set in the file costs to remember.
constexpr uint64_t kEntryBytes = sizeof(std::pair<uint64_t, uint64_t>);

}  // namespace

PointStore::~PointStore() { budget_->Give(in_memory_); }

PointStore::SetId PointStore::NewSet() { return sets_.emplace(sets_.end()); }

bool PointStore::AddInNewBlocks(SetId set, const uint8_t* records, size_t count, std::string* error) {
  const size_t bytes = count * record_size_;
  for (size_t done = 0; done < bytes;) {
    if (set->memory.empty() || set->memory.back().size() == set->memory.back().capacity()) {
      const size_t wanted = std::clamp<size_t>(set->memory_bytes, kFirstBlockBytes, kBlockBytes);
      set->memory.emplace_back();
      set->memory.back().reserve(std::max(wanted / record_size_, size_t{1}) * record_size_);
      const size_t room = set->memory.back().capacity();
      set->reserved += room;
      in_memory_ += room;
      budget_->Take(room);
    }
    std::vector<uint8_t>& block = set->memory.back();
    const size_t piece = std::min(bytes - done, block.capacity() - block.size());
    block.insert(block.end(), records + done, records + done + piece);
    done += piece;
  }
  set->count += count;
  set->memory_bytes += bytes;
  if (set->memory_bytes >= kFirstBlockBytes) all_small_ = false;
  return Report(error);
}

uint64_t PointStore::Count(SetId set) const { return set->count; }

bool PointStore::Report(std::string* error) {
  return budget_->used() <= budget_->limit() || KeepWithinBudget(error);
}

bool PointStore::KeepWithinBudget(std::string* error) {
  const uint64_t limit = budget_->limit();
  while (budget_->used() > limit / 4 * 3 && !all_small_) {  // room for a while before the next spill
    auto largest = std::max_element(sets_.begin(), sets_.end(), [](const Set& a, const Set& b) {
      return (a.being_read ? 0 : a.memory_bytes) < (b.being_read ? 0 : b.memory_bytes);
    });
    // What the other stores hold is theirs to spill, on their own threads.
    if (largest == sets_.end() || largest->being_read || largest->memory_bytes == 0) return true;
    if (largest->memory_bytes < kSmallestSpill && budget_->used() <= limit) return true;
    // A set that does not fill its first block takes one again at its next
    // point: spilling it would cost an entry for a few points and free
    // nothing for long. The budget is then spent by the sets' first blocks.
    if (largest->memory_bytes < kFirstBlockBytes) {
      all_small_ = true;
      return true;
    }
    if (!Spill(&*largest, error)) return false;
  }
  return true;
}

bool PointStore::Spill(Set* set, std::string* error) {
  if (!file_open_ && !file_.Create(error)) return false;
  file_open_ = true;
  for (const std::vector<uint8_t>& block : set->memory) {
    uint64_t offset = 0;
    if (!file_.Append(block.data(), block.size(), &offset, error)) return false;
    // Runs that follow each other in the file are one entry: a set's blocks
    // go there one after another.
    if (!set->spilled.empty() && set->spilled.back().first + set->spilled.back().second == offset) {
      set->spilled.back().second += block.size();
    } else {
      set->spilled.emplace_back(offset, block.size());
      set->bookkeeping += kEntryBytes;
      bookkeeping_ += kEntryBytes;
      in_memory_ += kEntryBytes;
      budget_->Take(kEntryBytes);
    }
  }
  in_memory_ -= set->reserved;
  budget_->Give(set->reserved);
  set->memory_bytes = 0;
  set->reserved = 0;
  std::vector<std::vector<uint8_t>>().swap(set->memory);
  return true;
}

bool PointStore::ForEach(SetId set, const std::function<bool(const uint8_t*, size_t)>& visit, std::string* error) {
  const size_t per_read = std::max<size_t>(1, kReadBuffer / record_size_);
  set->being_read = true;
  const bool read = ReadEach(*set, per_read, visit, error);
  set->being_read = false;
  if (set->memory_bytes >= kFirstBlockBytes) all_small_ = false;  // it may be spilled again
  return read;
}

bool PointStore::ReadEach(const Set& set, size_t per_read, const std::function<bool(const uint8_t*, size_t)>& visit,
                          std::string* error) {
  for (const auto& [offset, bytes] : set.spilled) {
    SpillReader reader(&file_, offset, bytes, static_cast<size_t>(std::min<uint64_t>(bytes, per_read * record_size_)));
    for (uint64_t left = bytes / record_size_; left > 0;) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(left, per_read));
      const uint8_t* records = reader.Next(count * record_size_, error);
      if (records == nullptr) {
        if (error->empty()) *error = "a temporary file is short";
        return false;
      }
      if (!visit(records, count)) return true;
      left -= count;
    }
  }
  for (const std::vector<uint8_t>& block : set.memory) {
    if (!visit(block.data(), block.size() / record_size_)) return true;
  }
  return true;
}

PointStore::Reader::Reader(PointStore* store, SetId set, size_t buffer_bytes)
    : store_(store), set_(set), buffer_bytes_(std::max(buffer_bytes, store->record_size_)) {}

const uint8_t* PointStore::Reader::Next(std::string* error) {
  const size_t record_size = store_->record_size_;
  for (; run_ < set_->spilled.size(); ++run_, spilled_.reset()) {
    if (!spilled_) {
      const auto& [offset, bytes] = set_->spilled[run_];
      spilled_ = std::make_unique<SpillReader>(&store_->file_, offset, bytes,
                                               static_cast<size_t>(std::min<uint64_t>(bytes, buffer_bytes_)));
      left_in_run_ = bytes / record_size;
    }
    if (left_in_run_ > 0) {
      --left_in_run_;
      const uint8_t* record = spilled_->Next(record_size, error);
      if (record == nullptr && error->empty()) *error = "a temporary file is short";
      return record;
    }
  }
  for (; run_ - set_->spilled.size() < set_->memory.size(); ++run_, at_ = 0) {
    const std::vector<uint8_t>& block = set_->memory[run_ - set_->spilled.size()];
    if (block.size() - at_ >= record_size) {
      at_ += record_size;
      return block.data() + at_ - record_size;
    }
  }
  return nullptr;
}

void PointStore::Release(SetId set) {
  bookkeeping_ -= set->bookkeeping;
  in_memory_ -= set->reserved + set->bookkeeping;
  budget_->Give(set->reserved + set->bookkeeping);
  sets_.erase(set);
}

}  // namespace morlix_cli
