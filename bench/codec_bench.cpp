// Compression and decompression speed of the point coder on the real tiles,
// through the public interface, from and to memory streams.
//
//   codec_bench [benchmark flags] [--tiles=DIR]   runs the benchmarks
//   codec_bench compress IN.las OUT.mrx [CHUNK]    one file, for timing by hand
//   codec_bench decompress IN.mrx OUT.las
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "morlix.h"

namespace {

// A handle for one scope; whatever is still open is closed on the way out.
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
  std::string error() const {
    morlix_CHAR* text = nullptr;
    morlix_get_error(pointer_, &text);
    return text ? text : "";
  }
  morlix_header_struct* header() const {
    morlix_header_struct* header = nullptr;
    morlix_get_header_pointer(pointer_, &header);
    return header;
  }
  morlix_point_struct* point() const {
    morlix_point_struct* point = nullptr;
    morlix_get_point_pointer(pointer_, &point);
    return point;
  }

 private:
  morlix_POINTER pointer_ = nullptr;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tile held in memory: its compressed bytes, its decoded points as the
// handle's point records, and its chunk size.
struct Tile {
  std::string name;
  std::string mrx;
  std::vector<morlix_point_struct> points;
  std::vector<morlix_U8> extra_bytes;  // num_extra_bytes per point
  morlix_I32 num_extra_bytes = 0;
  morlix_U32 chunk_size = 50000;
  size_t las_size = 0;  // of the same points uncompressed
};

morlix_U32 ChunkSizeOf(const std::string& file) {
  auto value = [&](size_t at, size_t size) {
    unsigned long long v = 0;
    if (at + size <= file.size()) std::memcpy(&v, file.data() + at, size);
    return v;
  };
  size_t at = value(94, 2);
  for (unsigned long long i = 0, n = value(100, 4); i < n && at + 54 <= file.size(); i++) {
    if (std::strncmp(file.data() + at + 2, "morlix encoded", 16) == 0 && value(at + 18, 2) == 22204) {
      return static_cast<morlix_U32>(value(at + 54 + 12, 4));
    }
    at += 54 + value(at + 20, 2);
  }
  return 50000;
}

bool LoadTile(const std::string& path, Tile* tile) {
  tile->name = std::filesystem::path(path).stem().string();
  tile->mrx = ReadAll(path);
  tile->chunk_size = ChunkSizeOf(tile->mrx);
  std::istringstream in(tile->mrx);
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), in, &compressed)) return false;
  const morlix_header_struct& h = *reader.header();
  tile->num_extra_bytes = reader.point()->num_extra_bytes;
  tile->las_size = h.offset_to_point_data + static_cast<size_t>(h.point_data_record_length) * h.number_of_point_records;
  for (morlix_U32 i = 0; i < h.number_of_point_records; i++) {
    if (morlix_read_point(reader.get())) return false;
    tile->points.push_back(*reader.point());
    const morlix_U8* extra = reader.point()->extra_bytes;
    tile->extra_bytes.insert(tile->extra_bytes.end(), extra, extra + tile->num_extra_bytes);
  }
  return true;
}

void Decompress(benchmark::State& state, const Tile* tile) {
  for (auto _ : state) {
    std::istringstream in(tile->mrx);
    Handle reader;
    morlix_BOOL compressed = 0;
    if (morlix_open_reader_stream(reader.get(), in, &compressed)) {
      state.SkipWithError(reader.error().c_str());
      break;
    }
    for (size_t i = 0; i < tile->points.size(); i++) {
      if (morlix_read_point(reader.get())) {
        state.SkipWithError(reader.error().c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(reader.point()->X);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tile->points.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile->las_size));
  state.counters["mrx_bytes"] = static_cast<double>(tile->mrx.size());
  state.counters["ratio"] = static_cast<double>(tile->las_size) / static_cast<double>(tile->mrx.size());
}

void Compress(benchmark::State& state, const Tile* tile) {
  // The header comes from the tile; the writer adds its own compression VLR.
  std::istringstream source(tile->mrx);
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), source, &compressed)) {
    state.SkipWithError(reader.error().c_str());
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    std::ostringstream out;
    Handle writer;
    morlix_set_header(writer.get(), reader.header());
    morlix_set_chunk_size(writer.get(), tile->chunk_size);
    if (morlix_open_writer_stream(writer.get(), out, 1, 0)) {
      state.SkipWithError(writer.error().c_str());
      break;
    }
    morlix_point_struct* p = writer.point();
    for (size_t i = 0; i < tile->points.size(); i++) {
      morlix_U8* extra = p->extra_bytes;
      *p = tile->points[i];
      p->extra_bytes = extra;
      std::memcpy(extra, tile->extra_bytes.data() + i * tile->num_extra_bytes, static_cast<size_t>(tile->num_extra_bytes));
      morlix_write_point(writer.get());
    }
    morlix_close_writer(writer.get());
    written = out.tellp();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tile->points.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile->las_size));
  state.counters["mrx_bytes"] = static_cast<double>(written);
  state.counters["ratio"] = static_cast<double>(tile->las_size) / static_cast<double>(written ? written : 1);
}

// Copies every point of |in| to |out|, compressed or not.
int Convert(const char* in, const char* out, bool compress, morlix_U32 chunk_size) {
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader(reader.get(), in, &compressed)) {
    std::fprintf(stderr, "%s\n", reader.error().c_str());
    return 1;
  }
  Handle writer;
  morlix_set_header(writer.get(), reader.header());
  morlix_set_chunk_size(writer.get(), chunk_size);
  if (morlix_open_writer(writer.get(), out, compress)) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return 1;
  }
  const morlix_U32 count = reader.header()->number_of_point_records;
  for (morlix_U32 i = 0; i < count; i++) {
    if (morlix_read_point(reader.get()) || morlix_set_point(writer.get(), reader.point()) ||
        morlix_write_point(writer.get())) {
      std::fprintf(stderr, "point %u: %s%s\n", i, reader.error().c_str(), writer.error().c_str());
      return 1;
    }
  }
  if (morlix_close_writer(writer.get())) {
    std::fprintf(stderr, "%s\n", writer.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "compress") == 0) {
    return Convert(argv[2], argv[3], true, argc >= 5 ? static_cast<morlix_U32>(std::stoul(argv[4])) : 50000);
  }
  if (argc >= 4 && std::strcmp(argv[1], "decompress") == 0) return Convert(argv[2], argv[3], false, 50000);

  std::string directory = MORLIX_REAL_TILES;
  std::vector<char*> rest;
  for (int i = 0; i < argc; i++) {
    if (std::strncmp(argv[i], "--tiles=", 8) == 0) {
      directory = argv[i] + 8;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".mrx") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) {
    std::fprintf(stderr, "no tiles in %s\n", directory.c_str());
    return 1;
  }
  static std::vector<Tile> tiles(paths.size());
  for (size_t i = 0; i < paths.size(); i++) {
    if (!LoadTile(paths[i], &tiles[i])) {
      std::fprintf(stderr, "cannot decode %s\n", paths[i].c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(("decompress/" + tiles[i].name).c_str(), Decompress, &tiles[i]);
    benchmark::RegisterBenchmark(("compress/" + tiles[i].name).c_str(), Compress, &tiles[i]);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
