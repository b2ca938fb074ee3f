// The waveform data packet record of an input carried over to an output,
// byte for byte. The points locate their waveforms by offsets into this
// record, so it is copied whole; it follows the points (LAS 1.3) or is one
// of the EVLRs (LAS 1.4), and the output's header is pointed at where it
// lands. A record that cannot be carried over is refused before anything is
// written, never dropped.
#ifndef MORLIX_TOOLS_WAVEFORM_COPY_H_
#define MORLIX_TOOLS_WAVEFORM_COPY_H_

#include <cstdint>
#include <string>

#include "file_layout.h"

namespace morlix_cli {

struct WaveformCopy {
  enum class Place { kNone, kAfterPoints, kInEvlrs };
  Place place = Place::kNone;
  uint64_t begin = 0;  // in the input
  uint64_t end = 0;    // for kAfterPoints: the bytes [begin, end) go after the output's points
  uint64_t offset_in_evlrs = 0;  // for kInEvlrs: from the start of the first EVLR
};

// Where the waveform record of |layout| goes in an output whose EVLRs are
// copied (|evlrs_copied|) or not, and whose points are stored in
// compatibility mode (|compatible|), which has no place for waveforms.
// False with |refusal| naming what would be lost.
bool PlanWaveformCopy(const FileLayout& layout, bool evlrs_copied, bool compatible, WaveformCopy* plan,
                      std::string* refusal);

// Appends a kAfterPoints record to the output (call it before the EVLRs are
// appended) and points the header at it.
bool AppendWaveformRecord(const WaveformCopy& plan, ByteSource* input, const std::string& output_path,
                          std::string* error);

// Points the header of a kInEvlrs plan at the record, once the EVLRs were
// appended at |evlrs_start|.
bool PointAtWaveformEvlr(const WaveformCopy& plan, uint64_t evlrs_start, const std::string& output_path,
                         std::string* error);

}  // namespace morlix_cli

#endif  // MORLIX_TOOLS_WAVEFORM_COPY_H_
