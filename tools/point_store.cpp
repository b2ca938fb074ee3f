#include "point_store.h"

#include <algorithm>

namespace morlix_cli {

namespace {

// Below this a set is not worth a write of its own: spilling it would make
// many small runs to read back.
constexpr size_t kSmallestSpill = size_t{64} << 10;
constexpr size_t kReadBuffer = size_t{1} << 20;
constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

PointStore::SetId PointStore::NewSet() { return sets_.emplace(sets_.end()); }

bool PointStore::AddInNewBlocks(SetId set, const uint8_t* records, size_t count, std::string* error) {
  const size_t bytes = count * record_size_;
  for (size_t done = 0; done < bytes;) {
    if (set->memory.empty() || set->memory.back().size() == set->memory.back().capacity()) {
      set->memory.emplace_back();
      set->memory.back().reserve(std::max(kBlockBytes / record_size_, size_t{1}) * record_size_);
    }
    std::vector<uint8_t>& block = set->memory.back();
    const size_t piece = std::min(bytes - done, block.capacity() - block.size());
    block.insert(block.end(), records + done, records + done + piece);
    done += piece;
  }
  set->count += count;
  set->memory_bytes += bytes;
  in_memory_ += bytes;
  return in_memory_ <= memory_ || KeepWithinBudget(error);
}

uint64_t PointStore::Count(SetId set) const { return set->count; }

bool PointStore::KeepWithinBudget(std::string* error) {
  while (in_memory_ > memory_ / 4 * 3) {  // room for a while before the next spill
    auto largest = std::max_element(sets_.begin(), sets_.end(), [](const Set& a, const Set& b) {
      return (a.being_read ? 0 : a.memory_bytes) < (b.being_read ? 0 : b.memory_bytes);
    });
    if (largest == sets_.end() || largest->being_read || largest->memory_bytes < kSmallestSpill) return true;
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
    set->spilled.emplace_back(offset, block.size());
  }
  in_memory_ -= set->memory_bytes;
  set->memory_bytes = 0;
  std::vector<std::vector<uint8_t>>().swap(set->memory);
  return true;
}

bool PointStore::ForEach(SetId set, const std::function<bool(const uint8_t*, size_t)>& visit, std::string* error) {
  const size_t per_read = std::max<size_t>(1, kReadBuffer / record_size_);
  set->being_read = true;
  const bool read = ReadEach(*set, per_read, visit, error);
  set->being_read = false;
  return read;
}

bool PointStore::ReadEach(const Set& set, size_t per_read, const std::function<bool(const uint8_t*, size_t)>& visit,
                          std::string* error) {
  for (const auto& [offset, bytes] : set.spilled) {
    SpillReader reader(&file_, offset, bytes, per_read * record_size_);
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

void PointStore::Release(SetId set) {
  in_memory_ -= set->memory_bytes;
  sets_.erase(set);
}

}  // namespace morlix_cli
