// Synthetic airborne scans of point formats 0-5 as LAS records, for the
// tests that write, compress and damage files of every format.
#ifndef MORLIX_TESTS_SUPPORT_LAS_SCAN_H_
#define MORLIX_TESTS_SUPPORT_LAS_SCAN_H_

#include <cstdint>
#include <cstring>
#include <random>

#include "support/las_bytes.h"

namespace morlix_test {

// The record length of point format |format| (0-5) without extra bytes.
inline size_t CoreLength(int format) {
  static const size_t kLengths[] = {20, 28, 26, 34, 57, 63};
  return kLengths[format];
}

// Points as consecutive records laid out as the LAS file stores them.
struct Points {
  int format = 0;
  size_t length = 0;
  Bytes records;
  size_t count() const { return length ? records.size() / length : 0; }
  unsigned char* at(size_t i) { return records.data() + i * length; }
  const unsigned char* at(size_t i) const { return records.data() + i * length; }
};

inline void Put(unsigned char* at, const void* value, size_t size) { std::memcpy(at, value, size); }

// An airborne-like scan: scan lines of pulses with up to five returns that
// share a GPS time, two scanners whose time streams interleave, time jumps,
// classes, flags and scan angles in runs, colour runs with grey points, wave
// packets (the returns of a pulse share one, the next pulse's mostly follows
// it, some lie more than 2^32 bytes away), and patterned extra bytes.
inline Points StructuredScan(int format, size_t extra, size_t count) {
  Points points;
  points.format = format;
  points.length = CoreLength(format) + extra;
  points.records.assign(points.length * count, 0);
  std::mt19937 random(1234u + static_cast<unsigned>(format * 10 + extra));
  double times[2] = {386210.125, 386190.5};  // the two scanners' clocks
  uint16_t colour[3] = {12000, 11000, 9000};
  int line = 0, along = 0, returns = 1, return_number = 1, pulse_scanner = 0, run = 0;
  int32_t x = 1000000, y = 2000000, z = 50000;
  uint8_t classification = 2;
  uint64_t wave_offset = 1000;
  uint32_t wave_size = 96;
  for (size_t i = 0; i < count; i++) {
    const bool new_pulse = return_number > returns;
    if (new_pulse) {
      return_number = 1;
      returns = 1 + (random() % 7 == 0 ? static_cast<int>(random() % 5) : 0);
      if (++along == 150) {  // a new scan line
        along = 0;
        line++;
        x = 1000000 + static_cast<int32_t>(random() % 50);
        y += 230;
      }
      x += (line % 2 ? -1 : 1) * (120 + static_cast<int32_t>(random() % 9));
      z += static_cast<int32_t>(random() % 41) - 20;
      if (--run <= 0) {  // the scanners alternate in short bursts
        pulse_scanner ^= 1;
        run = 1 + static_cast<int>(random() % 6);
      }
      double& t = times[pulse_scanner];
      t += 0.00001 * (1 + random() % 3);
      if (random() % 400 == 0) t += 1.0e7;  // a jump no 32-bit step covers
      if (random() % 300 == 0) t += 2.0;
      if (random() % 40 == 0) classification = static_cast<uint8_t>(random() % 3 == 0 ? 6 : 2 + random() % 4);
    }
    unsigned char* r = points.at(i);
    const int32_t px = x + (return_number - 1) * 3, py = y + (return_number - 1) * 2;
    const int32_t pz = z - (return_number - 1) * 450;
    Put(r, &px, 4);
    Put(r + 4, &py, 4);
    Put(r + 8, &pz, 4);
    const uint16_t intensity = static_cast<uint16_t>(return_number == 1 ? 300 + random() % 40 : 90 + random() % 200);
    Put(r + 12, &intensity, 2);
    r[14] = static_cast<unsigned char>(return_number | (returns << 3) | ((line % 2) << 6) | ((along == 149) << 7));
    r[15] = static_cast<unsigned char>(classification | (random() % 97 == 0 ? 0x20 : 0) | (random() % 89 == 0 ? 0x80 : 0));
    r[16] = static_cast<unsigned char>(static_cast<int8_t>(along / 5 - 15));
    r[17] = static_cast<unsigned char>(random() % 50 == 0 ? random() % 256 : 0);
    const uint16_t source = static_cast<uint16_t>(100 + line / 3 + pulse_scanner * 1000);
    Put(r + 18, &source, 2);
    size_t at = 20;
    if (format == 1 || format >= 3) {
      Put(r + at, &times[pulse_scanner], 8);
      at += 8;
    }
    if (format == 2 || format == 3 || format == 5) {
      if (random() % 25 == 0) {
        for (uint16_t& c : colour) c = static_cast<uint16_t>(c + random() % 600 - 300);
      }
      uint16_t rgb[3] = {colour[0], colour[1], colour[2]};
      if ((i / 37) % 4 == 3) rgb[1] = rgb[2] = rgb[0];  // grey runs
      if (random() % 61 == 0) rgb[0] = static_cast<uint16_t>(random());
      Put(r + at, rgb, 6);
      at += 6;
    }
    if (format >= 4) {
      if (new_pulse && i > 0) {
        const unsigned roll = random() % 20;
        wave_offset += roll < 16 ? wave_size : roll < 18 ? (uint64_t{3} << 32) + random() % 100 : random() % 5000;
        if (roll == 19) wave_size = 8 * (1 + random() % 40);
      }
      r[at] = static_cast<unsigned char>(1 + pulse_scanner);
      Put(r + at + 1, &wave_offset, 8);
      Put(r + at + 9, &wave_size, 4);
      const float location = 1500.0f + 10.0f * static_cast<float>(return_number);
      const float direction[3] = {0.00001f * static_cast<float>(along), -0.00002f, -0.00015f};
      Put(r + at + 13, &location, 4);
      Put(r + at + 17, direction, 12);
      at += 29;
    }
    for (size_t b = 0; b < extra; b++) {
      r[at + b] = static_cast<unsigned char>(b == 0 ? i & 0xFF : b == 1 ? return_number : b == 2 ? 7 : random() % 4);
    }
    return_number++;
  }
  return points;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_LAS_SCAN_H_
