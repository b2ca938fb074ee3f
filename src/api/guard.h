// The shape every exported function shares: null handle, exception guard,
// pointer tests, state tests in their fixed order, work, success.
#ifndef MORLIX_API_GUARD_H_
#define MORLIX_API_GUARD_H_

#include <initializer_list>

#include "api/handle.h"

namespace morlix::api {

// Fail formats a message into dll->error (cut to 1023 chars) and returns 1,
// Warn one into dll->warning; they live with the handle's LAS part, which
// reports through them too.
using morlix::Fail;
using morlix::Warn;
// Empties dll->error and returns 0.
inline morlix_I32 Succeed(morlix_dll* dll) {
  dll->error[0] = '\0';
  return 0;
}

// A pointer argument and the message for it being null.
struct Required {
  const void* pointer;
  const char* message;
};

// Which handle states a call refuses, and with which messages. Tests run in
// the order: reader open, then writer open (or the reverse when
// |writer_first|); |needs| names a state the call cannot work without.
struct StateRule {
  const char* if_reader = nullptr;
  const char* if_writer = nullptr;
  bool writer_first = false;
};

// The per-point functions go through the guard too, so its tests are
// inline and the rule constants visible to the compiler.
inline constexpr StateRule kAnyState{};
// The option functions and the openers: "reader is already open", then
// "writer is already open".
inline constexpr StateRule kIdleOnly{"reader is already open", "writer is already open", false};

// The state test of |rule|; returns the refusal message or null.
inline const char* StateRefusal(const morlix_dll* dll, const StateRule& rule) {
  const char* reader = dll->point_reader ? rule.if_reader : nullptr;
  const char* writer = dll->point_writer ? rule.if_writer : nullptr;
  if (rule.writer_first) return writer ? writer : reader;
  return reader ? reader : writer;
}

// Runs |work| for the exported function |name| after the null-argument and
// state tests; an escaping exception becomes "internal error in <name>".
template <typename Work>
morlix_I32 Guarded(morlix_POINTER pointer, const char* name, std::initializer_list<Required> required,
                   const StateRule& rule, Work&& work) {
  if (pointer == nullptr) return 1;  // nowhere to put a message
  morlix_dll* dll = static_cast<morlix_dll*>(pointer);
  try {
    for (const Required& r : required) {
      if (r.pointer == nullptr) return Fail(dll, "%s", r.message);
    }
    if (const char* refusal = StateRefusal(dll, rule)) return Fail(dll, "%s", refusal);
    return work(dll);
  } catch (...) {
    return Fail(dll, "internal error in %s", name);
  }
}

}  // namespace morlix::api

#endif  // MORLIX_API_GUARD_H_
