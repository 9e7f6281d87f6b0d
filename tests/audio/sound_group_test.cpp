// Sound groups: counted loads that fetch the kit's group once, releases
// that queue the unload for 5 seconds, the queue's countdown and flush, and
// the wait for a group that is still loading.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/audio_system.h"
#include "audio/sound_service.h"
#include "platform/audiokit/audio_kit.h"
#include "tests/audio/test_audio.h"
#include "tools/kwsound/kwsound.h"

namespace {

// Weather (Rain, Wind under it) and Town at the top; the rain event is in
// Rain.
constexpr const char* kGroupProject =
    "category FX\n"
    "group Weather\n"
    "group Rain Weather\n"
    "group Wind Weather\n"
    "group Town\n"
    "event Rain/Drops FX tone:440:0.5:0 group=Rain\n";

Name GroupTestName(const char* text) { return Name::Intern(text, kNAME_Copy); }

class SoundGroupTest : public testing::Test {
protected:
  void SetUp() override {
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{});
    std::string error;
    ASSERT_TRUE(kwsound::LoadSoundProjectText("Groups", kGroupProject, &error)) << error;
    project = ProjectIndex("Groups");
    ASSERT_GE(project, 0);
    Register("Weather", {0});
    Register("Rain", {0, 0});
    Register("Wind", {0, 1});
    Register("Town", {1});
    Register("Lost", {7});  // a group the kit does not have
  }
  void TearDown() override {
    SetSoundGroupSleeper(nullptr);
    audio.reset();
  }

  static s32 ProjectIndex(const char* name) {
    audiokit::ProjectInfo info;
    for (s32 i = 0; i < 16; ++i)
      if (GetAudioKit()->GetProjectInfo(i, &info) == audiokit::kOk && std::string(info.name) == name) return i;
    return -1;
  }
  void Register(const char* name, std::vector<s32> path) {
    RegisterSoundGroup(GroupTestName(name), project, path.data(), u32(path.size()));
  }
  // What the kit did with its group of that number in the project (Weather
  // 0, Rain 1, Wind 2, Town 3).
  audiokit::GroupInfo Kit(s32 group) const {
    audiokit::GroupInfo info;
    EXPECT_EQ(GetAudioKit()->GetGroupInfo(project, group, &info), audiokit::kOk);
    return info;
  }

  std::unique_ptr<TestAudio> audio;
  s32 project = -1;
};

TEST_F(SoundGroupTest, GetKitGroupCachesEventsOnlyAtTheLastIndexBelowTheTop) {
  struct Case {
    const char* what;
    std::vector<s32> path;
    s32 projectIndex;  // -2: the test project
    s32 group;
    // Fetches (with caching) of Weather and of the group found.
    int weatherFetches, weatherCaching, groupCaching;
  };
  const Case cases[] = {
      {"a top group is fetched without caching", {1}, -2, 3, 0, 0, 0},
      {"a sub-group caches, its parent does not", {0, 1}, -2, 2, 1, 0, 1},
      {"an index past the top groups", {5}, -2, -1, 0, 0, 0},
      {"an index past the sub-groups", {0, 4}, -2, -1, 1, 0, 0},
      {"a project the kit does not have", {0}, 9, -1, 0, 0, 0},
      {"an empty path", {}, -2, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const audiokit::GroupInfo weather = Kit(0);
    const s32 group = GetKitGroup(c.path.data(), u32(c.path.size()), c.projectIndex == -2 ? project : c.projectIndex);
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(Kit(0).fetches - weather.fetches, c.weatherFetches);
    EXPECT_EQ(Kit(0).cachingFetches - weather.cachingFetches, c.weatherCaching);
    if (group > 0) EXPECT_EQ(Kit(group).cachingFetches, c.groupCaching);
  }
  audio.reset();
  const s32 top[] = {0};
  EXPECT_EQ(GetKitGroup(top, 1, 0), -1) << "audio off";
}

// The edge cases of the counted load and the delayed unload as scripts of
// steps: L load, R release, U<n> update by n seconds, P unload the queue.
TEST_F(SoundGroupTest, LoadsAreCountedAndTheLastReleaseUnloadsFiveSecondsLater) {
  struct Case {
    const char* what;
    const char* steps;
    s32 refCount;
    u32 queued;
    int fetches;  // of the kit's Rain group: one per first load
    int frees;
  };
  const Case cases[] = {
      {"loaded again within the delay: fetched once, nothing freed", "L R U4 L U4", 1, 0, 1, 0},
      {"two loads and one release queue nothing", "L L R U9", 1, 0, 1, 0},
      {"the second release queues", "L L R R", 0, 1, 1, 0},
      {"the delay runs out", "L R U4 U1", 0, 0, 1, 1},
      {"the queue is flushed whatever the delay", "L R P", 0, 0, 1, 1},
      {"a release at a count of 0 does nothing", "R L R R U5", 0, 0, 1, 1},
      {"reloading after the unload fetches again", "L R U5 L", 1, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnloadPendingSoundGroups(true);
    Register("Rain", {0, 0});  // back to a count of 0
    const audiokit::GroupInfo before = Kit(1);
    for (const char* at = c.steps; *at != '\0'; ++at) {
      switch (*at) {
        case 'L': EXPECT_TRUE(LoadSoundGroup(GroupTestName("Rain"))); break;
        case 'R': ReleaseSoundGroup(GroupTestName("Rain")); break;
        case 'P': UnloadPendingSoundGroups(false); break;
        case 'U': UpdatePendingSoundGroups(f32(*++at - '0')); break;
        default: break;
      }
    }
    EXPECT_EQ(GetSoundGroupState(GroupTestName("Rain")).refCount, c.refCount);
    EXPECT_EQ(GetPendingSoundGroupCount(), c.queued);
    // Each free fetches the group as well.
    EXPECT_EQ(Kit(1).frees - before.frees, c.frees);
    EXPECT_EQ(Kit(1).cachingFetches - before.cachingFetches - c.frees, c.fetches);
  }
}

TEST_F(SoundGroupTest, UnknownAndEmptyNamesAreRefused) {
  EXPECT_FALSE(LoadSoundGroup(GroupTestName("Desert")));
  EXPECT_FALSE(LoadSoundGroup(Name()));
  ReleaseSoundGroup(GroupTestName("Desert"));
  ReleaseSoundGroup(Name());
  EXPECT_FALSE(GetSoundGroupState(GroupTestName("Desert")).known);
  EXPECT_EQ(GetPendingSoundGroupCount(), 0u);
  // A group the kit cannot fetch still counts, and leaves the queue when
  // its delay runs out.
  EXPECT_TRUE(LoadSoundGroup(GroupTestName("Lost")));
  ReleaseSoundGroup(GroupTestName("Lost"));
  UpdatePendingSoundGroups(5.0f);
  EXPECT_EQ(GetPendingSoundGroupCount(), 0u);
}

TEST_F(SoundGroupTest, RegisteringAGroupAgainStartsItsCountAfresh) {
  ASSERT_TRUE(LoadSoundGroup(GroupTestName("Town")));
  ASSERT_TRUE(LoadSoundGroup(GroupTestName("Town")));
  Register("Town", {1});
  EXPECT_EQ(GetSoundGroupState(GroupTestName("Town")).refCount, 0);
  EXPECT_EQ(GetLoadedSoundGroupCount(), 0u);
}

TEST_F(SoundGroupTest, AFreeTheKitRefusesStaysQueuedUntilItsSoundsStop) {
  ASSERT_TRUE(LoadSoundGroup(GroupTestName("Rain")));
  SoundCue drops;
  drops.Name = GroupTestName("Rain/Drops");
  PoolHandle handle;
  PlaySoundEvent(drops, handle);
  ASSERT_TRUE(IsSoundPlaying(handle));
  ReleaseSoundGroup(GroupTestName("Rain"));
  UpdatePendingSoundGroups(5.0f);
  UnloadPendingSoundGroups(true);
  EXPECT_EQ(GetPendingSoundGroupCount(), 1u) << "the event plays";
  EXPECT_EQ(Kit(1).frees, 0);
  SoundInstance::Stop(SoundInstance::Resolve(handle), true);
  TestAudio::Step();
  EXPECT_EQ(GetPendingSoundGroupCount(), 0u) << "tried again at the next frame";
  EXPECT_EQ(Kit(1).frees, 1);
}

TEST_F(SoundGroupTest, EveryEntryWhoseDelayRanOutGoesInOneUpdate) {
  // Removing an entry moves the last one into its place: that one is
  // visited next, not skipped.
  for (const char* name : {"Weather", "Wind", "Town"}) {
    ASSERT_TRUE(LoadSoundGroup(GroupTestName(name)));
    ReleaseSoundGroup(GroupTestName(name));
  }
  ASSERT_EQ(GetPendingSoundGroupCount(), 3u);
  UpdatePendingSoundGroups(5.0f);
  EXPECT_EQ(GetPendingSoundGroupCount(), 0u);
  EXPECT_EQ(Kit(0).frees + Kit(2).frees + Kit(3).frees, 3);
}

TEST_F(SoundGroupTest, WithAudioOffCountsAndTheQueueStillMove) {
  audio.reset();
  RegisterTestSoundGroup("Forest");
  const Name forest = GroupTestName("Forest");
  EXPECT_TRUE(LoadSoundGroup(forest));
  EXPECT_TRUE(LoadSoundGroup(forest));
  ReleaseSoundGroup(forest);
  EXPECT_EQ(GetSoundGroupState(forest).refCount, 1);
  ReleaseSoundGroup(forest);
  EXPECT_FLOAT_EQ(GetSoundGroupState(forest).pendingDelay, 5.0f);
  UpdatePendingSoundGroups(2.5f);
  EXPECT_FLOAT_EQ(GetSoundGroupState(forest).pendingDelay, 2.5f);
  UpdatePendingSoundGroups(2.5f);
  EXPECT_FALSE(GetSoundGroupState(forest).loaded);
  EXPECT_EQ(GetPendingSoundGroupCount(), 0u);
}

u32 g_sleeps = 0;
void CountSleep(u32 milliseconds) {
  EXPECT_EQ(milliseconds, 1u);
  ++g_sleeps;
}

TEST_F(SoundGroupTest, TheWaitPollsAtMost500TimesWhileTheGroupLoads) {
  SetSoundGroupSleeper(&CountSleep);
  struct Case {
    const char* what;
    const char* group;
    int loadingPolls;  // the kit reports loading for this many polls
    u32 sleeps;
  };
  const Case cases[] = {
      {"ready at once", "Rain", 0, 0},
      {"ready after three polls", "Rain", 3, 3},
      {"still loading after 500 sleeps", "Town", 100000, 500},
      {"an unknown group", "Desert", 0, 0},
      {"the empty name", "", 0, 0},
      {"a group the kit cannot fetch", "Lost", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_sleeps = 0;
    if (c.loadingPolls > 0)
      ASSERT_EQ(GetAudioKit()->GroupSimulateLoading(project, std::string(c.group) == "Rain" ? 1 : 3, c.loadingPolls),
                audiokit::kOk);
    EXPECT_EQ(WaitForSoundGroupLoad(GroupTestName(c.group)), 0);
    EXPECT_EQ(g_sleeps, c.sleeps);
  }
  audio.reset();
  g_sleeps = 0;
  EXPECT_EQ(WaitForSoundGroupLoad(GroupTestName("Rain")), 0) << "audio off";
  EXPECT_EQ(g_sleeps, 0u);
}

}  // namespace
