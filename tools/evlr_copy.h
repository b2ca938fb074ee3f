// The EVLRs of an input carried over to an output. They follow the points,
// whose size changes when points are converted or selected, so they are
// appended once the output's point block is written, and the output's header
// is patched to point at them.
#ifndef MORLIX_TOOLS_EVLR_COPY_H_
#define MORLIX_TOOLS_EVLR_COPY_H_

#include <cstdint>
#include <string>

#include "file_layout.h"

namespace morlix_cli {

// True when every EVLR the header declares was found whole in the input;
// else |why| says what is wrong (empty when the layout gives no reason).
bool EvlrsAreWhole(const FileLayout& layout, std::string* why);

// Whether the input holds EVLRs to copy: a record of chunk checksums that
// comes first belongs to the input's own chunks and is left behind (an MRX
// output has a record of its own).
bool HasEvlrsToCopy(const FileLayout& layout);

// Appends the EVLRs to copy of |layout| (all whole, see above) from |input|
// after the last byte of the file at |output_path| and sets that file's EVLR
// start and count: when the file ends with its own record of chunk
// checksums, which it counts as its first EVLR, they follow it and the count
// includes it. False with the reason in |error|. |start| receives where the
// input's first EVLR would now begin: positions counted from it (such as
// that of a waveform record among them) stay right.
bool AppendEvlrs(const FileLayout& layout, ByteSource* input, const std::string& output_path, uint64_t* start,
                 std::string* error);

// Appends the bytes [begin, end) of |input| to the file at |output_path|;
// |start| receives where they now begin.
bool AppendBytes(ByteSource* input, uint64_t begin, uint64_t end, const std::string& output_path, uint64_t* start,
                 std::string* error);

// Writes |value| as |bytes| little-endian bytes at |offset| of the file at
// |output_path| (a header field).
bool PatchField(const std::string& output_path, uint64_t offset, uint64_t value, int bytes, std::string* error);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_EVLR_COPY_H_
