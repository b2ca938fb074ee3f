// Reads a fuzz input front to back as bytes and little-endian values; past
// its end every value is 0. Each multi-byte value is read one byte per
// statement: the operands of one expression are evaluated in no fixed
// order, and compilers that differ there would parse the same input into
// different scripts, so a corpus found with one would not check the same
// thing when replayed with another.
#ifndef MORLIX_TESTS_FUZZ_FUZZ_CURSOR_H_
#define MORLIX_TESTS_FUZZ_FUZZ_CURSOR_H_

#include <cstddef>
#include <cstdint>

namespace morlix_fuzz {

class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() {
    const uint16_t low = byte();
    const uint16_t high = byte();
    return static_cast<uint16_t>(low | high << 8);
  }
  uint32_t u32() {
    const uint32_t low = u16();
    const uint32_t high = u16();
    return low | high << 16;
  }
  uint64_t u64() {
    const uint64_t low = u32();
    const uint64_t high = u32();
    return low | high << 32;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace morlix_fuzz

#endif  // MORLIX_TESTS_FUZZ_FUZZ_CURSOR_H_
