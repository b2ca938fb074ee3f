// The fields of the records this library stores after the points (the
// chunks' checksum record, an organised file's records): little-endian
// numbers and NUL-padded texts, built up in a byte vector and taken from a
// block read whole. The host is little-endian, so values are copied as they
// are.
#ifndef MORLIX_STREAM_RECORD_FIELDS_H_
#define MORLIX_STREAM_RECORD_FIELDS_H_

#include <algorithm>
#include <cstring>
#include <vector>

#include "types.h"

namespace morlix {

template <typename T>
void Put(std::vector<U8>* out, T value) {
  U8 bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out->insert(out->end(), bytes, bytes + sizeof(T));
}

template <typename T>
T Take(const U8* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// |text| in a field of |width| bytes, cut or padded with NULs.
inline void PutText(std::vector<U8>* out, const char* text, size_t width) {
  const size_t length = std::min(std::strlen(text), width);
  out->insert(out->end(), text, text + length);
  out->insert(out->end(), width - length, 0);
}

// The 60-byte header of a LAS 1.4 EVLR: reserved word, user id, record id,
// the payload's length and the description.
inline std::vector<U8> EncodeEvlrHeader(const char* user_id, U16 record_id, U64 payload_length,
                                        const char* description) {
  std::vector<U8> head;
  head.reserve(60);
  Put<U16>(&head, 0);
  PutText(&head, user_id, 16);
  Put<U16>(&head, record_id);
  Put<U64>(&head, payload_length);
  PutText(&head, description, 32);
  return head;
}

// Whether the EVLR header |head| has this user id (over at most 16 bytes)
// and record id; its payload's length is Take<U64>(head + 20).
inline bool EvlrHeaderIs(const U8* head, const char* user_id, U16 record_id) {
  return Take<U16>(head + 18) == record_id && std::strncmp(reinterpret_cast<const char*>(head + 2), user_id, 16) == 0;
}

}  // namespace morlix

#endif  // MORLIX_STREAM_RECORD_FIELDS_H_
