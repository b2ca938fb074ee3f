/*
 * Formats printf-style text into the handle's fixed error and warning buffers; each new message
 * replaces the last, and overlong text is cut.
 */
#include "las/las_handle.h"

#include <cstdarg>
#include <cstdio>

namespace morlix {

morlix_I32 Fail(LAShandle* dll, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(dll->error, sizeof(dll->error), format, args);
  va_end(args);
  return 1;
}

void Warn(LAShandle* dll, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(dll->warning, sizeof(dll->warning), format, args);
  va_end(args);
}

}  // namespace morlix
