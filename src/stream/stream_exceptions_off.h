// The caller's standard library stream with its exceptions set aside while
// a byte stream of ours holds it: our streams report the end of input by
// throwing kEndOfInput and refused output by returning false, and a
// std::ios_base::failure escaping from inside a coder would leave it half
// way through a step (an encoder whose ring of output bytes was being
// handed over writes past it at the next point). The stream's state still
// tells what happened; its exceptions come back when ours lets it go.
#ifndef MORLIX_STREAM_STREAM_EXCEPTIONS_OFF_H_
#define MORLIX_STREAM_STREAM_EXCEPTIONS_OFF_H_

#include <ios>

namespace morlix {

class StreamExceptionsOff {
 public:
  explicit StreamExceptionsOff(std::ios& stream) : stream_(stream), mask_(stream.exceptions()) {
    stream.exceptions(std::ios_base::goodbit);
  }
  ~StreamExceptionsOff() {
    // Setting the mask back throws at once when the state has one of its
    // bits; the mask is set all the same.
    try {
      stream_.exceptions(mask_);
    } catch (const std::ios_base::failure&) {
    }
  }
  StreamExceptionsOff(const StreamExceptionsOff&) = delete;
  StreamExceptionsOff& operator=(const StreamExceptionsOff&) = delete;

 private:
  std::ios& stream_;  // not owned
  std::ios_base::iostate mask_;
};

}  // namespace morlix

#endif  // MORLIX_STREAM_STREAM_EXCEPTIONS_OFF_H_
