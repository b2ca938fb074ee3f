// The library's own version, stored in every file it writes.
#ifndef MORLIX_VERSION_H_
#define MORLIX_VERSION_H_

namespace morlix {

constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 4;
constexpr int kVersionRevision = 3;
constexpr int kVersionBuild = 191111;

// The generating-software text of written headers and the description of
// the compression VLR: "Morlix DLL 3.4 r3 (191111)".
constexpr const char* kSoftwareFormat = "Morlix DLL %d.%d r%d (%d)";

// Writes that text into a 32-byte field, zero-padded.
void FillSoftwareText(char field[32]);

}  // namespace morlix

#endif  // MORLIX_VERSION_H_
