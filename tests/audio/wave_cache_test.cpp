// The voice-wave cache on the running kit: sizes, the budget and its
// low-water mark, least recently used out one at a time, markers turned
// into sync points, the wave table's bank lists; and the censor bleep.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/math/scalar.h"
#include "tests/audio/test_audio.h"

namespace {

// Time in milliseconds that moves only when a test moves it, which makes the age of a wave exact.
// The clock setter takes a plain function, hence the global.
u64 g_now = 0;
u64 TestClock() { return g_now; }

// The event that Start loads. The line number passed beside this cue picks the wave, and the tests
// look the wave up in the cache by that same number.
SoundCue VoiceCue() {
  SoundCue cue;
  cue.Name = Name::Intern("VO/Cache");
  return cue;
}

class WaveCacheTest : public testing::Test {
protected:
  void SetUp() override {
    g_now = 1000000;
    SetWaveCacheClock(&TestClock);
  }
  // The test clock is taken out last, after the cache that reads it has been reset. Tests may
  // leave waves cached and audio running, since this clears both.
  void TearDown() override {
    ShutdownAudio();
    ResetSoundService();
    ResetWaveCache();
    SetWaveCacheClock(nullptr);
  }
  // Voice lines 1..count of `seconds` each, with the cache at `budgetMB`
  // and a low-water mark `headroomMB` below it.
  void Start(s32 count, f32 seconds, s32 budgetMB, s32 headroomMB, bool withBleep = false) {
    // Audio is shut down before the new parameters are set, as budget and headroom are given to
    // ConfigureAudioSystem ahead of InitializeAudio.
    ShutdownAudio();
    ResetSoundService();
    AppInitParams params;
    params.silentOutput = true;
    params.soundMemoryMB = 64;
    params.voiceLRUMaxMB = budgetMB;
    params.voiceLRUBufferMB = headroomMB;
    params.bleepCue = Name::Intern("Bleep");
    ConfigureAudioSystem(params);
    InitializeAudio();
    std::vector<TestSound> sounds = {{"VO/Cache", 1.0f, false, false, -1.0f, "Voice"}};
    // The bleep loops, so it goes on until something stops it; a test that sees it silent has seen
    // it stopped, not run out.
    if (withBleep) sounds.push_back({"Bleep", 1.0f, true, false, -1.0f, "UI"});
    LoadTestSounds(sounds);
    std::vector<HandMadeWave> waves;
    for (s32 line = 1; line <= count; ++line) waves.push_back({LineCode(line), seconds});
    LoadHandMadeVoiceWaves(waves.data(), u32(waves.size()));
  }
};

}  // namespace

TEST_F(WaveCacheTest, TheRefreshEvictsTowardsTheLowWaterMarkOneUnusedWaveAFrame) {
  // Five waves of 100 s are 7.68 MB: over the 6 MiB mark, under 8 MiB.
  Start(5, 100.0f, 8, 2);
  std::vector<u32> sounds;
  for (s32 line = 1; line <= 5; ++line) {
    sounds.push_back(AcquireCachedWave(VoiceCue(), line));
    ASSERT_NE(sounds.back(), 0u) << line;
    // Ten milliseconds between loads give each wave its own last use: 1000000 for wave 1 up to
    // 1000040 for wave 5.
    g_now += 10;
  }
  // 100 s take 1,536,000 bytes, which is 15,360 bytes per second of sound.
  EXPECT_EQ(GetWaveCacheUsed(), 5u * 1536000u);
  // Asking again moves wave 1 from oldest to newest (last use 1000050), so wave 2 becomes the
  // first to go.
  EXPECT_EQ(AcquireCachedWave(VoiceCue(), 1), sounds[0]) << "the same wave again";
  EXPECT_EQ(FindCachedWave(1)->lastUse, g_now) << "only its tick moves";
  EXPECT_EQ(GetCachedWaveCount(), 5u);

  RefreshWaveCache();
  EXPECT_EQ(GetCachedWaveCount(), 5u) << "every wave is within its length plus a second";
  // The clock reads 1101025 now. Waves 2 and 3 are 101015 and 101005 ms old, past the limit of
  // 101000; wave 4 is 100995 ms old and still counts as in use.
  g_now += 100975;  // waves 2 and 3 are past their length plus a second
  RefreshWaveCache();
  EXPECT_EQ(GetCachedWaveCount(), 4u) << "one a frame";
  EXPECT_EQ(FindCachedWave(2), nullptr) << "the least recently used first";
  EXPECT_NE(FindCachedWave(1), nullptr);
  // Wave 3 is old enough to go as well, but four waves are 6,144,000 bytes and the mark is
  // 6,291,456, so it stays.
  RefreshWaveCache();
  EXPECT_EQ(GetCachedWaveCount(), 4u) << "6.14 MB is under the mark";
  EXPECT_EQ(GetWaveCacheStats().evicted, 1u);

  StopAllSounds();
  EXPECT_EQ(GetCachedWaveCount(), 0u);
  EXPECT_EQ(GetWaveCacheUsed(), 0u);
}

TEST_F(WaveCacheTest, AWaveThatDoesNotFitAfterOneEvictionIsRefused) {
  // Two waves take 6,144,000 bytes and a third would make 9,216,000, over the budget of 8,388,608.
  // With no headroom the mark is the budget itself.
  Start(3, 200.0f, 8, 0);  // 3.07 MB each
  EXPECT_NE(AcquireCachedWave(VoiceCue(), 1), 0u);
  EXPECT_NE(AcquireCachedWave(VoiceCue(), 2), 0u);
  EXPECT_EQ(AcquireCachedWave(VoiceCue(), 3), 0u) << "both others still in use";
  // 202 s is past the 201 s for which a 200 s wave counts as in use, so the load itself may now
  // evict one, without a refresh.
  g_now += 202000;
  EXPECT_NE(AcquireCachedWave(VoiceCue(), 3), 0u) << "one makes room";
  EXPECT_EQ(GetCachedWaveCount(), 2u);
  EXPECT_EQ(AcquireCachedWave(VoiceCue(), 9), 0u) << "outside the table";
  ShutdownAudio();
  ResetSoundService();
  AppInitParams off;
  off.silentOutput = true;
  ConfigureAudioSystem(off);
  InitializeAudio();
  EXPECT_FALSE(IsWaveCacheOn());
  EXPECT_EQ(AcquireCachedWave(VoiceCue(), 1), 0u) << "budget 0";
}

TEST_F(WaveCacheTest, EveryCachedWaveStaysFindableAsTheEntriesGrowAndEmptyOneByOne) {
  // 300 waves of 1 s (15,360 bytes each) with the low-water mark at 0:
  // the entries grow past several sizes, and each refresh then evicts the
  // oldest, moving the rest of its run.
  constexpr s32 kWaves = 300;
  // All 300 waves take 4,608,000 bytes, well inside the budget, so no load evicts anything and the
  // refreshes below do all of it.
  Start(kWaves, 1.0f, 8, 8);
  std::vector<u32> sounds(kWaves + 1, 0);
  for (s32 line = 1; line <= kWaves; ++line) {
    sounds[size_t(line)] = AcquireCachedWave(VoiceCue(), line);
    ASSERT_NE(sounds[size_t(line)], 0u) << line;
    // A different last use for each wave makes the order of eviction the order of the lines, which
    // the loop below relies on.
    ++g_now;
  }
  EXPECT_EQ(FindCachedWave(-1), nullptr) << "the invalid wave index is never cached";
  EXPECT_EQ(AcquireCachedWave(VoiceCue(), -1), 0u);
  // The newest wave is now 3001 ms old and the limit for a 1 s wave is 2000, so all of them may
  // go.
  g_now += 3000;
  // Each pass checks first and refreshes after, so pass 0 sees the full cache and pass 300 the
  // empty one, whose refresh has nothing to evict.
  for (s32 evicted = 0; evicted <= kWaves; ++evicted) {
    for (s32 line = 1; line <= kWaves; ++line) {
      const CachedWave* wave = FindCachedWave(line);
      if (line <= evicted) {
        ASSERT_EQ(wave, nullptr) << line << " after " << evicted << " evictions";
      } else {
        ASSERT_NE(wave, nullptr) << line << " after " << evicted << " evictions";
        // Comparing the sound as well catches an entry that is found under a number it does not
        // belong to after a move.
        ASSERT_EQ(wave->sound, sounds[size_t(line)]) << line;
      }
    }
    ASSERT_EQ(GetCachedWaveCount(), u32(kWaves - evicted));
    RefreshWaveCache();
  }
  EXPECT_EQ(GetWaveCacheUsed(), 0u);
  const u32 again = AcquireCachedWave(VoiceCue(), 7);
  EXPECT_NE(again, 0u) << "an evicted wave loads again";
  ASSERT_NE(FindCachedWave(7), nullptr);
  EXPECT_EQ(FindCachedWave(7)->sound, again);
}

TEST_F(WaveCacheTest, MarkersBecomeSyncPointsOnlyInEvenCountsInsideTheList) {
  Start(3, 2.0f, 8, 2);
  const u16 markers[] = {100, 200, 300, 400, 500};
  const u32 first = AddWaveMarkers(markers, 5);
  struct Case {
    s32 line;
    u32 count;
    u32 at;  // first marker
    int syncPoints;
  };
  const Case cases[] = {{1, 2, first, 2}, {2, 3, first, 0}, {3, 2, first + 4, 0}};
  for (const Case& c : cases) {
    WaveTableEntry entry = *GetWaveTableEntry(c.line);
    entry.markers = u16(c.count | (c.at << 4));
    // The changed entry has to be in the table before the wave is acquired. It starts as a copy,
    // so the wave's other fields are kept.
    SetWaveTableEntry(c.line, entry);
    const u32 sound = AcquireCachedWave(VoiceCue(), c.line);
    ASSERT_NE(sound, 0u);
    // Markers can be pending after a load, so the count is read after a refresh. Starting at -1
    // makes a call that writes nothing fail the cases that expect 0.
    RefreshWaveCache();
    int count = -1;
    GetAudioKit()->SoundGetSyncPointCount(sound, &count);
    EXPECT_EQ(count, c.syncPoints) << c.line;
  }
  EXPECT_EQ(GetPendingMarkerCount(), 0u);
}

// No audio is started: filling the table needs only the lists.
TEST_F(WaveCacheTest, BankListsFillTheTableWithTheShorterListAndNoReadsPastThem) {
  WaveBankLists lists;
  lists.bankFile = "Voice/Bank.fsb";
  lists.waveIndices = {10, 11, 12, 13};
  lists.lengths = {1.5f, -2.0f, std::numeric_limits<f32>::quiet_NaN()};
  // With the count in the low four bits, 0x22 is two markers from index 2, which just fits the
  // four cue points, and 0x43 is three from index 4, which does not.
  lists.cueIndices = {0x02, 0x22, 0x43};
  lists.cuePoints = {10, 20, 30, 40};
  FillWaveTable(lists);
  struct Case {
    s32 wave;
    bool present;
    f32 length;
    u16 markers;
  };
  // Three lengths for four waves leave wave 13 without an entry. A negative length and a NaN are
  // both stored as 0.
  const Case cases[] = {{10, true, 1.5f, 0x02}, {11, true, 0.0f, 0x22}, {12, true, 0.0f, 0}, {13, false, 0.0f, 0}};
  for (const Case& c : cases) {
    const WaveTableEntry* entry = GetWaveTableEntry(c.wave);
    ASSERT_EQ(entry != nullptr, c.present) << c.wave;
    if (entry == nullptr) continue;
    EXPECT_EQ(HalfToFloat(entry->length), c.length) << c.wave;
    EXPECT_EQ(entry->markers, c.markers) << c.wave << ": 3 past the list gives none";
    // The subsound is the wave's position in the bank's list, so wave 12 has subsound 2.
    EXPECT_EQ(entry->subsound, u16(c.wave - 10));
  }
  EXPECT_EQ(GetWaveMarkerCount(), 4u);
}

TEST_F(WaveCacheTest, CensoredStretchesMuteTheVoiceAndPlayTheBleepWhileEnabled) {
  Start(1, 1.0f, 8, 2, true);
  PrimeBleep();
  EXPECT_TRUE(IsBleepPlaying()) << "primed silent";
  TestAudio::Step();
  EXPECT_FALSE(IsBleepPlaying()) << "and stopped at the next step";
  PoolHandle out;
  SoundInstance* line = SoundInstance::Resolve(PlaySoundEvent(VoiceCue(), out, -1, false, 1));
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->flags & SoundInstance::kWaveBacked, 0);
  struct Case {
    bool enabled;
    bool ownerMuted;
    bool bleep;
  };
  // The disabled case comes first and closes its stretch again. The enabled one leaves its stretch
  // open, which the end of the test needs.
  for (const Case& c : {Case{false, false, false}, Case{true, true, true}}) {
    SetBleepingEnabled(c.enabled);
    ToggleCensored(line);
    EXPECT_EQ(GetCensoredCount(), 1);
    EXPECT_EQ((line->flags & SoundInstance::kOwnerMuted) != 0, c.ownerMuted) << c.enabled;
    TestAudio::Step(2);
    EXPECT_EQ(IsBleepPlaying(), c.bleep) << c.enabled;
    if (!c.enabled) {
      ToggleCensored(line);
      EXPECT_EQ(GetCensoredCount(), 0);
    }
  }
  // The line ends inside the stretch: the count comes back down and the
  // bleep stops at the next step.
  TestAudio::Step(40);
  EXPECT_EQ(GetCensoredCount(), 0);
  EXPECT_FALSE(IsBleepPlaying());
  EXPECT_TRUE(IsBleepingEnabled());
}
