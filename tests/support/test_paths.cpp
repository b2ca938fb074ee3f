/*
 * Builds paths from directories fixed at compile time, gives the process a temporary directory of
 * its own, and reads, writes and lists files for the tests. TempPath() goes through TempDir(),
 * whose first call creates the directory; its removal follows at normal exit. Linking this code
 * into a program also sets the file size cap, by way of a global object.
 */
#include "support/test_paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/file_size_cap.h"

namespace fs = std::filesystem;

namespace morlix_test {

std::string SharedData(const std::string& relative) {
  return std::string(MORLIX_SHARED_DATA) + "/" + relative;
}

std::string TestData(const std::string& relative) {
  return std::string(MORLIX_TEST_DATA) + "/" + relative;
}

std::string BinaryDir() { return MORLIX_BINARY_DIR; }

namespace {

// Every test program caps the files it writes as it starts.
struct FileSizeCap {
  FileSizeCap() { CapFileSizes(); }
};

// Constructed during static initialization, so no test has to call anything.
const FileSizeCap file_size_cap;

}  // namespace

namespace {
struct TempDirectory {
  std::string path;
  // A child process (a death test) that exits leaves the directory to the
  // process that made it.
  pid_t owner = getpid();
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "morlix-test-XXXXXX").string();
    // mkdtemp() fills in the X characters within pattern itself and returns that same buffer, or
    // null on failure.
    char* made = mkdtemp(pattern.data());
    path = made ? made : pattern;
  }
  ~TempDirectory() {
    if (getpid() != owner) return;
    // The overload with an error code does not throw for a file system error, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};
}  // namespace

std::string TempDir() {
  static TempDirectory directory;
  return directory.path;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

bool FileExists(const std::string& path) { return fs::is_regular_file(path); }

std::vector<unsigned char> ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty vector; tests use that to skip when data is
  // absent.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ListFiles(const std::string& directory, const std::string& suffix) {
  std::vector<std::string> files;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().string();
    // The length check comes first so that the subtraction cannot wrap around.
    if (entry.is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(name);
    }
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace morlix_test
