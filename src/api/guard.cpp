/*
 * Formats messages into the handle's fixed error and warning buffers, where vsnprintf cuts long
 * text and terminates it; Fail's constant 1 lets callers return it directly.
 */
#include "api/guard.h"

#include <cstdarg>
#include <cstdio>

namespace morlix::api {

morlix_I32 Fail(morlix_dll* dll, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(dll->error, sizeof(dll->error), format, args);
  va_end(args);
  return 1;
}

void Warn(morlix_dll* dll, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(dll->warning, sizeof(dll->warning), format, args);
  va_end(args);
}

}  // namespace morlix::api
