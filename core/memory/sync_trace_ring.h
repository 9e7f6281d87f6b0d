// SyncTraceRing: the ring of per-tick trace texts that lockstep checking
// keeps, so that two machines whose tick checksums differ can compare what
// their simulations did.
//
// The sync manager owns the ring: it creates the entries (how many, and
// what text goes in them, is its business), advances the ring once per
// simulated tick while tracing is on, mixes HashCurrent into the tick's
// checksum, and resets the ring when tracing stops. It may install a hook
// that Reset calls to clear its own per-tick trace counters.
//
// Threads: the simulation thread only. Failures: reserving an entry's
// buffer goes through the containers' out-of-memory path; a ring without
// entries advances nowhere and hashes the empty text.
#pragma once

#include "core/containers/array.h"
#include "core/text/string.h"
#include "core/types.h"

struct SyncTraceEntry {
  virtual ~SyncTraceEntry() = default;
  String text;
};

template <>
struct IsRelocatable<SyncTraceEntry> : std::true_type {};

class SyncTraceRing {
public:
  // Characters every entry reserves when it becomes current, and where the
  // high-water length starts.
  static constexpr u32 kDefaultHighWaterLength = 0x80000;

  using TraceStateClear = void (*)(void* context);

  // Destroys the entries and frees their array, turns tracing off, clears
  // the owner's trace state through the hook and restores the default
  // high-water length.
  void Reset();
  // HashText(start, text) of the current entry's text; the empty text when
  // the entry holds nothing or there are no entries.
  u32 HashCurrent(u32 start) const;
  // Records the current entry's length in the high-water mark, then makes
  // entry tick % count current and empties it, with room for at least
  // kDefaultHighWaterLength characters. Does nothing without entries.
  void Advance(u32 tick);

  void SetTraceStateClear(TraceStateClear clear, void* context) {
    m_clear = clear;
    m_clearContext = context;
  }

  Array<SyncTraceEntry> entries{kMEMTAG_Container};
  u32 current = 0;
  bool enabled = false;
  u32 highWaterLength = kDefaultHighWaterLength;
  u32 defaultHighWaterLength = kDefaultHighWaterLength;

private:
  TraceStateClear m_clear = nullptr;
  void* m_clearContext = nullptr;
};
