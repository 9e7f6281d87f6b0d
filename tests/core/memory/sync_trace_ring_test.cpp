/*
 * Exercises a ring of text entries in which each tick's trace is written to the current entry and
 * can be hashed for comparison. Advance selects the entry for a tick and empties its text while
 * keeping a large buffer, and it also maintains the high-water length. The tests size the entries
 * by hand through FillSyncRing, since a fresh ring has none, and cover the empty ring as well.
 */
#include "core/memory/sync_trace_ring.h"

#include <gtest/gtest.h>

#include "core/text/name.h"

namespace {

void FillSyncRing(SyncTraceRing* ring, u32 count) {
  ring->entries.SetCount(count);
  ring->enabled = true;
}

TEST(SyncTraceRing, AdvanceWalksTheEntriesInTurnAndEmptiesEachOverAFullBuffer) {
  SyncTraceRing ring;
  FillSyncRing(&ring, 4);
  // The expected index is the tick modulo the four entries: tick 3 gives 3 and tick 4 returns to
  // 0. Tick 0 selects entry 0, so the first Advance does not skip it.
  const u32 expected[] = {0, 1, 2, 3, 0, 1};
  for (u32 tick = 0; tick < 6; ++tick) {
    ring.entries[ring.current].text.SetText("tick trace text");
    ring.Advance(tick);
    EXPECT_EQ(ring.current, expected[tick]) << "tick " << tick;
    const String& text = ring.entries[ring.current].text;
    EXPECT_EQ(text.Count(), 0u);
    EXPECT_GE(text.Capacity(), SyncTraceRing::kDefaultHighWaterLength);
  }
}

// The mark is one more than the longest text's character count and is up to date once Advance
// returns. The shorter text written afterwards must not lower it.
TEST(SyncTraceRing, HighWaterLengthTracksTheLongestEntry) {
  SyncTraceRing ring;
  FillSyncRing(&ring, 2);
  std::string longText(SyncTraceRing::kDefaultHighWaterLength + 10, 'x');
  ring.entries[0].text.SetText(longText.c_str());
  ring.Advance(1);
  EXPECT_EQ(ring.highWaterLength, longText.size() + 1);
  ring.entries[1].text.SetText("short");
  ring.Advance(2);
  EXPECT_EQ(ring.highWaterLength, longText.size() + 1);
}

TEST(SyncTraceRing, HashCurrentIsTheTextHashOfTheCurrentEntry) {
  SyncTraceRing ring;
  FillSyncRing(&ring, 3);
  ring.Advance(0);
  const u32 starts[] = {0, 0x811C9DC5u, 12345u};
  for (u32 start : starts) {
    EXPECT_EQ(ring.HashCurrent(start), HashText(start, "")) << start;
  }
  ring.entries[0].text.SetText("Entity 12 moved to 3,4");
  EXPECT_EQ(ring.HashCurrent(77), HashText(77, "Entity 12 moved to 3,4"));
}

TEST(SyncTraceRing, RingWithoutEntriesAdvancesNowhereAndHashesTheEmptyText) {
  SyncTraceRing ring;
  ring.Advance(5);
  EXPECT_EQ(ring.current, 0u);
  EXPECT_EQ(ring.HashCurrent(99), HashText(99, ""));
}

int s_traceStateClears = 0;
void CountTraceStateClear(void* context) {
  ++s_traceStateClears;
  // The context has to arrive exactly as it was registered; the counter's own address serves as a
  // recognisable value.
  EXPECT_EQ(context, &s_traceStateClears);
}

TEST(SyncTraceRing, ResetEmptiesTheRingAndRestoresTheDefaults) {
  SyncTraceRing ring;
  ring.SetTraceStateClear(CountTraceStateClear, &s_traceStateClears);
  FillSyncRing(&ring, 4);
  ring.Advance(2);
  // Set by hand to a value unlike the default, so the check after Reset shows that it was really
  // restored.
  ring.highWaterLength = 900000;
  s_traceStateClears = 0;
  ring.Reset();
  EXPECT_EQ(ring.entries.Count(), 0u);
  EXPECT_EQ(ring.entries.Capacity(), 0u);
  EXPECT_FALSE(ring.enabled);
  EXPECT_EQ(ring.highWaterLength, SyncTraceRing::kDefaultHighWaterLength);
  EXPECT_EQ(s_traceStateClears, 1);
  ring.Advance(3);  // harmless on the emptied ring
  EXPECT_EQ(ring.HashCurrent(5), HashText(5, ""));
}

}  // namespace
