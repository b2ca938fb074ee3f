// The part of the handle record that the LAS container reads and changes:
// the header and point record of the file being written or read, the two
// messages, the extra-bytes attributes, and compatibility mode with the
// options that choose it. The handle record builds on it.
#ifndef MORLIX_LAS_LAS_HANDLE_H_
#define MORLIX_LAS_LAS_HANDLE_H_

#include <memory>

#include "las/las_attributer.h"
#include "morlix.h"

namespace morlix {

struct LAShandle {
  morlix_header_struct header;
  morlix_point_struct point;
  char error[1024];
  char warning[1024];
  std::unique_ptr<LASattributer> attributer;
  morlix_BOOL preserve_generating_software;
  morlix_BOOL request_native_extension;
  morlix_BOOL request_compatibility_mode;
  morlix_BOOL compatibility_mode;
  // Where the compatibility attributes start in the point's extra bytes;
  // -1 for one that is not there.
  morlix_I32 scan_angle_start;
  morlix_I32 extended_returns_start;
  morlix_I32 classification_start;
  morlix_I32 flags_and_channel_start;
  morlix_I32 nir_band_start;
};

// Formats a message into dll->error (cut to 1023 chars) and returns 1.
morlix_I32 Fail(LAShandle* dll, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats a message into dll->warning.
void Warn(LAShandle* dll, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace morlix

#endif  // MORLIX_LAS_LAS_HANDLE_H_
