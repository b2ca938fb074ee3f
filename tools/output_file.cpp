#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli_common.h"
#include "signal_cleanup.h"

namespace fs = std::filesystem;

namespace morlix_cli {

StdoutBuffer::StdoutBuffer() : buffer_(1 << 18) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

StdoutBuffer::~StdoutBuffer() { Flush(); }

bool StdoutBuffer::WriteAll(const char* data, size_t count) {
  while (count > 0 && !failed_) {
    const ssize_t put = write(STDOUT_FILENO, data, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) EndForClosedStdout();
      failed_ = true;
      error_ = errno;
      break;
    }
    data += put;
    count -= static_cast<size_t>(put);
    written_ += static_cast<uint64_t>(put);
  }
  return !failed_;
}

bool StdoutBuffer::Flush() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  WriteAll(pbase(), pending);
  // The buffer is emptied even after a failure: the pending bytes are dropped, and failed_ carries
  // the news.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return !failed_;
}

// Called when the buffer is full. After the flush there is room for ch; an eof argument asks for
// the flush alone.
StdoutBuffer::int_type StdoutBuffer::overflow(int_type ch) {
  if (!Flush()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize StdoutBuffer::xsputn(const char* data, std::streamsize count) {
  const std::streamsize room = epptr() - pptr();
  // Data that fits is only copied, and count is then at most the buffer size, so the cast to int
  // loses nothing.
  if (count <= room) {
    std::memcpy(pptr(), data, static_cast<size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // The buffered bytes must go out first to keep the order; the large block then skips the buffer.
  if (!Flush() || !WriteAll(data, static_cast<size_t>(count))) return 0;
  return count;
}

int StdoutBuffer::sync() { return Flush() ? 0 : -1; }

std::string StdoutFailure(int error_number) {
  const std::string message = "cannot write to standard output";
  return error_number == 0 ? message : message + ": " + std::strerror(error_number);
}

PendingOutput::~PendingOutput() {
  WriterOpened();
  if (!temporary_.empty() && !committed_) std::remove(temporary_.c_str());
  Settle();
}

// Ends the signal cleanup's hold on the temporary name. It runs after the file was removed or
// renamed, so a signal before that point still cleans up.
void PendingOutput::Settle() {
  ForgetTemporary(guard_slot_);
  guard_slot_ = -1;
}

bool PendingOutput::CreateTemporary(const std::string& pattern, const std::string& shown, std::string* error) {
  std::string name = pattern;
  // A signal between creating the file and guarding it would leave it behind.
  SignalBlock block;
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create " + shown + ": " + std::strerror(errno);
    return false;
  }
  descriptor_ = fd;
  temporary_ = name;
  guard_slot_ = GuardTemporary(name);
  return true;
}

void PendingOutput::WriterOpened() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
}

bool PendingOutput::Prepare(const std::string& path, const std::string& input, bool force, std::string* error) {
  return Prepare(path, std::vector<std::string>{input}, force, error);
}

bool PendingOutput::Prepare(const std::string& path, const std::vector<std::string>& inputs, bool force,
                            std::string* error) {
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) {
      *error = "output '" + path + "' is a directory";
      return false;
    }
    // Under any name: a hard link, a symbolic link, another spelling.
    for (const std::string& input : inputs) {
      if (input == kStdio || !fs::equivalent(path, input, code)) continue;
      *error = inputs.size() == 1 ? "output '" + path + "' is the input file"
                                  : "output '" + path + "' is the input file '" + input + "'";
      return false;
    }
    if (!force) {
      *error = "output '" + path + "' already exists (use --force to overwrite it)";
      return false;
    }
  }
  path_ = path;
  force_ = force;
  for (const std::string& input : inputs) TakeAttributesOf(input);
  // Beside the output, so that the final rename stays on one file system.
  // The user asked for |path|: the temporary's name would only puzzle them.
  return CreateTemporary(path + ".morlix-XXXXXX", "'" + path + "'", error);
}

// The output gets only the permission bits every input has, and the
// newest input's times.
void PendingOutput::TakeAttributesOf(const std::string& input) {
  struct stat attributes = {};
  if (input == kStdio || stat(input.c_str(), &attributes) != 0) return;
  if (!has_input_attributes_) {
    input_attributes_ = attributes;
    has_input_attributes_ = true;
    return;
  }
  input_attributes_.st_mode &= attributes.st_mode | ~static_cast<mode_t>(0777);
  const auto newer = [](const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  };
  if (newer(attributes.st_mtim, input_attributes_.st_mtim)) {
    input_attributes_.st_mtim = attributes.st_mtim;
    input_attributes_.st_atim = attributes.st_atim;
  }
}

bool PendingOutput::PrepareForStdout(std::string* error) {
  std::error_code code;
  fs::path directory = fs::temp_directory_path(code);
  if (code) directory = "/tmp";
  return CreateTemporary((directory / "morlix-stdout-XXXXXX").string(),
                         "a temporary file in '" + directory.string() + "' for standard output", error);
}

bool PendingOutput::CopyToStdout(std::string* error) {
  FILE* in = std::fopen(temporary_.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot read '" + temporary_ + "': " + std::strerror(errno);
    return false;
  }
  StdoutBuffer out;
  std::vector<char> block(1 << 16);
  size_t got = 0;
  bool written = true;
  while (written && (got = std::fread(block.data(), 1, block.size(), in)) > 0) {
    // A short count from sputn means a failed write and ends the loop.
    written = out.sputn(block.data(), static_cast<std::streamsize>(got)) == static_cast<std::streamsize>(got);
  }
  const bool read_failed = std::ferror(in) != 0;
  std::fclose(in);
  if (!written || !out.Flush()) {
    *error = StdoutFailure(out.error());
    return false;
  }
  if (read_failed) {
    *error = "cannot read '" + temporary_ + "'";
    return false;
  }
  return true;
}

// Renaming onto an existing file makes some file systems (ext4) write the
// new file out to disk there and then, which held a large output up at its
// end for longer than decoding the last chunks took. Exchanging the two
// names does not; the file that stood there then goes under the temporary
// name, as a rename would have dropped it. A directory is not replaced,
// as by a rename: the names are exchanged back. Nothing at the output's
// name (removed meanwhile), or a file system that cannot exchange, is left
// to the rename.
bool PendingOutput::ReplaceByExchange() {
#ifdef RENAME_EXCHANGE
  if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) return false;
  struct stat replaced = {};
  if (lstat(temporary_.c_str(), &replaced) == 0 && S_ISDIR(replaced.st_mode)) {
    renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE);
    errno = EISDIR;
    return false;
  }
  std::remove(temporary_.c_str());
  return true;
#else
  errno = 0;
  return false;
#endif
}

bool PendingOutput::MoveIntoPlace(std::string* error) {
  const std::string exists = "output '" + path_ + "' already exists (use --force to overwrite it)";
  if (force_) {
    if (ReplaceByExchange()) return true;
    if (errno != EISDIR && std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
  } else {
    // Testing for the output and renaming onto it would be two steps, and
    // another process could create the output between them.
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) return true;
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
#else
    const bool unsupported = true;
#endif
    if (!unsupported && errno == EEXIST) {
      *error = exists;
      return false;
    }
    // A file system that cannot rename without replacing may still link,
    // which never replaces either.
    if (unsupported && link(temporary_.c_str(), path_.c_str()) == 0) {
      std::remove(temporary_.c_str());
      return true;
    }
    if (errno == EEXIST) {
      *error = exists;
      return false;
    }
  }
  *error = "cannot rename '" + temporary_ + "' to '" + path_ + "': " + std::strerror(errno);
  return false;
}

// mkstemp made the file private. As gzip does, the output of a file gets
// its permission bits and times; the output of standard input those of a
// new file.
void PendingOutput::TakeInputAttributes() {
  if (!has_input_attributes_) {
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temporary_.c_str(), 0666 & ~mask);
    return;
  }
  const timespec times[2] = {input_attributes_.st_atim, input_attributes_.st_mtim};
  utimensat(AT_FDCWD, temporary_.c_str(), times, 0);
  chmod(temporary_.c_str(), input_attributes_.st_mode & 0777);
}

bool PendingOutput::Commit(std::string* error) {
  WriterOpened();
  if (path_.empty()) {
    if (!CopyToStdout(error)) return false;
    std::remove(temporary_.c_str());
    committed_ = true;
    Settle();
    return true;
  }
  TakeInputAttributes();
  if (!MoveIntoPlace(error)) return false;
  committed_ = true;
  Settle();
  return true;
}

}  // namespace morlix_cli
