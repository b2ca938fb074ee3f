// Synthetic LAS 1.4 scans that reach every path of the layered coders:
// pulses of up to 15 returns sharing a GPS time, 1 to 4 scanner channels
// interleaved in runs of varying length (also a single point), classes above
// 31, overlap and flag bits, scan angles over the whole I16 range, GPS times
// with repeats, small steps, jumps beyond 32 bits, NaN, +0.0 and -0.0,
// colours with grey runs and byte-edge changes, NIR, wave packets back to
// back, shared by the returns of a pulse and far apart, patterned extra
// bytes. Points are consistent records: the legacy fields agree with the
// LAS 1.4 ones, as a reader derives them.
#ifndef MORLIX_TESTS_SUPPORT_LAS14_SCAN_H_
#define MORLIX_TESTS_SUPPORT_LAS14_SCAN_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "morlix.h"

namespace morlix_test {

// One point of a LAS 1.4 scan with the fields a record of formats 6-10
// stores, packed so that points compare as bytes.
struct Las14Point {
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t return_number = 1, number_of_returns = 1;  // 4 bits each
  uint8_t flags = 0;  // classification flags (4 bits), channel (2), scan direction, edge
  uint8_t classification = 0;
  uint8_t user_data = 0;
  int16_t scan_angle = 0;
  uint16_t point_source = 0;
  uint64_t gps_bits = 0;  // GPS time as its bit pattern (NaN and -0.0 compare exactly)
  uint16_t rgb[4] = {};
  uint8_t wave_packet[29] = {};
  std::vector<uint8_t> extra;

  bool operator==(const Las14Point& o) const {
    return x == o.x && y == o.y && z == o.z && intensity == o.intensity && return_number == o.return_number &&
           number_of_returns == o.number_of_returns && flags == o.flags && classification == o.classification &&
           user_data == o.user_data && scan_angle == o.scan_angle && point_source == o.point_source &&
           gps_bits == o.gps_bits && std::memcmp(rgb, o.rgb, sizeof(rgb)) == 0 &&
           std::memcmp(wave_packet, o.wave_packet, sizeof(wave_packet)) == 0 && extra == o.extra;
  }
  bool operator!=(const Las14Point& o) const { return !(*this == o); }
  uint8_t channel() const { return (flags >> 4) & 3; }
};

// The fields of |format| that a file of that format keeps; the others 0.
inline Las14Point Las14FromRecord(const morlix_point_struct& p, int format) {
  Las14Point q;
  q.x = p.X;
  q.y = p.Y;
  q.z = p.Z;
  q.intensity = p.intensity;
  q.return_number = p.extended_return_number;
  q.number_of_returns = p.extended_number_of_returns;
  q.flags = static_cast<uint8_t>(p.extended_classification_flags | (p.extended_scanner_channel << 4) |
                                 (p.scan_direction_flag << 6) | (p.edge_of_flight_line << 7));
  q.classification = p.extended_classification;
  q.user_data = p.user_data;
  q.scan_angle = p.extended_scan_angle;
  q.point_source = p.point_source_ID;
  std::memcpy(&q.gps_bits, &p.gps_time, 8);
  if (format == 7 || format == 8 || format == 10) std::memcpy(q.rgb, p.rgb, format == 7 ? 6 : 8);
  if (format == 9 || format == 10) std::memcpy(q.wave_packet, p.wave_packet, 29);
  if (p.num_extra_bytes > 0) q.extra.assign(p.extra_bytes, p.extra_bytes + p.num_extra_bytes);
  return q;
}

// Fills the handle's point record from |q|, legacy fields included; the
// record's extra-bytes buffer must hold q.extra.size() bytes.
inline void Las14ToRecord(const Las14Point& q, morlix_point_struct* p) {
  p->X = q.x;
  p->Y = q.y;
  p->Z = q.z;
  p->intensity = q.intensity;
  p->extended_return_number = q.return_number & 15;
  p->extended_number_of_returns = q.number_of_returns & 15;
  const uint8_t n = q.number_of_returns & 15, r = q.return_number & 15;
  p->number_of_returns = n <= 7 ? n : 7;
  p->return_number = n <= 7 ? (r & 7) : (r <= 6 ? r : (r < n ? 6 : 7));
  p->extended_classification_flags = q.flags & 15;
  p->synthetic_flag = q.flags & 1;
  p->keypoint_flag = (q.flags >> 1) & 1;
  p->withheld_flag = (q.flags >> 2) & 1;
  p->extended_scanner_channel = (q.flags >> 4) & 3;
  p->scan_direction_flag = (q.flags >> 6) & 1;
  p->edge_of_flight_line = (q.flags >> 7) & 1;
  p->extended_classification = q.classification;
  p->classification = q.classification < 32 ? q.classification : 0;
  p->user_data = q.user_data;
  p->extended_scan_angle = q.scan_angle;
  const float rank = 0.006f * q.scan_angle;
  long rounded = static_cast<long>(rank >= 0 ? rank + 0.5 : rank - 0.5);
  p->scan_angle_rank = static_cast<morlix_I8>(rounded < -128 ? -128 : (rounded > 127 ? 127 : rounded));
  p->point_source_ID = q.point_source;
  std::memcpy(&p->gps_time, &q.gps_bits, 8);
  std::memcpy(p->rgb, q.rgb, sizeof(q.rgb));
  std::memcpy(p->wave_packet, q.wave_packet, sizeof(q.wave_packet));
  p->extended_point_type = 1;
  if (!q.extra.empty()) std::memcpy(p->extra_bytes, q.extra.data(), q.extra.size());
}

struct Las14ScanOptions {
  int format = 6;
  size_t extra_bytes = 0;
  int channels = 4;  // 1 to 4 scanner channels in use
  uint32_t seed = 1;
};

inline uint64_t BitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return bits;
}

// |count| points of a scan.
inline std::vector<Las14Point> Las14Scan(size_t count, const Las14ScanOptions& options) {
  std::mt19937 random(options.seed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::vector<Las14Point> points;
  points.reserve(count);
  const int format = options.format;
  int channel = 0;
  int run_left = 0;
  double time = 1.5e8 + options.seed;
  uint64_t waveform_offset = 60000;
  int32_t x = 100000, y = 200000;
  uint16_t red = 32000, green = 32000, blue = 32000, nir = 1000;
  uint16_t source = 17;
  uint8_t classification = 2;
  int16_t angle = 0;
  while (points.size() < count) {
    // A pulse: one GPS time for all its returns, on one channel.
    if (run_left-- <= 0) {
      channel = static_cast<int>(random() % static_cast<uint32_t>(options.channels));
      run_left = chance(20) ? 0 : static_cast<int>(random() % 25);
    }
    const int returns = chance(70) ? 1 + static_cast<int>(random() % 4) : 1 + static_cast<int>(random() % 15);
    if (chance(85)) {
      time += 1e-5 * (1 + random() % 3);
    } else if (chance(50)) {
      time += 4000.0 * (1 + random() % 1000);  // far beyond a 32-bit difference of the patterns
    } else if (chance(40)) {
      time = -time;
    }
    uint64_t gps = BitsOf(time);
    if (chance(2)) gps = BitsOf(std::numeric_limits<double>::quiet_NaN());
    if (chance(2)) gps = BitsOf(chance(50) ? 0.0 : -0.0);
    if (chance(3)) source = static_cast<uint16_t>(random());
    if (chance(10)) angle = static_cast<int16_t>(chance(20) ? (chance(50) ? 32767 : -32768) : random() % 60001 - 30000);
    if (chance(10)) classification = static_cast<uint8_t>(chance(30) ? random() % 256 : random() % 8);
    x += static_cast<int32_t>(random() % 200) - 60;
    y += static_cast<int32_t>(random() % 30) - 15;
    const uint32_t packet_size = 64 * (1 + random() % 4);
    if (chance(3)) waveform_offset += (uint64_t{1} << 33) + random();  // offsets far apart
    for (int r = 1; r <= returns && points.size() < count; r++) {
      Las14Point p;
      p.x = x + static_cast<int32_t>(random() % 7);
      p.y = y + static_cast<int32_t>(random() % 7);
      p.z = 5000 - 300 * r + static_cast<int32_t>(random() % 100);
      if (chance(2)) p.z = static_cast<int32_t>(random());
      p.intensity = static_cast<uint16_t>(chance(90) ? 100 + random() % 400 : random());
      p.number_of_returns = static_cast<uint8_t>(returns);
      p.return_number = static_cast<uint8_t>(chance(3) ? random() % 16 : r);
      const uint8_t class_flags = static_cast<uint8_t>(chance(10) ? random() % 16 : 0);
      p.flags = static_cast<uint8_t>(class_flags | (channel << 4) | (chance(50) ? 0x40 : 0) | (chance(5) ? 0x80 : 0));
      p.classification = chance(90) ? classification : static_cast<uint8_t>(random());
      p.user_data = static_cast<uint8_t>(chance(95) ? 0 : random());
      p.scan_angle = angle;
      p.point_source = source;
      p.gps_bits = gps;
      if (format == 7 || format == 8 || format == 10) {
        if (chance(10)) {
          if (chance(40)) {
            red = green = blue = static_cast<uint16_t>(random());  // a grey run
          } else {
            red = static_cast<uint16_t>(red + (chance(50) ? 1 : 255));  // changes across a byte edge
            green = static_cast<uint16_t>(random());
            blue = static_cast<uint16_t>(blue + 256);
          }
        }
        if (format != 7 && chance(20)) nir = static_cast<uint16_t>(nir + random() % 300);
        p.rgb[0] = red;
        p.rgb[1] = green;
        p.rgb[2] = blue;
        p.rgb[3] = format == 7 ? 0 : nir;
      }
      if (format == 9 || format == 10) {
        p.wave_packet[0] = static_cast<uint8_t>(chance(95) ? 1 : random() % 256);
        const uint64_t offset = (r == 1 || chance(30)) ? waveform_offset : waveform_offset - packet_size;
        std::memcpy(p.wave_packet + 1, &offset, 8);
        std::memcpy(p.wave_packet + 9, &packet_size, 4);
        const float location = 100.0f * r + static_cast<float>(random() % 1000) / 10.0f;
        const float direction[3] = {0.001f * (random() % 50), -0.002f, 1.0f - 0.0001f * (random() % 9)};
        std::memcpy(p.wave_packet + 13, &location, 4);
        std::memcpy(p.wave_packet + 17, direction, 12);
        if (r == 1) waveform_offset += packet_size;  // the next pulse's packet follows this one
      }
      p.extra.resize(options.extra_bytes);
      for (size_t i = 0; i < options.extra_bytes; i++) {
        // Some bytes count, some hold still, some are noise.
        p.extra[i] = static_cast<uint8_t>(i % 3 == 0 ? points.size() + i : (i % 3 == 1 ? i : random()));
      }
      points.push_back(std::move(p));
    }
  }
  return points;
}

}  // namespace morlix_test

#endif  // MORLIX_TESTS_SUPPORT_LAS14_SCAN_H_
