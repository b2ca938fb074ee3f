// 64-bit tell and seek on stdio files for the platforms we build on.
#ifndef MORLIX_STREAM_FILE_POSITION_H_
#define MORLIX_STREAM_FILE_POSITION_H_

#include <cstdio>

#include "types.h"

namespace morlix {

inline I64 FileTell(FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return static_cast<I64>(ftello(file));
#endif
}

// True when the seek succeeded.
inline bool FileSeek(FILE* file, I64 offset, int origin) {
#ifdef _WIN32
  return _fseeki64(file, offset, origin) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), origin) == 0;
#endif
}

}  // namespace morlix

#endif  // MORLIX_STREAM_FILE_POSITION_H_
