#include "point_store.h"

#include <algorithm>

namespace morlix_cli {

namespace {

// Below this a set is not worth a write of its own: spilling it would make
// many small runs to read back.
constexpr size_t kSmallestSpill = size_t{64} << 10;
constexpr size_t kReadBuffer = size_t{1} << 20;

}  // namespace

PointStore::SetId PointStore::NewSet() { return sets_.emplace(sets_.end()); }

bool PointStore::Add(SetId set, const uint8_t* records, size_t count, std::string* error) {
  const size_t bytes = count * record_size_;
  set->memory.insert(set->memory.end(), records, records + bytes);
  set->count += count;
  in_memory_ += bytes;
  return in_memory_ <= memory_ || KeepWithinBudget(error);
}

uint64_t PointStore::Count(SetId set) const { return set->count; }

bool PointStore::KeepWithinBudget(std::string* error) {
  while (in_memory_ > memory_ / 2) {
    auto largest = std::max_element(sets_.begin(), sets_.end(), [](const Set& a, const Set& b) {
      return (a.being_read ? 0 : a.memory.size()) < (b.being_read ? 0 : b.memory.size());
    });
    if (largest != sets_.end() && largest->being_read) return true;
    if (largest == sets_.end() || largest->memory.size() < kSmallestSpill) return true;
    if (!Spill(&*largest, error)) return false;
  }
  return true;
}

bool PointStore::Spill(Set* set, std::string* error) {
  if (!file_open_ && !file_.Create(error)) return false;
  file_open_ = true;
  uint64_t offset = 0;
  if (!file_.Append(set->memory.data(), set->memory.size(), &offset, error)) return false;
  set->spilled.emplace_back(offset, set->memory.size());
  in_memory_ -= set->memory.size();
  std::vector<uint8_t>().swap(set->memory);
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
  if (!set.memory.empty()) visit(set.memory.data(), set.memory.size() / record_size_);
  return true;
}

void PointStore::Release(SetId set) {
  in_memory_ -= set->memory.size();
  sets_.erase(set);
}

}  // namespace morlix_cli
