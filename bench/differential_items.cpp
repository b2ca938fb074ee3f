// The differential driver of the point blocks the interface does not
// write: items of version 1 (formats 0-5, in chunks and as one stream
// without chunks). It codes random records (extremes included) with the
// point writer and prints the bytes' hash, then decodes the block it is
// given, in order and after seeks, and prints the points' hash. Built
// against two versions of the library's internals, a block written by one
// is read by the other.
//
//   differential_items write SEED OUT   writes the block of SEED into OUT
//   differential_items read SEED IN     reads the block IN of SEED
//   differential_items damage SEED IN   reads copies of IN with flipped bytes
//                                       and cuts, and prints what failed
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "points/compressor_config.h"
#include "points/las_read_point.h"
#include "points/las_write_point.h"
#include "stream/bytestream_in_array.h"
#include "stream/bytestream_out_array.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Random = std::mt19937_64;

const uint16_t kBaseSizes[6] = {20, 28, 26, 34, 57, 63};
constexpr size_t kHeaderBytes = 227;  // stands for the file's header

uint64_t Hash(const Bytes& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t x : b) h = (h ^ x) * 1099511628211ull;
  return h;
}

struct Case {
  int format;
  int extra;
  uint16_t length;
  uint16_t compressor;
  uint32_t chunk_size;
  size_t points;
  Bytes records;
};

// Each byte of a record runs in one of four ways: constant, random, a walk
// of small steps, or jumping between the extremes 0x00, 0xFF, 0x7F, 0x80.
Case MakeCase(uint64_t seed) {
  Random r(seed);
  Case c;
  c.format = static_cast<int>(r() % 6);
  const int extras[] = {0, 0, 1, 2, 5, 16};
  c.extra = extras[r() % 6];
  c.length = static_cast<uint16_t>(kBaseSizes[c.format] + c.extra);
  c.compressor = r() % 4 == 0 ? morlix::COMPRESSOR_POINTWISE : morlix::COMPRESSOR_POINTWISE_CHUNKED;
  const uint32_t chunks[] = {1, 2, 7, 100, 1000, 50000};
  c.chunk_size = chunks[r() % 6];
  c.points = 1 + r() % 3000;
  std::vector<int> run(c.length);
  Bytes value(c.length);
  for (int i = 0; i < c.length; i++) {
    run[i] = static_cast<int>(r() % 4);
    value[i] = static_cast<uint8_t>(r());
  }
  // The high bytes of coordinates and times walk more slowly than the low.
  c.records.resize(c.points * c.length);
  for (size_t p = 0; p < c.points; p++) {
    for (int i = 0; i < c.length; i++) {
      uint8_t& v = value[i];
      switch (run[i]) {
        case 1: v = static_cast<uint8_t>(r()); break;
        case 2: v = static_cast<uint8_t>(v + (r() % 5) - 2); break;
        case 3: { const uint8_t e[] = {0, 0xFF, 0x7F, 0x80}; v = e[r() % 4]; break; }
        default: break;
      }
      c.records[p * c.length + i] = v;
    }
  }
  return c;
}

bool Configure(const Case& c, morlix::Morlix& config) {
  if (!config.setup(static_cast<uint8_t>(c.format), c.length, c.compressor) || !config.request_version(1)) return false;
  return c.compressor == morlix::COMPRESSOR_POINTWISE || config.set_chunk_size(c.chunk_size);
}

std::vector<uint8_t*> Places(const morlix::Morlix& config, uint8_t* record) {
  std::vector<uint8_t*> places;
  for (int i = 0; i < config.num_items; i++) {
    places.push_back(record);
    record += config.items[i].size;
  }
  return places;
}

int Write(const Case& c, const char* out) {
  morlix::Morlix config;
  if (!Configure(c, config)) return 2;
  morlix::LASwritePoint writer;
  morlix::ByteStreamOutArrayLE stream;
  const Bytes header(kHeaderBytes, 0);
  if (!writer.setup(config.num_items, config.items, &config) || !stream.writeBytes(header.data(), kHeaderBytes) ||
      !writer.init(&stream))
    return 2;
  Bytes record(c.length);
  const std::vector<uint8_t*> places = Places(config, record.data());
  for (size_t p = 0; p < c.points; p++) {
    std::copy(c.records.begin() + p * c.length, c.records.begin() + (p + 1) * c.length, record.begin());
    if (!writer.write(places.data())) return 3;
  }
  if (!writer.done()) return 3;
  const Bytes block(stream.buffer(), stream.buffer() + stream.size());
  FILE* f = std::fopen(out, "wb");
  if (!f || std::fwrite(block.data(), 1, block.size(), f) != block.size() || std::fclose(f) != 0) return 4;
  std::printf("format=%d extra=%d compressor=%u chunk=%u points=%zu block=%016" PRIx64 "\n", c.format, c.extra,
              c.compressor, c.chunk_size, c.points, Hash(block));
  return 0;
}

bool LoadBlock(const char* in, Bytes* block) {
  FILE* f = std::fopen(in, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) block->insert(block->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

int Read(const Case& c, uint64_t seed, const char* in) {
  Bytes block;
  if (!LoadBlock(in, &block)) return 4;
  morlix::Morlix config;
  if (!Configure(c, config)) return 2;
  morlix::LASreadPoint reader;
  morlix::ByteStreamInArrayLE stream(block.data(), static_cast<morlix::I64>(block.size()));
  if (!reader.setup(config.num_items, config.items, &config) || !stream.seekTo(kHeaderBytes) || !reader.init(&stream))
    return 2;
  Bytes record(c.length), points;
  const std::vector<uint8_t*> places = Places(config, record.data());
  bool same = true;
  for (size_t p = 0; p < c.points; p++) {
    if (!reader.read(places.data())) {
      std::printf("read failed at %zu\n", p);
      return 1;
    }
    same = same && std::equal(record.begin(), record.end(), c.records.begin() + p * c.length);
    points.insert(points.end(), record.begin(), record.end());
  }
  // Seeks backward and forward, within and across chunks.
  Random r(seed ^ 0x5eed);
  uint32_t next = static_cast<uint32_t>(c.points);
  Bytes sought;
  for (int s = 0; s < 12; s++) {
    const uint32_t target = static_cast<uint32_t>(r() % c.points);
    if (!reader.seek(next, target) || !reader.read(places.data())) {
      std::printf("seek to %u failed\n", target);
      return 1;
    }
    same = same && std::equal(record.begin(), record.end(), c.records.begin() + target * c.length);
    sought.insert(sought.end(), record.begin(), record.end());
    next = target + 1;
  }
  std::printf("points=%016" PRIx64 " sought=%016" PRIx64 " %s\n", Hash(points), Hash(sought),
              same ? "as-written" : "MISMATCH differs-from-written");
  return same ? 0 : 1;
}

// Damaged copies of the block must fail cleanly: the reads that fail are
// printed, for the two builds to be compared, and a sanitizer build shows
// any read out of bounds.
int Damage(const Case& c, uint64_t seed, const char* in) {
  Bytes block;
  if (!LoadBlock(in, &block)) return 4;
  if (block.size() <= kHeaderBytes) return 0;
  Random r(seed ^ 0xbad);
  for (int v = 0; v < 8; v++) {
    Bytes bad = block;
    if (v % 4 == 3) {
      bad.resize(kHeaderBytes + r() % (bad.size() - kHeaderBytes));
    } else {
      for (int k = 0; k <= v % 3; k++) bad[kHeaderBytes + r() % (bad.size() - kHeaderBytes)] ^= static_cast<uint8_t>(1u << (r() % 8));
    }
    morlix::Morlix config;
    if (!Configure(c, config)) return 2;
    morlix::LASreadPoint reader;
    morlix::ByteStreamInArrayLE stream(bad.data(), static_cast<morlix::I64>(bad.size()));
    if (!reader.setup(config.num_items, config.items, &config) || !stream.seekTo(kHeaderBytes) || !reader.init(&stream))
      return 2;
    Bytes record(c.length), points;
    const std::vector<uint8_t*> places = Places(config, record.data());
    std::string failed;
    for (size_t p = 0; p < c.points; p++) {
      if (reader.read(places.data())) {
        points.insert(points.end(), record.begin(), record.end());
      } else {
        failed += " " + std::to_string(p);
      }
    }
    const uint32_t target = static_cast<uint32_t>(r() % c.points);
    const bool sought = reader.seek(static_cast<uint32_t>(c.points), target) && reader.read(places.data());
    std::printf("damage v=%d size=%zu points=%016" PRIx64 " sought=%d failed=[%s]\n", v, bad.size(), Hash(points),
                sought, failed.size() > 200 ? (failed.substr(0, 200) + "...").c_str() : failed.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s write|read|damage SEED FILE\n", argv[0]);
    return 2;
  }
  const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const Case c = MakeCase(seed);
  const std::string mode = argv[1];
  if (mode == "write") return Write(c, argv[3]);
  return mode == "read" ? Read(c, seed, argv[3]) : Damage(c, seed, argv[3]);
}
