/*
 * Compares a fresh snapshot of the memory tags with the caller's earlier one, printing differences
 * as found.
 */
#include "game/tour/memory_report.h"

bool ReportTagStatistics(const MemTagSnapshot& start, std::FILE* out) {
  const MemTagSnapshot now = TakeMemTagSnapshot();
  bool same = true;
  for (u32 tag = 0; tag < kMEMTAG_Count; ++tag) {
    // Both figures must match: 64 bytes in two blocks instead of one still counts as a difference.
    if (now.count[tag] == start.count[tag] && now.bytes[tag] == start.bytes[tag]) continue;
    same = false;
    std::fprintf(out, "Lanternvale: memory tag %s: %d blocks, %d bytes (at start %d blocks, %d bytes)\n",
                 MemTagName(tag), now.count[tag], now.bytes[tag], start.count[tag], start.bytes[tag]);
  }
  if (same) std::fprintf(out, "Lanternvale: memory tags back at their start values\n");
  std::fflush(out);
  return same;
}
