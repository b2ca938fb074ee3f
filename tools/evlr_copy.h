// The EVLRs of an input carried over to an output. They follow the points,
// whose size changes when points are converted or selected, so they are
// appended once the output's point block is written, and the output's header
// is patched to point at them.
#ifndef MORLIX_TOOLS_EVLR_COPY_H_
#define MORLIX_TOOLS_EVLR_COPY_H_

#include <string>

#include "file_layout.h"

namespace morlix_cli {

// True when every EVLR the header declares was found whole in the input;
// else |why| says what is wrong (empty when the layout gives no reason).
bool EvlrsAreWhole(const FileLayout& layout, std::string* why);

// Whether the input holds EVLRs to copy: all but the record of chunk
// checksums, which belongs to the input's own chunks (an MRX output gets a
// record of its own).
bool HasEvlrsToCopy(const FileLayout& layout);

// Appends the EVLRs to copy of |layout| (all whole, see above) from |input|
// after the last byte of the file at |output_path| and sets that file's EVLR
// start and count: after the output's own record of chunk checksums, when
// it counts one, and counting it; false with the reason in |error|.
bool AppendEvlrs(const FileLayout& layout, ByteSource* input, const std::string& output_path, std::string* error);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_EVLR_COPY_H_
