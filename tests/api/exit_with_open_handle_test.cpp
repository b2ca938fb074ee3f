// A process may end with a reader or writer still open on several threads:
// their workers go on coding while the process destroys its static objects,
// and nothing the workers use may go with them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "morlix.h"
#include "support/api_handle.h"
#include "support/las_bytes.h"
#include "support/test_paths.h"

namespace {

using morlix_test::Bytes;

constexpr morlix_U32 kThreads = 4;
constexpr morlix_U32 kPoints = 20000;
// Small chunks keep the workers starting chunks, and so resetting their
// models from the shared defaults, all the time.
constexpr morlix_U32 kChunkSize = 50;

void FillPoint(morlix_U32 i, morlix_point_struct* p) {
  p->X = static_cast<morlix_I32>(i * 13 % 100000);
  p->Y = static_cast<morlix_I32>(i * 7 % 30011);
  p->Z = static_cast<morlix_I32>(i % 91);
  p->intensity = static_cast<morlix_U16>(i % 300);
  p->gps_time = i * 0.25;
  p->return_number = p->number_of_returns = 1;
}

morlix_POINTER OpenWriter(const std::string& path) {
  morlix_POINTER writer = nullptr;
  morlix_create(&writer);
  morlix_header_struct* h = nullptr;
  morlix_get_header_pointer(writer, &h);
  h->number_of_point_records = kPoints;
  h->max_x = h->max_y = h->max_z = 1e6;
  morlix_set_point_type_and_size(writer, 1, 28);
  morlix_set_chunk_size(writer, kChunkSize);
  morlix_set_threads(writer, kThreads);
  if (morlix_open_writer(writer, path.c_str(), 1) != 0) std::_Exit(3);
  return writer;
}

// A compressed file of small chunks with a few damaged ones among them.
std::string DamagedFile() {
  const std::string path = morlix_test::TempPath("exit-damaged.mrx");
  morlix_POINTER writer = OpenWriter(path);
  morlix_point_struct* p = nullptr;
  morlix_get_point_pointer(writer, &p);
  for (morlix_U32 i = 0; i < kPoints; i++) {
    FillPoint(i, p);
    EXPECT_EQ(morlix_write_point(writer), 0);
  }
  EXPECT_EQ(morlix_close_writer(writer), 0);
  morlix_destroy(writer);
  Bytes file = morlix_test::ReadFile(path);
  for (size_t at = file.size() / 5; at + 200 < file.size(); at += file.size() / 7) file[at] ^= 0x5A;
  morlix_test::WriteFile(path, file);
  return path;
}

// Reads |path| on worker threads over and over from a thread of its own,
// and ends the process meanwhile.
[[noreturn]] void ExitWhileReading(const std::string& path) {
  morlix_POINTER reader = nullptr;
  morlix_create(&reader);
  morlix_set_threads(reader, kThreads);
  morlix_BOOL compressed = 0;
  if (morlix_open_reader(reader, path.c_str(), &compressed) != 0) std::_Exit(3);
  std::thread([reader] {
    for (;;) {
      morlix_I64 count = 0;
      morlix_read_point(reader);
      if (morlix_get_point_count(reader, &count) == 0 && count + 1 >= kPoints) morlix_seek_point(reader, 0);
    }
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::exit(0);
}

// Writes points on worker threads from a thread of its own, and ends the
// process meanwhile.
[[noreturn]] void ExitWhileWriting(const std::string& path) {
  morlix_POINTER writer = OpenWriter(path);
  std::thread([writer] {
    morlix_point_struct* p = nullptr;
    morlix_get_point_pointer(writer, &p);
    for (morlix_U32 i = 0;; i++) {
      FillPoint(i % kPoints, p);
      morlix_write_point(writer);
    }
  }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  std::exit(0);
}

// A child that meets freed state crashes, in a release build as under the
// address sanitizer. Left out of the thread sanitizer's run, where each
// child takes seconds.
TEST(ExitWithOpenHandle, ProcessEndsWhileWorkersDecodeOrEncode) {
  const std::string damaged = DamagedFile();
  const std::string written = morlix_test::TempPath("exit-written.mrx");
  // Each run ends while the workers are busy; a second one makes meeting
  // the exit's destruction all but certain.
  for (int run = 0; run < 2; run++) {
    EXPECT_EXIT(ExitWhileReading(damaged), ::testing::ExitedWithCode(0), "") << "reading, run " << run;
    EXPECT_EXIT(ExitWhileWriting(written), ::testing::ExitedWithCode(0), "") << "writing, run " << run;
  }
}

}  // namespace
