#include "las/vlr_records.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "las/las_format.h"
#include "version.h"

namespace morlix {

namespace {

// A user id as VLRs store and compare it: at most 16 characters, zero-padded,
// with a terminator so that it can go into messages.
struct UserId {
  char text[17] = {};
  explicit UserId(const char* user_id) { memcpy(text, user_id, strnlen(user_id, 16)); }
};

// Makes room for one more VLR at the end of the array and counts it. A header
// without an array gets one of a single entry, whatever its count said.
morlix_vlr_struct* AppendVlr(LAShandle* dll) {
  morlix_header_struct& h = dll->header;
  const U64 count = h.vlrs ? U64{h.number_of_variable_length_records} + 1 : 1;
  void* grown = count <= 0xFFFFFFFFu ? realloc(h.vlrs, count * sizeof(morlix_vlr_struct)) : nullptr;
  if (grown == nullptr) {
    // Nothing changes: the count must never describe more entries than exist.
    if (h.vlrs) {
      Fail(dll, "reallocating vlrs[%u] array", static_cast<U32>(count));
    } else {
      Fail(dll, "allocating vlrs[1] array");
    }
    return nullptr;
  }
  h.vlrs = static_cast<morlix_vlr_struct*>(grown);
  h.number_of_variable_length_records = static_cast<U32>(count);
  h.offset_to_point_data += kVlrHeaderSize;
  return &h.vlrs[count - 1];
}

}  // namespace

bool is_vlr(const morlix_vlr_struct& vlr, const char* user_id, U16 record_id) {
  return vlr.record_id == record_id && strncmp(vlr.user_id, user_id, sizeof(vlr.user_id)) == 0;
}

I64 find_vlr(const morlix_header_struct& h, const char* user_id, U16 record_id) {
  if (h.vlrs == nullptr) return -1;
  for (U32 i = 0; i < h.number_of_variable_length_records; i++) {
    if (is_vlr(h.vlrs[i], user_id, record_id)) return i;
  }
  return -1;
}

morlix_I32 check_vlr_arguments(LAShandle* dll, const morlix_CHAR* user_id, U16 length, const U8* data) {
  if (user_id == nullptr) return Fail(dll, "morlix_CHAR pointer 'user_id' is zero");
  if (length > 0 && data == nullptr) {
    return Fail(dll, "record_length_after_header of VLR is %u but data pointer is zero", length);
  }
  return 0;
}

morlix_I32 add_vlr(LAShandle* dll, const morlix_CHAR* user_id, morlix_U16 record_id, morlix_U16 length,
                   const morlix_CHAR* description, const morlix_U8* data) {
  if (check_vlr_arguments(dll, user_id, length, data)) return 1;
  morlix_header_struct& h = dll->header;
  // Copies first: the arguments may point into the entry being replaced or
  // into the array that is about to move.
  const UserId id(user_id);
  char text[32] = {};
  if (description) {
    memcpy(text, description, strnlen(description, sizeof(text)));
  } else {
    FillSoftwareText(text);
  }
  std::unique_ptr<U8[]> payload;
  if (length > 0) {
    payload.reset(new U8[length]);
    memcpy(payload.get(), data, length);
  }

  morlix_vlr_struct* entry = nullptr;
  const I64 found = find_vlr(h, id.text, record_id);
  if (found >= 0) {
    entry = &h.vlrs[found];
    h.offset_to_point_data -= entry->record_length_after_header;
    delete[] entry->data;
  } else {
    entry = AppendVlr(dll);
    if (entry == nullptr) return 1;
  }
  memset(entry, 0, sizeof(*entry));
  memcpy(entry->user_id, id.text, sizeof(entry->user_id));
  entry->record_id = record_id;
  entry->record_length_after_header = length;
  memcpy(entry->description, text, sizeof(entry->description));
  h.offset_to_point_data += length;
  entry->data = payload.release();
  return 0;
}

morlix_I32 remove_vlr(LAShandle* dll, const morlix_CHAR* user_id, morlix_U16 record_id) {
  if (user_id == nullptr) return Fail(dll, "morlix_CHAR pointer 'user_id' is zero");
  morlix_header_struct& h = dll->header;
  const UserId id(user_id);
  if (h.vlrs == nullptr) {
    return Fail(dll, "cannot remove VLR with user_id '%s' and record_id %d because header has no VLRs", id.text,
                record_id);
  }
  const I64 found = find_vlr(h, id.text, record_id);
  if (found < 0) {
    return Fail(dll, "cannot find VLR with user_id '%s' and record_id %d among the %u VLRs in the header", id.text,
                record_id, h.number_of_variable_length_records);
  }
  const U32 index = static_cast<U32>(found);
  h.offset_to_point_data -= kVlrHeaderSize + h.vlrs[index].record_length_after_header;
  delete[] h.vlrs[index].data;
  const U32 count = h.number_of_variable_length_records - 1;
  memmove(&h.vlrs[index], &h.vlrs[index + 1], (count - index) * sizeof(morlix_vlr_struct));
  h.number_of_variable_length_records = count;
  if (count == 0) {
    free(h.vlrs);
    h.vlrs = nullptr;
  } else if (void* shrunk = realloc(h.vlrs, count * sizeof(morlix_vlr_struct))) {
    h.vlrs = static_cast<morlix_vlr_struct*>(shrunk);
  }  // a block that cannot shrink still holds every entry: the removal stands
  return 0;
}

}  // namespace morlix
