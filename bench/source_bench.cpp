// Reading through caller-supplied I/O against reading a file, in process:
// every point of an MRX file decoded (blocks of point records, one thread)
// from the file in the page cache (morlix_open_reader), through the
// caller's read and size functions over the file's bytes in memory
// (morlix_open_reader_source), and from memory (morlix_open_reader_memory).
// The three alternate within each round, so that all see the same machine;
// prints the median wall time and the median CPU time of the reading thread
// (system time included: the page cache's copies count), with the ratios to
// the file. On a loaded machine the CPU times are the steadier figure.
//
//   source_bench ROUNDS FILE.mrx
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ctime>
#include <string>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"

namespace {

using morlix_test::Handle;
using Bytes = std::vector<unsigned char>;

constexpr morlix_I64 kBlock = 8192;

// The caller's side of the source: a block of memory behind two functions.
struct CallerMemory {
  const Bytes* bytes;
  static morlix_I64 Read(void* user, morlix_U64 offset, morlix_U64 size, morlix_U8* buffer) {
    const Bytes& b = *static_cast<const CallerMemory*>(user)->bytes;
    if (offset >= b.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<morlix_U64>(size, b.size() - offset));
    std::memcpy(buffer, b.data() + offset, n);
    return static_cast<morlix_I64>(n);
  }
  static morlix_I64 Size(void* user) { return static_cast<morlix_I64>(static_cast<const CallerMemory*>(user)->bytes->size()); }
};

enum class Way { kFile, kSource, kMemory };
const char* const kWayNames[] = {"file (page cache)", "caller's functions", "memory"};

struct Seconds {
  double wall;
  double cpu;
};

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The time to open and read every point; negative on failure.
Seconds ReadAll(Way way, const std::string& path, const Bytes& bytes) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuSeconds();
  Handle reader;
  morlix_BOOL compressed = 0;
  CallerMemory memory{&bytes};
  const morlix_source_struct source = {&CallerMemory::Read, &CallerMemory::Size, &memory};
  const bool opened =
      way == Way::kFile     ? morlix_open_reader(reader.get(), path.c_str(), &compressed) == 0
      : way == Way::kSource ? morlix_open_reader_source(reader.get(), &source, nullptr, &compressed) == 0
                            : morlix_open_reader_memory(reader.get(), bytes.data(), static_cast<morlix_I64>(bytes.size()),
                                                        nullptr, 0, &compressed) == 0;
  if (!opened) {
    fprintf(stderr, "source_bench: %s: %s\n", path.c_str(), reader.Error().c_str());
    return {-1, -1};
  }
  const morlix_header_struct& h = *reader.Header();
  const morlix_I64 count = h.number_of_point_records ? h.number_of_point_records
                                                     : static_cast<morlix_I64>(h.extended_number_of_point_records);
  std::vector<morlix_U8> block(static_cast<size_t>(kBlock) * h.point_data_record_length);
  for (morlix_I64 done = 0; done < count;) {
    morlix_I64 read = 0;
    const morlix_I64 wanted = std::min(kBlock, count - done);
    if (morlix_read_point_records(reader.get(), wanted, block.data(), static_cast<morlix_I64>(block.size()), 0,
                                  &read) != 0 ||
        read != wanted) {
      fprintf(stderr, "source_bench: %s: %s\n", path.c_str(), reader.Error().c_str());
      return {-1, -1};
    }
    done += read;
  }
  morlix_close_reader(reader.get());
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), ThreadCpuSeconds() - cpu_start};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: source_bench ROUNDS FILE.mrx\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  const std::string path = argv[2];
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    fprintf(stderr, "source_bench: cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<double> wall[3], cpu[3];
  for (int round = 0; round < rounds; round++) {
    for (int w = 0; w < 3; w++) {
      const int way = (w + round) % 3;  // each way first in turn
      const Seconds s = ReadAll(static_cast<Way>(way), path, bytes);
      if (s.wall < 0) return 1;
      wall[way].push_back(s.wall);
      cpu[way].push_back(s.cpu);
    }
  }
  const double file_wall = Median(wall[0]), file_cpu = Median(cpu[0]);
  printf("%s: %zu bytes, median of %d rounds\n", path.c_str(), bytes.size(), rounds);
  printf("  %-20s %10s %9s %10s %9s\n", "", "wall s", "x file", "CPU s", "x file");
  for (int way = 0; way < 3; way++) {
    const double w = Median(wall[way]), c = Median(cpu[way]);
    printf("  %-20s %10.4f %9.3f %10.4f %9.3f\n", kWayNames[way], w, w / file_wall, c, c / file_cpu);
  }
  return 0;
}
