/*
 * Planning reads only the layout and decides whether the record is absent, sits after the points,
 * or is one of the EVLRs; a record that fits none of these is refused. The plan then drives both
 * write steps, each of which returns true untouched when the plan's place is not its own, so a
 * caller can run both unconditionally. Either step finishes by patching the output header's 8-byte
 * start field.
 */
#include "waveform_copy.h"

#include "evlr_copy.h"

namespace morlix_cli {
namespace {

constexpr uint64_t kWaveformStartOffset = 227;
constexpr uint64_t kRecordHeaderSize = 60;

// Always returns false, so a caller can set the refusal and fail in one statement.
bool Refuse(const FileLayout& layout, const std::string& why, std::string* refusal) {
  *refusal = "the waveform data packet record at byte " + std::to_string(layout.start_of_waveform_data) +
             " would be lost: " + why;
  return false;
}

}  // namespace

bool PlanWaveformCopy(const FileLayout& layout, bool evlrs_copied, bool compatible, WaveformCopy* plan,
                      std::string* refusal) {
  *plan = WaveformCopy();
  const uint64_t start = layout.start_of_waveform_data;
  if (start == 0) return true;
  if (compatible) return Refuse(layout, "compatibility mode has no place for it", refusal);
  for (const RawRecord& evlr : layout.evlrs) {
    if (evlr.offset != start) continue;
    if (!evlrs_copied) return Refuse(layout, "it is an EVLR and the EVLRs cannot be copied", refusal);
    plan->place = WaveformCopy::Place::kInEvlrs;
    plan->begin = start;
    // Kept relative because the EVLRs may land elsewhere in the output: start 5000 with the first
    // EVLR at 4000 gives 1000, and EVLRs appended at 9000 put the record at 10000.
    plan->offset_in_evlrs = start - layout.start_of_first_evlr;
    return true;
  }
  // No EVLR begins at start by now, so an offset in this range points inside one or past them.
  if (layout.number_of_evlrs != 0 && start >= layout.start_of_first_evlr) {
    return Refuse(layout, "it lies among the EVLRs but is none of them", refusal);
  }
  // After the points, up to the EVLRs or the end of the file: whatever
  // follows the record's header belongs to it.
  const bool evlrs_follow = layout.number_of_evlrs != 0 && layout.start_of_first_evlr > start;
  const uint64_t end = evlrs_follow ? layout.start_of_first_evlr : layout.file_size;
  // An end exactly 60 bytes after start passes: a header with no data still counts as whole.
  if (start < layout.offset_to_point_data || end > layout.file_size || end < start + kRecordHeaderSize) {
    return Refuse(layout, "the file holds no whole record there (" + std::to_string(layout.file_size) + " bytes)",
                  refusal);
  }
  plan->place = WaveformCopy::Place::kAfterPoints;
  plan->begin = start;
  plan->end = end;
  return true;
}

bool AppendWaveformRecord(const WaveformCopy& plan, ByteSource* input, const std::string& output_path,
                          std::string* error) {
  if (plan.place != WaveformCopy::Place::kAfterPoints) return true;
  uint64_t start = 0;
  // The header is patched only after the append succeeds.
  return AppendBytes(input, plan.begin, plan.end, output_path, &start, error) &&
         PatchField(output_path, kWaveformStartOffset, start, 8, error);
}

bool PointAtWaveformEvlr(const WaveformCopy& plan, uint64_t evlrs_start, const std::string& output_path,
                         std::string* error) {
  if (plan.place != WaveformCopy::Place::kInEvlrs) return true;
  return PatchField(output_path, kWaveformStartOffset, evlrs_start + plan.offset_in_evlrs, 8, error);
}

}  // namespace morlix_cli
