// Who owns the memory of a header: user data and VLR payloads are new[]'ed,
// the VLR array is malloc'ed.
#ifndef MORLIX_LAS_HEADER_MEMORY_H_
#define MORLIX_LAS_HEADER_MEMORY_H_

#include "morlix.h"

namespace morlix {

// Frees the VLR array and every payload in it; the count stays.
void ReleaseVlrs(morlix_header_struct* header);
// Frees both blocks of user data and the VLRs.
void ReleaseHeaderData(morlix_header_struct* header);

}  // namespace morlix

#endif  // MORLIX_LAS_HEADER_MEMORY_H_
