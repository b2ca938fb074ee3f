// Field helpers shared by the sections of the index file: every value is a
// little-endian 4-byte word. Reads turn the input stream's end-of-input
// exception into false so that each caller can name the field it missed.
#ifndef MORLIX_INDEX_SECTION_IO_H_
#define MORLIX_INDEX_SECTION_IO_H_

#include <cstring>

#include "stream/bytestream_in.h"
#include "stream/bytestream_out.h"
#include "types.h"

namespace morlix {
namespace index_io {

// A four-character signature, NUL-terminated for printing.
struct Signature {
  char text[5] = {0, 0, 0, 0, 0};
  bool is(const char* expected) const { return std::memcmp(text, expected, 4) == 0; }
};

inline bool ReadSignature(ByteStreamIn& stream, Signature* signature) {
  try {
    stream.readBytes(reinterpret_cast<U8*>(signature->text), 4);
    return true;
  } catch (int) {
    return false;
  }
}

// Reads one 4-byte field of any 4-byte type.
template <typename T>
bool Read32(ByteStreamIn& stream, T* value) {
  static_assert(sizeof(T) == 4, "index file fields are 4 bytes wide");
  try {
    stream.read32LE(reinterpret_cast<U8*>(value));
    return true;
  } catch (int) {
    return false;
  }
}

inline bool WriteSignature(ByteStreamOut& stream, const char* signature) {
  return stream.writeBytes(reinterpret_cast<const U8*>(signature), 4) ? true : false;
}

template <typename T>
bool Write32(ByteStreamOut& stream, T value) {
  static_assert(sizeof(T) == 4, "index file fields are 4 bytes wide");
  return stream.write32LE(reinterpret_cast<const U8*>(&value)) ? true : false;
}

}  // namespace index_io
}  // namespace morlix

#endif  // MORLIX_INDEX_SECTION_IO_H_
