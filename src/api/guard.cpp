#include "api/guard.h"

#include <cstdarg>
#include <cstdio>

namespace morlix::api {

const StateRule kAnyState{};
const StateRule kIdleOnly{"reader is already open", "writer is already open", false};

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

morlix_I32 Succeed(morlix_dll* dll) {
  dll->error[0] = '\0';
  return 0;
}

const char* StateRefusal(const morlix_dll* dll, const StateRule& rule) {
  const char* reader = dll->point_reader ? rule.if_reader : nullptr;
  const char* writer = dll->point_writer ? rule.if_writer : nullptr;
  if (rule.writer_first) return writer ? writer : reader;
  return reader ? reader : writer;
}

}  // namespace morlix::api
