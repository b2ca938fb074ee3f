// Runs a fuzz target without libFuzzer: every file named on the command
// line, and every file inside a directory named there, is handed to
// LLVMFuzzerTestOneInput once, in name order. A crash or a failed check ends
// the run; a run that finds no input at all fails too, so a corpus that went
// missing cannot pass unnoticed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_target.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsOf(const char* argument) {
  std::vector<fs::path> inputs;
  const fs::path path(argument);
  std::error_code error;
  if (fs::is_directory(path, error)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
      if (entry.is_regular_file(error)) inputs.push_back(entry.path());
    }
  } else if (fs::is_regular_file(path, error)) {
    inputs.push_back(path);
  } else {
    std::fprintf(stderr, "no such file or directory: %s\n", argument);
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

bool ReadAll(const fs::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; i++) {
    for (const fs::path& input : InputsOf(argv[i])) {
      std::vector<uint8_t> bytes;
      if (!ReadAll(input, &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 1;
      }
      // An empty vector's data() may be null; libFuzzer never passes null.
      const uint8_t empty = 0;
      LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
      replayed++;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...: no input found\n", argv[0]);
    return 1;
  }
  std::printf("%zu inputs replayed\n", replayed);
  return 0;
}
