// Writes the seed inputs of the fuzz corpora (see corpus/README.md):
//   fuzz_seed_maker SHARED_DATA_DIR CORPUS_DIR
// SHARED_DATA_DIR holds real/las/*.las and golden/src-f*-x*.las. Seeds are
// written as seed-*; the other files beside them (inputs the fuzzers made,
// inputs that once found a fault) are left alone. The output is the same on
// every run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "morlix.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr morlix_U32 kVariableChunks = 0xFFFFFFFFu;

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

morlix_U32 U32At(const Bytes& bytes, size_t at) {
  morlix_U32 value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// An output stream that, like a pipe, cannot tell or change its position:
// the writer then stores the chunk table's position after the table.
class PipeBuffer : public std::streambuf {
 public:
  const std::string& bytes() const { return bytes_; }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) bytes_.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    bytes_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string bytes_;
};

struct Subset {
  Subset(size_t points_, morlix_U32 chunk_size_, bool compress_ = true, bool pipe_ = false)
      : points(points_), chunk_size(chunk_size_), compress(compress_), pipe(pipe_) {}
  size_t points;
  morlix_U32 chunk_size;
  bool compress;
  bool pipe;
  // With a path the file goes there and a spatial index is built beside it.
  std::string index_path;
};

// The first |points| points of the LAS file |source|, written again.
Bytes WriteSubset(const fs::path& source, const Subset& s) {
  morlix_POINTER reader = nullptr;
  morlix_POINTER writer = nullptr;
  morlix_create(&reader);
  morlix_create(&writer);
  morlix_BOOL compressed = 0;
  Bytes file;
  morlix_header_struct* header = nullptr;
  morlix_point_struct* point = nullptr;
  std::ostringstream stream;
  PipeBuffer pipe_buffer;
  std::ostream pipe(&pipe_buffer);
  bool ok = morlix_open_reader(reader, source.c_str(), &compressed) == 0 &&
            morlix_get_header_pointer(reader, &header) == 0 && morlix_get_point_pointer(reader, &point) == 0;
  if (ok) {
    const size_t available = header->number_of_point_records != 0 ? header->number_of_point_records
                                                                     : header->extended_number_of_point_records;
    const size_t count = std::min<size_t>(s.points, available);
    header->number_of_point_records = static_cast<morlix_U32>(count);
    if (header->version_minor >= 4) header->extended_number_of_point_records = count;
    ok = morlix_set_header(writer, header) == 0 && morlix_set_chunk_size(writer, s.chunk_size) == 0;
    if (ok && !s.index_path.empty()) {
      ok = morlix_create_spatial_index(writer, 1, 0) == 0 &&
           morlix_open_writer(writer, s.index_path.c_str(), s.compress) == 0;
    } else if (ok) {
      ok = morlix_open_writer_stream(writer, s.pipe ? pipe : stream, s.compress, 0) == 0;
    }
    for (size_t i = 0; ok && i < count; i++) {
      ok = morlix_read_point(reader) == 0 && morlix_set_point(writer, point) == 0 &&
           (s.index_path.empty() ? morlix_write_point(writer) : morlix_write_indexed_point(writer)) == 0;
    }
    ok = ok && morlix_close_writer(writer) == 0;
  }
  if (!ok) {
    morlix_CHAR* error = nullptr;
    morlix_get_error(writer, &error);
    std::fprintf(stderr, "%s: %s\n", source.c_str(), error && *error ? error : "reading failed");
  } else if (!s.index_path.empty()) {
    file = ReadBytes(s.index_path);
  } else {
    const std::string bytes = s.pipe ? pipe_buffer.bytes() : stream.str();
    file.assign(bytes.begin(), bytes.end());
  }
  morlix_destroy(reader);
  morlix_destroy(writer);
  return file;
}

// Entropy scripts: a configuration, then operations with their values.
void EntropySeeds(const fs::path& out) {
  struct Script {
    const char* name;
    morlix_U16 symbols;  // minus 2
    unsigned char bits, contexts, bits_high, flags;
  };
  const Script scripts[] = {
      {"seed-small-models", 0, 15, 0, 7, 0},    {"seed-byte-models", 254, 31, 3, 7, 0},
      {"seed-lookup-table", 2046, 0, 1, 10, 0}, {"seed-range", 15, 7, 0, 3, 1},
      {"seed-initial-counts", 30, 20, 2, 5, 2},
  };
  std::mt19937 random(20240601u);
  for (const Script& s : scripts) {
    Bytes bytes = {static_cast<unsigned char>(s.symbols & 0xFF), static_cast<unsigned char>(s.symbols >> 8),
                   40, s.bits, s.contexts, s.bits_high, s.flags};
    if (s.flags & 1) bytes.insert(bytes.end(), {0x10, 0x27, 0, 0});  // range 10000
    if (s.flags & 2) {
      for (int k = 0; k < s.symbols + 2; k++) bytes.insert(bytes.end(), {static_cast<unsigned char>(k * 37), 0});
    }
    // Operations with small values, as codecs mostly code.
    for (int i = 0; i < 300; i++) {
      const unsigned char code = static_cast<unsigned char>(random() % 256);
      bytes.push_back(code);
      for (int v = 0; v < 8; v++) bytes.push_back(static_cast<unsigned char>(random() % 4 == 0 ? random() : random() % 3));
    }
    WriteBytes(out / s.name, bytes);
  }
}

// Header fronts: every real file, and the front of generated MRX files up
// to their point block.
void HeaderSeeds(const fs::path& data, const fs::path& out, const std::vector<Bytes>& mrx_files) {
  for (const fs::directory_entry& entry : fs::directory_iterator(data / "real" / "las")) {
    if (entry.path().extension() == ".las") {
      WriteBytes(out / ("seed-" + entry.path().filename().string()), ReadBytes(entry.path()));
    }
  }
  int n = 0;
  for (const Bytes& mrx : mrx_files) {
    const size_t offset = U32At(mrx, 96);
    if (offset == 0 || offset > mrx.size()) continue;
    WriteBytes(out / ("seed-mrx-front-" + std::to_string(n++)), Bytes(mrx.begin(), mrx.begin() + offset));
  }
}

// One chunk: the selector byte, then the chunk (first record raw, then the
// arithmetic code) as the writer laid it after the chunk table pointer.
void ChunkSeed(const fs::path& out, const std::string& name, int format, int extra_bytes, const Bytes& mrx) {
  const size_t offset = U32At(mrx, 96);
  if (offset + 8 >= mrx.size()) return;
  Bytes seed = {static_cast<unsigned char>(format | extra_bytes << 2)};
  seed.insert(seed.end(), mrx.begin() + static_cast<long>(offset) + 8, mrx.end());
  WriteBytes(out / name, seed);
}

// One layered chunk: the selector byte (point format - 6 | version 4 << 3 |
// extra bytes << 4), the selective-decompression mask, then the chunk as the
// writer laid it after the chunk table pointer.
void LayeredSeed(const fs::path& out, const std::string& name, int format, int extra_bytes, bool version4,
                 morlix_U32 mask, const Bytes& mrx) {
  const size_t offset = U32At(mrx, 96);
  if (offset + 8 >= mrx.size()) return;
  Bytes seed = {static_cast<unsigned char>((format - 6) | (version4 ? 8 : 0) | extra_bytes << 4)};
  for (int i = 0; i < 4; i++) seed.push_back(static_cast<unsigned char>(mask >> (8 * i)));
  seed.insert(seed.end(), mrx.begin() + static_cast<long>(offset) + 8, mrx.end());
  WriteBytes(out / name, seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SHARED_DATA_DIR CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path data = argv[1];
  const fs::path corpus = argv[2];
  for (const char* target : {"entropy", "header", "chunk", "layered", "reader", "index"}) {
    fs::create_directories(corpus / target);
  }

  EntropySeeds(corpus / "entropy");

  // Small compressed files of the synthetic scans: formats 0-3 with and
  // without extra bytes, several chunks each.
  std::vector<Bytes> mrx_files;
  for (int format = 0; format <= 3; format++) {
    for (int extra : {0, 3}) {
      const std::string stem = "f" + std::to_string(format) + "-x" + std::to_string(extra);
      const fs::path source = data / "golden" / ("src-" + stem + ".las");
      const Bytes mrx = WriteSubset(source, Subset(120, 50));
      if (mrx.empty()) continue;
      mrx_files.push_back(mrx);
      WriteBytes(corpus / "reader" / ("seed-" + stem + "-c50.mrx"), mrx);
      const Bytes chunk = WriteSubset(source, Subset(400, 400));
      ChunkSeed(corpus / "chunk", "seed-" + stem, format, extra, chunk);
    }
  }
  // LAS 1.4 point formats: files of several chunks, and single chunks for
  // the layered target, read with every layer, with X, Y and returns alone,
  // and with a few layers; the same bytes also go to the version 4 readers.
  for (int format = 6; format <= 10; format++) {
    for (int extra : {0, 3}) {
      const std::string stem = "f" + std::to_string(format) + "-x" + std::to_string(extra);
      const fs::path source = data / "golden" / ("src-" + stem + ".las");
      if (!fs::exists(source)) continue;
      const Bytes mrx = WriteSubset(source, Subset(120, 50));
      if (!mrx.empty()) WriteBytes(corpus / "reader" / ("seed-" + stem + "-c50.mrx"), mrx);
      const Bytes chunk = WriteSubset(source, Subset(200, 200));
      LayeredSeed(corpus / "layered", "seed-" + stem + "-all", format, extra, false, 0xFFFFFFFFu, chunk);
      LayeredSeed(corpus / "layered", "seed-" + stem + "-xy", format, extra, false, 0, chunk);
      LayeredSeed(corpus / "layered", "seed-" + stem + "-some-v4", format, extra, true, 0x10181u, chunk);
    }
  }
  // The other ways a chunk table is found: at the end (a writer that could
  // not seek), variable-size chunks, one point per chunk, none at all.
  const fs::path f1 = data / "golden" / "src-f1-x0.las";
  const fs::path f3 = data / "golden" / "src-f3-x3.las";
  WriteBytes(corpus / "reader" / "seed-f3-x3-pipe.mrx", WriteSubset(f3, Subset(60, 25, true, true)));
  WriteBytes(corpus / "reader" / "seed-f1-x0-cvar.mrx", WriteSubset(f1, Subset(60, kVariableChunks)));
  WriteBytes(corpus / "reader" / "seed-f1-x0-c1.mrx", WriteSubset(f1, Subset(6, 1)));
  WriteBytes(corpus / "reader" / "seed-f1-x0-empty.mrx", WriteSubset(f1, Subset(0, 50)));
  WriteBytes(corpus / "reader" / "seed-f3-x3.las", WriteSubset(f3, Subset(20, 50, false)));
  for (const char* name : {"v2d1.las", "v4d6.las", "v4d8.las"}) {
    WriteBytes(corpus / "reader" / (std::string("seed-") + name), ReadBytes(data / "real" / "las" / name));
  }

  HeaderSeeds(data, corpus / "header", {mrx_files.front(), mrx_files.back()});

  // Spatial indexes of a few hundred points, coarse and fine.
  const fs::path temp = fs::temp_directory_path() / "morlix-fuzz-seeds";
  fs::create_directories(temp);
  for (size_t points : {size_t{300}, size_t{2000}}) {
    const std::string path = (temp / ("index-" + std::to_string(points) + ".mrx")).string();
    const fs::path lax = fs::path(path).replace_extension(".lax");
    fs::remove(lax);
    Subset s(points, 50);
    s.index_path = path;
    WriteSubset(f3, s);
    if (fs::exists(lax)) WriteBytes(corpus / "index" / ("seed-" + std::to_string(points) + ".lax"), ReadBytes(lax));
  }
  fs::remove_all(temp);
  return 0;
}
