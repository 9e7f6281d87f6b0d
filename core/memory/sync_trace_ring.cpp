#include "core/memory/sync_trace_ring.h"

#include "core/text/name.h"

void SyncTraceRing::Reset() {
  entries.Free();
  current = 0;
  enabled = false;
  if (m_clear) m_clear(m_clearContext);
  highWaterLength = defaultHighWaterLength;
}

u32 SyncTraceRing::HashCurrent(u32 start) const {
  if (current >= entries.Count()) return HashText(start, "");
  return HashText(start, entries[current].text.CStr());
}

void SyncTraceRing::Advance(u32 tick) {
  u32 count = entries.Count();
  // No entries: nothing to record and nowhere to move (and no division by
  // zero).
  if (count == 0) return;
  if (current < count) {
    u32 length = entries[current].text.Count();
    if (length < 1) length = 1;
    if (length > highWaterLength) highWaterLength = length;
  }
  current = tick % count;
  String& text = entries[current].text;
  // Emptied but kept: this entry is needed again `count` ticks later, so
  // its storage is not given back every tick.
  text.SetCount(0);
  text.Reserve(kDefaultHighWaterLength);
}
