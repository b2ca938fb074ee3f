// Compression and decompression speed of the point coder on the real tiles
// and on synthetic LAS 1.4 scans, through the public interface, from and to
// memory streams.
//
//   codec_bench [benchmark flags] [--tiles=DIR] [--las14-points=N]
//                                                  runs the benchmarks; read-file/
//                                                  reads each as a file written with
//                                                  the chunks' checksums and without
//   codec_bench compress IN.las OUT.mrx [CHUNK]    one file, for timing by hand
//   codec_bench decompress IN.mrx OUT.las [MASK]   (MASK: layers to decode)
//   codec_bench read IN.mrx [MASK]                 decodes every point, writes nothing
//   codec_bench count IN                           prints the number of points
//   codec_bench synthesize OUT.las FORMAT POINTS   a scan: formats 6-10 as LAS 1.4 over
//                                                  four channels, 1 and 3 as LAS 1.2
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
#include "support/api_handle.h"
#include "support/las14_scan.h"

namespace {

using morlix_test::Handle;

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

morlix_U64 PointCount(const morlix_header_struct& h) {
  return h.number_of_point_records ? h.number_of_point_records : h.extended_number_of_point_records;
}

// Decodes the points of |tile->mrx| into the tile.
bool DecodeTile(Tile* tile) {
  std::istringstream in(tile->mrx);
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), in, &compressed)) return false;
  const morlix_header_struct& h = *reader.Header();
  tile->num_extra_bytes = reader.Point()->num_extra_bytes;
  tile->las_size = h.offset_to_point_data + static_cast<size_t>(h.point_data_record_length) * PointCount(h);
  for (morlix_U64 i = 0; i < PointCount(h); i++) {
    if (morlix_read_point(reader.get())) return false;
    tile->points.push_back(*reader.Point());
    const morlix_U8* extra = reader.Point()->extra_bytes;
    tile->extra_bytes.insert(tile->extra_bytes.end(), extra, extra + tile->num_extra_bytes);
  }
  return true;
}

bool LoadTile(const std::string& path, Tile* tile) {
  tile->name = std::filesystem::path(path).stem().string();
  tile->mrx = ReadAll(path);
  tile->chunk_size = ChunkSizeOf(tile->mrx);
  return DecodeTile(tile);
}

// Writes the header of a plain file of |format| holding |count| points of a
// synthetic scan: LAS 1.4 over four scanner channels for formats 6 to 10,
// LAS 1.2 for formats 1 and 3 (the same scan without its LAS 1.4 fields).
bool WriteScan(morlix_POINTER writer, int format, size_t count) {
  static const int kLengths[] = {30, 36, 38, 59, 67};
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(writer, &h);
  if (format == 1 || format == 3) {
    h->version_minor = 2;
    h->header_size = h->offset_to_point_data = 227;
    h->number_of_point_records = static_cast<morlix_U32>(count);
    return morlix_set_point_type_and_size(writer, static_cast<morlix_U8>(format),
                                          static_cast<morlix_U16>(format == 1 ? 28 : 34)) == 0;
  }
  h->version_minor = 4;
  h->header_size = h->offset_to_point_data = 375;
  h->extended_number_of_point_records = count;
  return morlix_set_point_type_and_size(writer, static_cast<morlix_U8>(format),
                                        static_cast<morlix_U16>(kLengths[format - 6])) == 0;
}

bool WriteScanPoints(morlix_POINTER writer, int format, size_t count) {
  morlix_test::Las14ScanOptions options;
  // Formats 1 and 3 take the scan of the LAS 1.4 format with the same fields.
  options.format = format == 1 ? 6 : (format == 3 ? 7 : format);
  options.seed = static_cast<uint32_t>(format);
  morlix_point_struct* p = nullptr;
  morlix_get_point_pointer(writer, &p);
  for (const morlix_test::Las14Point& q : morlix_test::Las14Scan(count, options)) {
    morlix_test::Las14ToRecord(q, p);
    if (morlix_write_point(writer)) return false;
  }
  return morlix_close_writer(writer) == 0;
}

// Decodes every point of |in|, for counting the instructions of decoding.
int ReadOnly(const char* in, morlix_U32 mask) {
  Handle reader;
  morlix_BOOL compressed = 0;
  morlix_decompress_selective(reader.get(), mask);
  if (morlix_open_reader(reader.get(), in, &compressed)) {
    std::fprintf(stderr, "%s\n", reader.Error().c_str());
    return 1;
  }
  const morlix_U64 count = PointCount(*reader.Header());
  for (morlix_U64 i = 0; i < count; i++) {
    if (morlix_read_point(reader.get())) {
      std::fprintf(stderr, "%s\n", reader.Error().c_str());
      return 1;
    }
  }
  return 0;
}

int Synthesize(const char* out, int format, size_t count) {
  Handle writer;
  const bool known = format == 1 || format == 3 || (format >= 6 && format <= 10);
  if (!known || !WriteScan(writer.get(), format, count) ||
      morlix_open_writer(writer.get(), out, 0) || !WriteScanPoints(writer.get(), format, count)) {
    std::fprintf(stderr, "cannot write %s: %s\n", out, writer.Error().c_str());
    return 1;
  }
  return 0;
}

// A synthetic LAS 1.4 scan held in memory like a tile.
bool MakeScanTile(int format, size_t count, Tile* tile) {
  tile->name = "las14-f" + std::to_string(format);
  std::ostringstream out;
  Handle writer;
  if (!WriteScan(writer.get(), format, count) || morlix_open_writer_stream(writer.get(), out, 1, 0) ||
      !WriteScanPoints(writer.get(), format, count)) {
    return false;
  }
  tile->mrx = out.str();
  return DecodeTile(tile);
}

void Decompress(benchmark::State& state, const Tile* tile, morlix_U32 mask) {
  for (auto _ : state) {
    std::istringstream in(tile->mrx);
    Handle reader;
    morlix_BOOL compressed = 0;
    morlix_decompress_selective(reader.get(), mask);
    if (morlix_open_reader_stream(reader.get(), in, &compressed)) {
      state.SkipWithError(reader.Error().c_str());
      break;
    }
    for (size_t i = 0; i < tile->points.size(); i++) {
      if (morlix_read_point(reader.get())) {
        state.SkipWithError(reader.Error().c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(reader.Point()->X);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tile->points.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile->las_size));
  state.counters["mrx_bytes"] = static_cast<double>(tile->mrx.size());
  state.counters["ratio"] = static_cast<double>(tile->las_size) / static_cast<double>(tile->mrx.size());
}

// Compresses the tile's points with |header| into |out|, with or without
// the record of chunk checksums; the error text, empty on success.
std::string EncodeTile(const Tile& tile, const morlix_header_struct& header, bool checksums, std::ostream& out) {
  Handle writer;
  morlix_set_header(writer.get(), &header);
  morlix_set_chunk_size(writer.get(), tile.chunk_size);
  morlix_request_chunk_checksums(writer.get(), checksums);
  if (morlix_open_writer_stream(writer.get(), out, 1, 0)) return writer.Error();
  morlix_point_struct* p = writer.Point();
  for (size_t i = 0; i < tile.points.size(); i++) {
    morlix_U8* extra = p->extra_bytes;
    *p = tile.points[i];
    p->extra_bytes = extra;
    std::memcpy(extra, tile.extra_bytes.data() + i * tile.num_extra_bytes, static_cast<size_t>(tile.num_extra_bytes));
    morlix_write_point(writer.get());
  }
  morlix_close_writer(writer.get());
  return std::string();
}

void Compress(benchmark::State& state, const Tile* tile) {
  // The header comes from the tile; the writer adds its own compression VLR.
  std::istringstream source(tile->mrx);
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), source, &compressed)) {
    state.SkipWithError(reader.Error().c_str());
    return;
  }
  size_t written = 0;
  for (auto _ : state) {
    std::ostringstream out;
    const std::string error = EncodeTile(*tile, *reader.Header(), true, out);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    written = out.tellp();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tile->points.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tile->las_size));
  state.counters["mrx_bytes"] = static_cast<double>(written);
  state.counters["ratio"] = static_cast<double>(tile->las_size) / static_cast<double>(written ? written : 1);
}

// The tile written here with and without the record of chunk checksums, as
// files: the same chunk bytes, read with their checksums compared or not.
struct ChecksumPair {
  const Tile* tile = nullptr;
  std::string with, without;
};

bool WriteChecksumPair(const Tile& tile, const std::string& directory, ChecksumPair* pair) {
  std::istringstream source(tile.mrx);
  Handle reader;
  morlix_BOOL compressed = 0;
  if (morlix_open_reader_stream(reader.get(), source, &compressed)) return false;
  pair->tile = &tile;
  for (bool checksums : {true, false}) {
    std::string& path = checksums ? pair->with : pair->without;
    path = directory + "/" + tile.name + (checksums ? "-checksums.mrx" : "-plain.mrx");
    std::ofstream out(path, std::ios::binary);
    if (!EncodeTile(tile, *reader.Header(), checksums, out).empty() || !out.flush()) return false;
  }
  return true;
}

// Reads every point of a file on one thread.
void ReadFile(benchmark::State& state, const ChecksumPair* pair, bool checksums) {
  const std::string& path = checksums ? pair->with : pair->without;
  for (auto _ : state) {
    Handle reader;
    morlix_BOOL compressed = 0;
    if (morlix_open_reader(reader.get(), path.c_str(), &compressed)) {
      state.SkipWithError(reader.Error().c_str());
      break;
    }
    for (size_t i = 0; i < pair->tile->points.size(); i++) {
      if (morlix_read_point(reader.get())) {
        state.SkipWithError(reader.Error().c_str());
        break;
      }
    }
    benchmark::DoNotOptimize(reader.Point()->X);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pair->tile->points.size()));
}

// Copies every point of |in| to |out|, compressed or not, decoding only the
// layers of |mask|.
int Convert(const char* in, const char* out, bool compress, morlix_U32 chunk_size, morlix_U32 mask = 0xFFFFFFFFu) {
  Handle reader;
  morlix_BOOL compressed = 0;
  morlix_decompress_selective(reader.get(), mask);
  if (morlix_open_reader(reader.get(), in, &compressed)) {
    std::fprintf(stderr, "%s\n", reader.Error().c_str());
    return 1;
  }
  Handle writer;
  morlix_set_header(writer.get(), reader.Header());
  morlix_set_chunk_size(writer.get(), chunk_size);
  if (morlix_open_writer(writer.get(), out, compress)) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
    return 1;
  }
  const morlix_U64 count = PointCount(*reader.Header());
  for (morlix_U64 i = 0; i < count; i++) {
    if (morlix_read_point(reader.get()) || morlix_set_point(writer.get(), reader.Point()) ||
        morlix_write_point(writer.get())) {
      std::fprintf(stderr, "point %llu: %s%s\n", static_cast<unsigned long long>(i), reader.Error().c_str(),
                   writer.Error().c_str());
      return 1;
    }
  }
  if (morlix_close_writer(writer.get())) {
    std::fprintf(stderr, "%s\n", writer.Error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "compress") == 0) {
    return Convert(argv[2], argv[3], true, argc >= 5 ? static_cast<morlix_U32>(std::stoul(argv[4])) : 50000);
  }
  if (argc >= 4 && std::strcmp(argv[1], "decompress") == 0) {
    return Convert(argv[2], argv[3], false, 50000, argc >= 5 ? static_cast<morlix_U32>(std::stoul(argv[4], nullptr, 0)) : 0xFFFFFFFFu);
  }
  if (argc >= 3 && std::strcmp(argv[1], "count") == 0) {
    Handle reader;
    morlix_BOOL compressed = 0;
    if (morlix_open_reader(reader.get(), argv[2], &compressed)) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(PointCount(*reader.Header())));
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "read") == 0) {
    return ReadOnly(argv[2], argc >= 4 ? static_cast<morlix_U32>(std::stoul(argv[3], nullptr, 0)) : 0xFFFFFFFFu);
  }
  if (argc >= 5 && std::strcmp(argv[1], "synthesize") == 0) {
    return Synthesize(argv[2], std::atoi(argv[3]), std::stoul(argv[4]));
  }

  std::string directory = MORLIX_REAL_TILES;
  size_t las14_points = 1000000;
  std::vector<char*> rest;
  for (int i = 0; i < argc; i++) {
    if (std::strncmp(argv[i], "--tiles=", 8) == 0) {
      directory = argv[i] + 8;
    } else if (std::strncmp(argv[i], "--las14-points=", 15) == 0) {
      las14_points = std::stoul(argv[i] + 15);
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
  static std::vector<Tile> tiles(paths.size() + 3);
  for (size_t i = 0; i < tiles.size(); i++) {
    const bool scan = i >= paths.size();
    if (scan ? !MakeScanTile(static_cast<int>(6 + i - paths.size()), las14_points, &tiles[i])
             : !LoadTile(paths[i], &tiles[i])) {
      std::fprintf(stderr, "cannot make or decode %s\n", scan ? "a LAS 1.4 scan" : paths[i].c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(("decompress/" + tiles[i].name).c_str(), Decompress, &tiles[i], 0xFFFFFFFFu);
    if (scan) {
      // X, Y and the returns alone: every other layer is skipped undecoded.
      benchmark::RegisterBenchmark(("decompress-xy-returns/" + tiles[i].name).c_str(), Decompress, &tiles[i], 0u);
    }
    benchmark::RegisterBenchmark(("compress/" + tiles[i].name).c_str(), Compress, &tiles[i]);
  }
  // Reading with the chunks' checksums compared and without, side by side.
  const std::string scratch = (std::filesystem::temp_directory_path() / "morlix-codec-bench").string();
  std::filesystem::create_directories(scratch, error);
  static std::vector<ChecksumPair> pairs(tiles.size());
  for (size_t i = 0; i < tiles.size(); i++) {
    if (!WriteChecksumPair(tiles[i], scratch, &pairs[i])) {
      std::fprintf(stderr, "cannot write %s to %s\n", tiles[i].name.c_str(), scratch.c_str());
      return 1;
    }
    benchmark::RegisterBenchmark(("read-file/" + tiles[i].name + "/plain").c_str(), ReadFile, &pairs[i], false);
    benchmark::RegisterBenchmark(("read-file/" + tiles[i].name + "/checksums").c_str(), ReadFile, &pairs[i], true);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch, error);
  return 0;
}
