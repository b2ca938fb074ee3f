/*
 * Keeps stretches of bytes in one temporary file and reads them back through a buffer. Create must
 * succeed before Append or ReadAt, which work at explicit offsets, so readers of different
 * stretches can take turns on one descriptor while more is appended. SpillReader calls ReadAt only
 * when its buffer cannot serve the next request.
 */
#include "spill_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>


namespace morlix_cli {

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

bool SpillFile::Create(std::string* error) {
  std::error_code code;
  std::filesystem::path directory = std::filesystem::temp_directory_path(code);
  if (code) directory = "/tmp";
  std::string name = (directory / "morlix-spill-XXXXXX").string();
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    *error = "cannot create a temporary file in '" + directory.string() + "': " + std::strerror(errno);
    return false;
  }
  unlink(name.c_str());
  return true;
}

bool SpillFile::Append(const void* data, size_t size, uint64_t* offset, std::string* error) {
  *offset = size_;
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = pwrite(fd_, bytes + done, size - done, static_cast<off_t>(size_ + done));
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and is reported as a full disk.
    if (put <= 0) {
      *error = std::string("cannot write a temporary file: ") + std::strerror(put < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // Moves only once all bytes are written, so a failed append is not counted and the next one
  // starts at the same offset.
  size_ += size;
  return true;
}

bool SpillFile::ReadAt(uint64_t offset, void* data, size_t size, std::string* error) {
  char* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *error = std::string("cannot read a temporary file: ") + (got < 0 ? std::strerror(errno) : "it is short");
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

// The result points into buffer_ and holds until the next call, which may shift it. With a buffer
// of 100 bytes and 42-byte records two are served, then the 16 bytes left move to the front and up
// to 84 more are read.
const uint8_t* SpillReader::Next(size_t size, std::string* error) {
  if (filled_ - at_ < size) {
    std::memmove(buffer_.data(), buffer_.data() + at_, filled_ - at_);
    filled_ -= at_;
    at_ = 0;
    const uint64_t wanted = std::min<uint64_t>(buffer_.size() - filled_, end_ - offset_);
    if (wanted > 0 && !file_->ReadAt(offset_, buffer_.data() + filled_, static_cast<size_t>(wanted), error)) {
      return nullptr;
    }
    offset_ += wanted;
    filled_ += static_cast<size_t>(wanted);
    if (filled_ < size) return nullptr;
  }
  const uint8_t* record = buffer_.data() + at_;
  at_ += size;
  return record;
}

}  // namespace morlix_cli
