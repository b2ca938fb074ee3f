// Caller-supplied sources and sinks for tests of the interface that reads
// and writes through them: they keep every request they get, and can fail,
// deliver in small pieces or end early, as a network or a broken disk does.
#ifndef MORLIX_TESTS_SUPPORT_TEST_SOURCES_H_
#define MORLIX_TESTS_SUPPORT_TEST_SOURCES_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "morlix.h"

namespace morlix_test {

// The bytes of a file served by offset.
class RecordingSource {
 public:
  struct Request {
    uint64_t offset;
    uint64_t size;
  };

  explicit RecordingSource(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  morlix_source_struct source() { return morlix_source_struct{&Read, &Size, this}; }
  const std::vector<Request>& requests() const { return requests_; }
  // The bytes handed out, counting those asked for twice twice.
  uint64_t bytes_served() const { return served_; }
  void forget_requests() {
    requests_.clear();
    served_ = 0;
  }

  // Faults: every request touching a byte at or beyond |offset| fails; at
  // most |piece| bytes per call; the bytes end at |offset| while the size
  // stays the whole file's.
  void fail_from(uint64_t offset) { fail_from_ = offset; }
  void deliver_in_pieces_of(uint64_t piece) { piece_ = piece; }
  void end_early_at(uint64_t offset) { end_at_ = offset; }
  // A source that claims one byte more than asked for in every request
  // touching a byte at or beyond |offset|.
  void claim_more_from(uint64_t offset) { claim_more_from_ = offset; }

 private:
  static morlix_I64 Read(void* user, morlix_U64 offset, morlix_U64 size, morlix_U8* buffer) {
    auto* self = static_cast<RecordingSource*>(user);
    self->requests_.push_back({offset, size});
    if (offset + size > self->fail_from_) return -1;
    const uint64_t end = std::min<uint64_t>(self->bytes_.size(), self->end_at_);
    if (offset >= end) return 0;
    const uint64_t count = std::min({size, end - offset, self->piece_});
    std::memcpy(buffer, self->bytes_.data() + offset, count);
    self->served_ += count;
    if (offset + size > self->claim_more_from_) return static_cast<morlix_I64>(size + 1);
    return static_cast<morlix_I64>(count);
  }
  static morlix_I64 Size(void* user) { return static_cast<morlix_I64>(static_cast<RecordingSource*>(user)->bytes_.size()); }

  std::vector<unsigned char> bytes_;
  std::vector<Request> requests_;
  uint64_t served_ = 0;
  uint64_t fail_from_ = UINT64_MAX;
  uint64_t piece_ = UINT64_MAX;
  uint64_t end_at_ = UINT64_MAX;
  uint64_t claim_more_from_ = UINT64_MAX;
};

// A growing block of bytes as a sink, with or without seeking; it can
// refuse the bytes beyond a limit, as a full disk does.
class RecordingSink {
 public:
  explicit RecordingSink(bool can_seek = true, uint64_t limit = UINT64_MAX) : can_seek_(can_seek), limit_(limit) {}

  morlix_sink_struct sink() { return morlix_sink_struct{&Write, can_seek_ ? &Seek : nullptr, &Discard, this}; }
  // Fault: the seek function fails from its |n|th call on (0 the first).
  void refuse_seeks_from(int n) { refuse_seeks_from_ = n; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  int writes() const { return writes_; }
  bool discarded() const { return discarded_; }

 private:
  static morlix_I32 Write(void* user, const morlix_U8* data, morlix_U64 size) {
    auto* self = static_cast<RecordingSink*>(user);
    self->writes_++;
    if (self->position_ + size > self->limit_) return 1;
    if (self->position_ + size > self->bytes_.size()) self->bytes_.resize(self->position_ + size);
    std::memcpy(self->bytes_.data() + self->position_, data, size);
    self->position_ += size;
    return 0;
  }
  static morlix_I32 Seek(void* user, morlix_U64 offset) {
    auto* self = static_cast<RecordingSink*>(user);
    if (self->seeks_++ >= self->refuse_seeks_from_ || offset > self->bytes_.size()) return 1;
    self->position_ = offset;
    return 0;
  }
  static void Discard(void* user) {
    auto* self = static_cast<RecordingSink*>(user);
    self->bytes_.clear();
    self->position_ = 0;
    self->discarded_ = true;
  }

  bool can_seek_;
  uint64_t limit_;
  std::vector<unsigned char> bytes_;
  uint64_t position_ = 0;
  int writes_ = 0;
  int seeks_ = 0;
  int refuse_seeks_from_ = INT32_MAX;
  bool discarded_ = false;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_TEST_SOURCES_H_
