/*
 * Draws a single progress line on stderr and rewrites it in place as a run advances. The
 * constructor draws it first, Report redraws it from a callback at a limited rate, and Finish,
 * which the destructor also calls, erases it. When stderr is not a terminal, nothing is written.
 */
#include "progress.h"

#include <cstdio>
#include <utility>

#include "cli_common.h"

namespace morlix_cli {

// A total of 0 or less disables drawing, which keeps Draw from dividing by zero.
Progress::Progress(std::string label, int64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled && total > 0 && StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {
  // A line at once shows that the run has begun, however long it takes.
  if (enabled_) Draw(0, true);
}

// The user pointer must be the Progress object itself. The percentage rests on the total given to
// the constructor, not on the one passed here.
morlix_BOOL Progress::Report(void* user, morlix_I64 done, morlix_I64 total) {
  (void)total;
  auto* progress = static_cast<Progress*>(user);
  if (progress->enabled_) progress->Draw(done, false);
  return 1;
}

Progress::~Progress() { Finish(); }

// Unforced calls within 250 ms of the last drawing return early, so frequent reports cost little
// more than a clock reading.
void Progress::Draw(int64_t done, bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - last_draw_ < std::chrono::milliseconds(250)) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total_);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // The carriage return goes back to the line's start and the escape sequence erases what a longer
  // earlier text left behind. 5,000,000 points in 2 seconds show as 2.50 M points/s.
  std::fprintf(stderr, "\r%s: %5.1f%%  %.2f M points/s \033[K", label_.c_str(), percent, rate / 1e6);
  std::fflush(stderr);
  drawn_ = true;
}

// Does nothing unless a line is showing, so repeated calls write no stray escape codes. Drawing
// stays enabled, and a later report brings the line back.
void Progress::Clear() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

// Disabling makes later reports silent, so the erased line does not reappear.
void Progress::Finish() {
  Clear();
  enabled_ = false;
}

}  // namespace morlix_cli
