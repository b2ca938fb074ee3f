// The compressor configuration: the item list of a point format, the
// compressor and coder versions, and the chunk size. Its fields are exactly
// the payload of the compression VLR ("morlix encoded", 22204).
#ifndef MORLIX_POINTS_COMPRESSOR_CONFIG_H_
#define MORLIX_POINTS_COMPRESSOR_CONFIG_H_

#include <string>
#include <vector>

#include "codecs/las_item.h"
#include "types.h"

namespace morlix {

class Morlix {
 public:
  U16 compressor = COMPRESSOR_POINTWISE_CHUNKED;
  U16 coder = CODER_ARITHMETIC;
  U8 version_major = 3;
  U8 version_minor = 4;
  U16 version_revision = 3;
  U32 options = 0;  // bit 0: compatibility mode requested
  U32 chunk_size = CHUNK_SIZE_DEFAULT;
  I64 number_of_special_evlrs = -1;
  I64 offset_to_special_evlrs = -1;
  U16 num_items = 0;
  LASitem* items = nullptr;  // owned; num_items entries

  Morlix() = default;
  ~Morlix();
  Morlix(const Morlix&) = delete;
  Morlix& operator=(const Morlix&) = delete;

  // Builds the item list for |point_type| and |point_size| and chooses the
  // compressor.
  bool setup(U8 point_type, U16 point_size, U16 compressor = COMPRESSOR_POINTWISE_CHUNKED);
  // Validates a configuration read from a file against the record length
  // (0 skips the size comparison).
  bool check(U16 point_size);
  // Sets or clears compatibility mode; only before setup().
  bool request_compatibility_mode(U16 mode);
  // Assigns coder versions to every item.
  bool request_version(U16 version);
  bool set_chunk_size(U32 chunk_size);
  // Replaces the item list by |count| items (used when parsing the VLR).
  void set_items(U16 count, const LASitem* new_items);
  // The last error text, or null.
  const char* get_error() const { return error_.empty() ? nullptr : error_.c_str(); }

  // Bytes of the VLR payload: 34 + 6 per item.
  U32 payload_size() const { return 34u + 6u * num_items; }

 private:
  bool fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool check_item(const LASitem& item);

  std::string error_;
};

}  // namespace morlix

#endif  // MORLIX_POINTS_COMPRESSOR_CONFIG_H_
