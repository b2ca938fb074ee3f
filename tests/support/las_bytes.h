// Byte-level helpers for tests that look inside LAS and MRX files.
#ifndef MORLIX_TESTS_SUPPORT_LAS_BYTES_H_
#define MORLIX_TESTS_SUPPORT_LAS_BYTES_H_

#include <cstdint>
#include <cstring>
#include <streambuf>
#include <string>
#include <vector>

#include "morlix.h"

namespace morlix_test {

using Bytes = std::vector<unsigned char>;

// The little-endian value at |at|; 0 when the bytes end before it.
template <typename T>
inline T ValueAt(const Bytes& bytes, size_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

// Where the chunk table starting at |table| ends in a file that ends with the
// chunks' checksum record after it (100 bytes and 4 per chunk).
inline size_t ChunkTableEnd(const Bytes& file, size_t table) {
  return file.size() - (100 + 4 * size_t{ValueAt<uint32_t>(file, table + 4)});
}

// The record bytes of a point of format 0-5 as a LAS file stores them: the
// 20-byte core, GPS time, colour, wave packet, extra bytes.
inline void StoreRecord(const morlix_point_struct& p, int format, unsigned char* record) {
  std::memcpy(record, &p, 20);
  size_t at = 20;
  if (format == 1 || format >= 3) {
    std::memcpy(record + at, &p.gps_time, 8);
    at += 8;
  }
  if (format == 2 || format == 3 || format == 5) {
    std::memcpy(record + at, p.rgb, 6);
    at += 6;
  }
  if (format >= 4) {
    std::memcpy(record + at, p.wave_packet, 29);
    at += 29;
  }
  if (p.num_extra_bytes > 0) std::memcpy(record + at, p.extra_bytes, static_cast<size_t>(p.num_extra_bytes));
}

inline void LoadRecord(const unsigned char* record, int format, morlix_point_struct* p) {
  std::memcpy(p, record, 20);
  size_t at = 20;
  if (format == 1 || format >= 3) {
    std::memcpy(&p->gps_time, record + at, 8);
    at += 8;
  }
  if (format == 2 || format == 3 || format == 5) {
    std::memcpy(p->rgb, record + at, 6);
    at += 6;
  }
  if (format >= 4) {
    std::memcpy(p->wave_packet, record + at, 29);
    at += 29;
  }
  if (p->num_extra_bytes > 0) std::memcpy(p->extra_bytes, record + at, static_cast<size_t>(p->num_extra_bytes));
}

// An output stream that, like a pipe, cannot tell or change its position.
class PipeBuffer : public std::streambuf {
 public:
  const std::string& bytes() const { return bytes_; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) bytes_.push_back(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string bytes_;
};

// |las| with one EVLR appended after its points.
inline Bytes WithEvlr(Bytes las) {
  const uint64_t start = las.size();
  Bytes evlr(60, 0);
  const uint16_t record_id = 4242;
  const uint64_t length = 12;
  std::memcpy(evlr.data() + 2, "morlix test", 11);
  std::memcpy(evlr.data() + 18, &record_id, 2);
  std::memcpy(evlr.data() + 20, &length, 8);
  std::memcpy(evlr.data() + 28, "an EVLR", 7);
  evlr.insert(evlr.end(), {'p', 'a', 'y', 'l', 'o', 'a', 'd', ' ', 'b', 'y', 't', 'e'});
  las.insert(las.end(), evlr.begin(), evlr.end());
  const uint32_t count = 1;
  std::memcpy(las.data() + 235, &start, 8);
  std::memcpy(las.data() + 243, &count, 4);
  return las;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_LAS_BYTES_H_
