// Calls on the caller's standard library streams, whose caller may have
// asked them to throw (exceptions()) when they fail or end. Our byte
// streams report the end of input by throwing kEndOfInput and refused
// output by returning false; any other exception escaping from inside a
// coder would leave it half way through a step (an encoder handing over
// its ring of output bytes then writes past it at the next point). The
// caller's exceptions mask stays as it is: its stream may be gone before
// ours is.
#ifndef MORLIX_STREAM_QUIET_STREAM_CALL_H_
#define MORLIX_STREAM_QUIET_STREAM_CALL_H_

namespace morlix {

// Runs |call|; false when it threw. The stream's state then tells what
// happened (a stream sets its state before it throws).
template <typename Call>
bool CallQuietly(Call&& call) noexcept {
  try {
    call();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace morlix

#endif  // MORLIX_STREAM_QUIET_STREAM_CALL_H_
