// A temporary file in $TMPDIR for the commands that reorder more points
// than their memory holds. It is removed as soon as it is created and lives
// on through its descriptor, so nothing is left behind however the tool
// ends, and one file serves any number of runs or tiles.
#ifndef MORLIX_TOOLS_SPILL_FILE_H_
#define MORLIX_TOOLS_SPILL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morlix_cli {

class SpillFile {
 public:
  SpillFile() = default;
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  bool Create(std::string* error);
  // Appends |size| bytes; |offset| is where they start.
  bool Append(const void* data, size_t size, uint64_t* offset, std::string* error);
  bool ReadAt(uint64_t offset, void* data, size_t size, std::string* error);
  uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A stretch of a spill file read front to back through a small buffer.
class SpillReader {
 public:
  SpillReader(SpillFile* file, uint64_t offset, uint64_t size, size_t buffer_bytes)
      : file_(file), offset_(offset), end_(offset + size), buffer_(buffer_bytes) {}
  // The next |size| bytes (at most the buffer's size), or null at the end
  // or on failure (then |error| is set).
  const uint8_t* Next(size_t size, std::string* error);

 private:
  SpillFile* file_;
  uint64_t offset_;
  uint64_t end_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_SPILL_FILE_H_
