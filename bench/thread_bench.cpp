// Chunk-parallel coding through the public interface, in process: for each
// file, the points per second of compressing (reading its plain LAS and
// writing MRX to a file) and of decompressing (reading every point of the
// MRX) on 1, 2, 4, 8 and all threads (or the threads listed), best of a few
// runs, with the speed-up over one thread measured in the same run: one
// point per call (morlix_read_point, morlix_write_point) and blocks of
// point records (morlix_read_point_records, morlix_write_point_records).
//
//   thread_bench RUNS WORKDIR [-t 1,2,4,...] FILE.las...
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"

namespace {

using morlix_test::Handle;

// The 32-bit count wins when it is nonzero. LAS 1.4 files may leave it 0 and count in the 64-bit
// field, and a file without points gives 0 from both.
morlix_U64 PointCount(const morlix_header_struct& h) {
  return h.number_of_point_records ? h.number_of_point_records : h.extended_number_of_point_records;
}

// Points per block of records.
constexpr morlix_I64 kBlock = 8192;

// Copies every point from |reader| to |writer|, one per call or in blocks
// of records; false on failure.
bool CopyPoints(const Handle& reader, const Handle& writer, morlix_U64 count, bool records) {
  // Both pointers refer to records that the reader's handle owns, so they are fetched once and not
  // freed here. Each morlix_read_point refills the record behind point.
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  morlix_get_header_pointer(reader.get(), &header);
  morlix_get_point_pointer(reader.get(), &point);
  if (!records) {
    // The reader and the writer have separate point records, so each point is read, copied across
    // and then written. The || chain stops at the first call that fails, which leaves that
    // handle's message for the caller to print.
    for (morlix_U64 i = 0; i < count; i++) {
      if (morlix_read_point(reader.get()) || morlix_set_point(writer.get(), point) || morlix_write_point(writer.get())) {
        return false;
      }
    }
    return true;
  }
  // One buffer serves every block. Its size is a full block of records at the length the header
  // gives, so 34-byte records need 8192 * 34 = 278528 bytes.
  std::vector<morlix_U8> block(static_cast<size_t>(kBlock) * header->point_data_record_length);
  const auto size = static_cast<morlix_I64>(block.size());
  for (morlix_U64 done = 0; done < count;) {
    // The last block may be short: 20000 points are copied as 8192, 8192 and 3616. Asking for no
    // more than what is left lets a short read count as a failure below.
    const morlix_I64 wanted = static_cast<morlix_I64>(std::min<morlix_U64>(kBlock, count - done));
    morlix_I64 read = 0, written = 0;
    if (morlix_read_point_records(reader.get(), wanted, block.data(), size, 0, &read) || read != wanted ||
        morlix_write_point_records(writer.get(), read, block.data(), size, 0, &written)) {
      return false;
    }
    done += static_cast<morlix_U64>(read);
  }
  return true;
}

// Seconds to copy every point of |las| into the MRX file |mrx|; negative on failure.
double Compress(const std::string& las, const std::string& mrx, morlix_U32 threads, bool records) {
  // The clock starts before the handles exist, so the result includes opening both files and
  // reading the plain LAS as well as coding.
  const auto start = std::chrono::steady_clock::now();
  Handle reader;
  Handle writer;
  morlix_BOOL compressed = 0;
  morlix_header_struct* header = nullptr;
  // The header has to be read from the open reader before the writer can take it, and the writer
  // needs it before it opens. The thread count goes to the writer alone.
  if (morlix_open_reader(reader.get(), las.c_str(), &compressed) || morlix_get_header_pointer(reader.get(), &header) ||
      morlix_set_header(writer.get(), header) || morlix_set_threads(writer.get(), threads) ||
      morlix_open_writer(writer.get(), mrx.c_str(), 1)) {
    std::fprintf(stderr, "%s: %s%s\n", las.c_str(), reader.Error().c_str(), writer.Error().c_str());
    return -1;
  }
  if (!CopyPoints(reader, writer, PointCount(*header), records)) {
    std::fprintf(stderr, "%s: %s%s\n", las.c_str(), reader.Error().c_str(), writer.Error().c_str());
    return -1;
  }
  // Closing finishes the output and belongs to the measured time, so the clock is read only
  // afterwards. The handles are destroyed after the result is computed and are not timed.
  if (morlix_close_writer(writer.get())) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds to decode every point of |mrx|; negative on failure.
double Decompress(const std::string& mrx, morlix_U32 threads, bool records) {
  const auto start = std::chrono::steady_clock::now();
  Handle reader;
  morlix_BOOL compressed = 0;
  morlix_header_struct* header = nullptr;
  if (morlix_set_threads(reader.get(), threads) || morlix_open_reader(reader.get(), mrx.c_str(), &compressed) ||
      morlix_get_header_pointer(reader.get(), &header)) {
    std::fprintf(stderr, "%s: %s\n", mrx.c_str(), reader.Error().c_str());
    return -1;
  }
  const morlix_U64 count = PointCount(*header);
  // Reading one point per call needs no buffer, so the vector stays empty in that mode.
  std::vector<morlix_U8> block(records ? static_cast<size_t>(kBlock) * header->point_data_record_length : 0);
  for (morlix_U64 done = 0; done < count;) {
    // Starts at 1 for the single-point mode, where nothing else sets it and each pass advances by
    // one point. The records call overwrites it with the number it delivered.
    morlix_I64 read = 1;
    const morlix_I64 wanted = static_cast<morlix_I64>(std::min<morlix_U64>(kBlock, count - done));
    const bool failed = records ? morlix_read_point_records(reader.get(), wanted, block.data(),
                                                            static_cast<morlix_I64>(block.size()), 0, &read) ||
                                      read != wanted
                                : morlix_read_point(reader.get()) != 0;
    if (failed) {
      std::fprintf(stderr, "%s: %s\n", mrx.c_str(), reader.Error().c_str());
      return -1;
    }
    done += static_cast<morlix_U64>(read);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns 0 for a file that cannot be opened as well as for an empty one. The caller need not tell
// them apart, because Compress opens the same file next and reports the error.
morlix_U64 CountOf(const std::string& path) {
  Handle reader;
  morlix_BOOL compressed = 0;
  morlix_header_struct* header = nullptr;
  if (morlix_open_reader(reader.get(), path.c_str(), &compressed) || morlix_get_header_pointer(reader.get(), &header)) {
    return 0;
  }
  return PointCount(*header);
}

template <typename Run>
double BestOf(int runs, Run run) {
  // A negative value means no run has finished yet. It is also the failure result, so one failed
  // run discards the earlier times.
  double best = -1;
  for (int i = 0; i < runs; i++) {
    const double seconds = run();
    if (seconds < 0) return -1;
    if (best < 0 || seconds < best) best = seconds;
  }
  return best;
}

// "1,2,6" as thread counts; empty when malformed.
std::vector<morlix_U32> ParseThreads(const char* text) {
  std::vector<morlix_U32> counts;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(p, &end, 10);
    // Rejects an entry without digits, as in "1,,2", and a zero. The upper limit also catches
    // overflow and negative input, which strtoul turns into very large values.
    if (end == p || value == 0 || value > 1024) return {};
    counts.push_back(static_cast<morlix_U32>(value));
    // Steps over a comma, or stays on the terminator so that the loop ends. Any other character
    // after the number, as in "4x", makes the whole list malformed.
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return {};
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: thread_bench RUNS WORKDIR [-t 1,2,4,...] FILE.las...\n");
    return 2;
  }
  // At least one run, so that BestOf has a time to return even when RUNS is 0 or not a number.
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string work = argv[2];
  // hardware_concurrency may return 0 when the number is unknown, which counts as one core here.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<morlix_U32> counts = {1, 2, 4, 8};
  // Adds the machine's own count unless it is already listed: 16 cores give 1, 2, 4, 8, 16, and 6
  // cores give 1, 2, 4, 8, 6.
  if (cores != 1 && cores != 2 && cores != 4 && cores != 8) counts.push_back(cores);
  int first_file = 3;
  if (std::strcmp(argv[3], "-t") == 0 && argc >= 6) {
    counts = ParseThreads(argv[4]);
    // The list must start at 1 because the speed-ups divide the one-thread times, which have to be
    // measured before any other row is printed.
    if (counts.empty() || counts[0] != 1) {
      std::fprintf(stderr, "thread_bench: -t takes thread counts such as 1,2,4, starting at 1\n");
      return 2;
    }
    first_file = 5;
  }
  std::printf("%-22s %9s %7s %-7s %9s %9s %9s %9s\n", "file", "points", "threads", "calls", "compress", "vs 1",
              "decompr.", "vs 1");
  std::printf("%-22s %9s %7s %-7s %9s %9s %9s %9s\n", "", "", "", "", "Mpt/s", "", "Mpt/s", "");
  for (int f = first_file; f < argc; f++) {
    const std::string las = argv[f];
    const std::string mrx = work + "/thread_bench.mrx";
    const double points = static_cast<double>(CountOf(las));
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::string name = las.substr(las.find_last_of('/') + 1);
    for (const bool records : {false, true}) {
      // The baselines start afresh for each kind of call, so records are compared with records on
      // one thread and not with single points.
      double compress_one = 0, decompress_one = 0;
      for (morlix_U32 threads : counts) {
        // Compression has to come first, since decompression reads the file its last run left
        // behind. Every thread count overwrites that same file.
        const double c = BestOf(runs, [&] { return Compress(las, mrx, threads, records); });
        const double d = BestOf(runs, [&] { return Decompress(mrx, threads, records); });
        if (c < 0 || d < 0) return 1;
        if (threads == 1) {
          compress_one = c;
          decompress_one = d;
        }
        // With 10 million points, 2 s and a one-thread time of 6 s, a row shows 10e6 / 2 / 1e6 =
        // 5.00 Mpt/s and 6 / 2 = 3.00x.
        std::printf("%-22s %9.0f %7u %-7s %9.2f %8.2fx %9.2f %8.2fx\n", name.c_str(), points, threads,
                    records ? "records" : "points", points / c / 1e6, compress_one / c, points / d / 1e6,
                    decompress_one / d);
        // Shows each row as soon as it is measured, even when stdout is a pipe or a file.
        std::fflush(stdout);
      }
    }
    std::remove(mrx.c_str());
  }
  return 0;
}
