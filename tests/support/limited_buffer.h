// An output stream buffer that takes the first |limit| bytes and refuses the
// rest, as a full disk does.
#ifndef MORLIX_TESTS_SUPPORT_LIMITED_BUFFER_H_
#define MORLIX_TESTS_SUPPORT_LIMITED_BUFFER_H_

#include <cstddef>
#include <streambuf>

namespace morlix_test {

class LimitedBuffer : public std::streambuf {
 public:
  explicit LimitedBuffer(size_t limit) : limit_(limit) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (taken_ >= limit_) return traits_type::eof();
    taken_++;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    const std::streamsize room = static_cast<std::streamsize>(limit_ - taken_);
    const std::streamsize taken = n < room ? n : room;
    taken_ += static_cast<size_t>(taken);
    return taken;
  }

 private:
  size_t limit_;
  size_t taken_ = 0;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_LIMITED_BUFFER_H_
