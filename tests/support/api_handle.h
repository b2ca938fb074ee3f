// A handle for the length of one scope, for tests of the public interface;
// whatever is still open is closed on the way out.
#ifndef MORLIX_TESTS_SUPPORT_API_HANDLE_H_
#define MORLIX_TESTS_SUPPORT_API_HANDLE_H_

#include <string>

#include "morlix.h"

namespace morlix_test {

class Handle {
 public:
  Handle() { morlix_create(&pointer_); }
  ~Handle() {
    morlix_close_reader(pointer_);
    morlix_close_writer(pointer_);
    morlix_destroy(pointer_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  morlix_POINTER get() const { return pointer_; }
  std::string Error() const {
    morlix_CHAR* text = nullptr;
    morlix_get_error(pointer_, &text);
    return text ? text : "";
  }
  std::string Warning() const {
    morlix_CHAR* text = nullptr;
    morlix_get_warning(pointer_, &text);
    return text ? text : "";
  }
  morlix_header_struct* Header() const {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(pointer_, &header);
    return header;
  }
  morlix_point_struct* Point() const {
    morlix_point_struct* point = nullptr;
    morlix_get_point_pointer(pointer_, &point);
    return point;
  }
  // The point count, or -1 when no reader or writer is open.
  morlix_I64 Count() const {
    morlix_I64 count = -1;
    morlix_get_point_count(pointer_, &count);
    return count;
  }

 private:
  morlix_POINTER pointer_ = nullptr;
};

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_API_HANDLE_H_
