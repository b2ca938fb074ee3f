// stream_copy: copies a LAS or MRX file through the C++ stream functions,
// compressing when the output's name ends in ".mrx" and decompressing
// otherwise.
//
//   stream_copy IN OUT
//
// Build with CMake: find_package(morlix) and link morlix::morlix.
#include <fstream>
#include <iostream>
#include <string>

#include "morlix.h"

namespace {

// A handle that is destroyed with its scope.
class Handle {
 public:
  // A constructor cannot return the error code, so a failed creation leaves a null pointer, which
  // Copy checks before using the handle.
  Handle() {
    if (morlix_create(&pointer_) != 0) pointer_ = nullptr;
  }
  ~Handle() {
    if (pointer_ != nullptr) morlix_destroy(pointer_);
  }
  // A copy would hold the same pointer, and both destructors would then destroy it.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  morlix_POINTER get() const { return pointer_; }
  // Returns the text as a string of its own, so the caller does not depend on the handle's buffer.
  std::string error() const {
    morlix_CHAR* text = nullptr;
    morlix_get_error(pointer_, &text);
    return text != nullptr ? text : "";
  }

 private:
  morlix_POINTER pointer_ = nullptr;
};

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap for a shorter text. For "a.mrx"
  // the comparison starts at 5 - 4 = 1. Case matters, so "A.MRX" does not match.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Returns the exit status, so callers can report and leave in one statement.
int Fail(const std::string& step, const Handle& handle) {
  std::cerr << "stream_copy: " << step << ": " << handle.error() << "\n";
  return 1;
}

// Copies |count| points from the open reader to the open writer.
int CopyPoints(const Handle& reader, const Handle& writer, morlix_I64 count) {
  morlix_point_struct* point = nullptr;
  morlix_get_point_pointer(reader.get(), &point);
  for (morlix_I64 i = 0; i < count; i++) {
    if (morlix_read_point(reader.get()) != 0) return Fail("reading", reader);
    if (morlix_set_point(writer.get(), point) != 0) return Fail("copying a point", writer);
    if (morlix_write_point(writer.get()) != 0) return Fail("writing", writer);
  }
  return 0;
}

int Copy(const std::string& in_name, const std::string& out_name) {
  Handle reader;
  Handle writer;
  if (reader.get() == nullptr || writer.get() == nullptr) {
    std::cerr << "stream_copy: cannot create a handle\n";
    return 1;
  }
  // Binary mode keeps the bytes as they are on platforms that translate line endings in text mode.
  std::ifstream in(in_name, std::ios::binary);
  std::ofstream out(out_name, std::ios::binary);
  if (!in || !out) {
    std::cerr << "stream_copy: cannot open " << (!in ? in_name : out_name) << "\n";
    return 1;
  }
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), in, &compressed) != 0) return Fail(in_name, reader);
  morlix_header_struct* header = nullptr;
  morlix_get_header_pointer(reader.get(), &header);
  const morlix_I64 count = header->number_of_point_records != 0
                               ? static_cast<morlix_I64>(header->number_of_point_records)
                               : static_cast<morlix_I64>(header->extended_number_of_point_records);
  const morlix_BOOL compress = EndsWith(out_name, ".mrx") ? 1 : 0;
  if (morlix_set_header(writer.get(), header) != 0 ||
      morlix_open_writer_stream(writer.get(), out, compress, /*do_not_write_header=*/0) != 0) {
    morlix_close_reader(reader.get());
    return Fail(out_name, writer);
  }
  int status = CopyPoints(reader, writer, count);
  // The writer is closed even after a failed copy, because the call comes before the status test.
  // The test keeps the first error as the only one reported. Both closes happen while the streams
  // are still open.
  if (morlix_close_writer(writer.get()) != 0 && status == 0) status = Fail(out_name, writer);
  if (morlix_close_reader(reader.get()) != 0 && status == 0) status = Fail(in_name, reader);
  // Buffered bytes may reach the file only now, so the stream is checked after closing. A full
  // disk can first show up here, and the success message has to wait for it.
  out.close();
  if (!out && status == 0) {
    std::cerr << "stream_copy: cannot write " << out_name << "\n";
    status = 1;
  }
  if (status == 0) std::cout << count << " points copied into " << out_name << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: stream_copy IN OUT\n";
    return 2;
  }
  return Copy(argv[1], argv[2]);
}
