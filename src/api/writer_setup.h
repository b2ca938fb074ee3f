// The item configuration of a writer, shared with the compression VLR
// builder.
#ifndef MORLIX_API_WRITER_SETUP_H_
#define MORLIX_API_WRITER_SETUP_H_

#include "api/handle.h"

namespace morlix {
class Morlix;
namespace api {

// Builds the item list, binds it to the point record and chooses the
// compressor and versions. Returns 0, or 1 with the reason in dll->error.
morlix_I32 configure_items_for_writing(morlix_dll* dll, Morlix& config, bool compress);

}  // namespace api
}  // namespace morlix

#endif  // MORLIX_API_WRITER_SETUP_H_
