// The progress line a long run shows on a terminal.
#ifndef MORLIX_TOOLS_PROGRESS_H_
#define MORLIX_TOOLS_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "morlix.h"

namespace morlix_cli {

// One updating line on standard error with percentage and points per
// second, drawn at once and then at most four times a second; silent unless
// enabled and standard error is a terminal.
class Progress {
 public:
  Progress(std::string label, int64_t total, bool enabled);
  ~Progress();
  // Cheap enough to call for every point.
  void Update(int64_t done) {
    if (enabled_ && (done & 0x3FFF) == 0) Draw(done, false);
  }
  // A morlix_progress_function over a Progress (the |user| pointer): the
  // library reports each chunk. Always goes on; a signal ends the tool.
  static morlix_BOOL Report(void* user, morlix_I64 done, morlix_I64 total);
  // Removes the line until the next update, so other output can follow.
  void Clear();
  // Removes the line for good.
  void Finish();

 private:
  void Draw(int64_t done, bool force);

  std::string label_;
  int64_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_PROGRESS_H_
