// The climate manager's audio-environment stack: the default entry and its
// reverb, pushed and removed entries, the top entry's background sounds at
// the listener and its ambient music, with real AudioEnvironment files and
// the recording audio stand-in.
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_system.h"
#include "audio/music_service.h"
#include "audio/music_set.h"
#include "audio/reverb.h"
#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "tests/support/log_capture.h"
#include "tests/world/climate/climate_test_support.h"
#include "world/climate/audio_environment.h"

namespace {

// A session with a local player, so that the climate's update keeps the
// background sounds and the ambient music.
class ClimateAudioTestSession : public SessionHooks {
public:
  // The manager's own Update asks this before it touches sounds or music; tests that call the
  // audio steps directly do not need the session.
  bool HasLocalPlayer() override { return true; }
};

class ClimateAudioTest : public ClimateWorldTest {
protected:
  void SetUp() override {
    ClimateWorldTest::SetUp();
    StartClimateAudio();

    // Backgrounds play at the listener: positional, so that they follow it.
    const char* both = "params=Height,TimeOfDay";
    // The order in "params=" decides each parameter's index: with `both`, Height is 0 and
    // TimeOfDay is 1, while AmbRain has TimeOfDay at 0. AmbCrickets has neither. NoSuchEvent is
    // absent from this list because tests use it as a cue without an event.
    LoadTestSounds({{"AmbForest", 1.0f, false, true, -1.0f, "FX", both},
                    {"AmbCalm", 1.0f, false, true, -1.0f, "FX", both},
                    {"AmbRain", 1.0f, false, true, -1.0f, "FX", "params=TimeOfDay"},
                    {"AmbSnow", 1.0f, false, true, -1.0f, "FX", both},
                    {"AmbCrickets", 1.0f, false, true},
                    {"ClimateMusic", 1.0f, true}});
    RegisterTestSoundGroup("Forest");
    RegisterTestSoundGroup("Birds");

    // The weathers are added before the climate period that refers to them by name.
    AddWeather("Clear");
    AddWeather("Rain");
    AddWeather("Snow");
    // Type 0 clear, 1 rain, 3 snow; the forced type decides.
    climate->SetDefaultClimate(AddClimate(
        "Mixed", Period("0:0:0", "0:0:0",
                        "PossibleWeather={kWEATHER_Default=" + Ref("Clear") + ";kWEATHER_Rain=" + Ref("Rain") +
                            ";kWEATHER_Snow=" + Ref("Snow") + ";};WeatherChances=[1];")));
    calm = AddMusic("Calm");
    storm = AddMusic("Storm");
  }
  void TearDown() override {
    // The world and its climate manager go first, while the audio is still running; the audio is
    // stopped last, the reverse of SetUp.
    ClimateWorldTest::TearDown();
    SetSessionHooks(nullptr);
    StopClimateAudio();
  }

  // A forest: its own background, rain and snow ones, two groups, reverb
  // and calm music.
  RsRef<AudioEnvironment> Forest(const std::string& name = "Forest", const char* snow = "AmbSnow") {
    return AddEnvironment(name, std::string("PersistantBackground=AmbForest;Backgrounds={kWEATHER_Default=AmbCalm;"
                                            "kWEATHER_Rain=AmbRain;kWEATHER_Snow=") +
                                    snow +
                                    ";};ReverbPreset=Cavern;SoundGroups=[Forest,Birds];AmbientMusic=@Music/Calm;");
  }

  static SoundInstance* Sound(const PoolHandle& handle) { return SoundInstance::Resolve(handle); }
  // Gives "" for a handle that no longer resolves as well as for an empty cue, so a sound that did
  // not start shows up as a failed comparison instead of a null access.
  static const char* CueOf(const PoolHandle& handle) {
    const SoundInstance* sound = Sound(handle);
    return sound != nullptr && !sound->cue.Name.IsEmpty() ? sound->cue.Name.Text() : "";
  }
  static SoundGroupState Group(const char* name) { return GetSoundGroupState(Name::Intern(name, kNAME_Copy)); }
  static Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

  RsRef<MusicSet> calm, storm;
};

}  // namespace

TEST_F(ClimateAudioTest, TheDefaultEntrySetsTheReverbAndLoadsItsGroups) {
  const RsRef<AudioEnvironment> forest = Forest();
  const RsRef<AudioEnvironment> plain = AddEnvironment("Plain", "PersistantBackground=AmbCrickets;");
  struct Case {
    RsRef<AudioEnvironment> environment;
    bool reverbOn;
    const char* line;
  };
  // The forest comes back after the plain environment, so the sequence covers switching the reverb
  // on, off, on again, and off through an empty reference.
  const Case cases[] = {
      {forest, true, "audio: reverb preset Cavern"},
      {plain, false, "audio: reverb off"},
      {forest, true, "audio: reverb preset Cavern"},
      {RsRef<AudioEnvironment>(), false, "audio: reverb off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new capture for each case, so the count of one line below belongs to that single change.
    LogCapture log;
    climate->SetDefaultAudioEnvironment(c.environment);
    EXPECT_EQ(climate->GetDefaultAudioEntry()->environment, c.environment);
    EXPECT_EQ(GetReverbState().on, c.reverbOn);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], c.line);
    // The forest's groups are loaded while it is the default, and wait
    // 5 s to unload once it is not.
    EXPECT_EQ(Group("Forest").refCount, c.environment == forest ? 1 : 0);
    // -1 means that no unload is waiting. In the third case the forest returns while its groups
    // still have 5 s pending, and the wait must be cancelled.
    EXPECT_EQ(Group("Birds").pendingDelay, c.environment == forest ? -1.0f : 5.0f);
  }
  // The same environment again changes nothing, the reverb included.
  climate->SetDefaultAudioEnvironment(forest);
  // The capture starts after the first call, whose reverb line is expected; the repeated call must
  // add no line and must not raise the group's count to 2.
  LogCapture log;
  climate->SetDefaultAudioEnvironment(forest);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(Group("Forest").refCount, 1);
}

TEST_F(ClimateAudioTest, PushedEntriesStackAndOnlyTheDefaultSetsTheReverb) {
  const RsRef<AudioEnvironment> forest = Forest();
  PoolHandle handle;
  climate->PushAudioEnvironment(RsRef<AudioEnvironment>(), handle, 1.0f);
  // The default entry is always at the bottom, so a count of 1 means that the empty environment
  // was not pushed, and the caller's handle stays unset.
  EXPECT_EQ(climate->audioStack.Count(), 1u);
  EXPECT_EQ(handle.index, -1);

  LogCapture log;
  climate->PushAudioEnvironment(forest, handle, 0.5f);
  // The forest names the Cavern preset, yet pushing it must neither log nor switch the reverb on.
  EXPECT_TRUE(log.lines.empty());
  EXPECT_FALSE(GetReverbState().on);
  AudioEnvironmentEntry* entry = climate->ResolveAudio(handle);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(climate->audioStack.Back(), entry);
  EXPECT_EQ(entry->weight, 0.5f);
  EXPECT_EQ(Group("Forest").refCount, 1);

  // Through the same handle: the same environment keeps the entry, another
  // replaces it.
  const PoolHandle kept = handle;
  climate->PushAudioEnvironment(forest, handle, 0.9f);
  EXPECT_EQ(climate->ResolveAudio(handle), entry);
  // The weight of the repeated push, 0.9, is ignored: the entry is left wholly as it was, at 0.5.
  EXPECT_EQ(entry->weight, 0.5f);
  climate->PushAudioEnvironment(AddEnvironment("Plain", ""), handle, 1.0f);
  // The copy taken before the replacement no longer resolves, so the old entry is really gone. The
  // count of 2 is the default plus the one replacement.
  EXPECT_EQ(climate->ResolveAudio(kept), nullptr);
  EXPECT_NE(climate->ResolveAudio(handle), nullptr);
  EXPECT_EQ(climate->audioStack.Count(), 2u);
  // The replacement names no groups, so nothing holds the forest's any longer and their 5 s wait
  // begins.
  EXPECT_EQ(Group("Forest").refCount, 0);
  EXPECT_EQ(Group("Forest").pendingDelay, 5.0f);

  // Removing resets the handle; stale handles and the default entry's own
  // handle only reset theirs.
  climate->RemoveAudioEnvironment(handle);
  EXPECT_EQ(handle.pool, nullptr);
  EXPECT_EQ(climate->audioStack.Count(), 1u);
  // Removal resets the handle it is given, so a copy is passed and `kept` is left alone.
  PoolHandle stale = kept;
  climate->RemoveAudioEnvironment(stale);
  EXPECT_EQ(stale.index, -1);
  // This too is a copy. The entry's own `self` must stay valid, which the last check confirms by
  // resolving it.
  PoolHandle own = climate->GetDefaultAudioEntry()->self;
  climate->RemoveAudioEnvironment(own);
  EXPECT_EQ(own.index, -1);
  ASSERT_EQ(climate->audioStack.Count(), 1u);
  EXPECT_NE(climate->ResolveAudio(climate->GetDefaultAudioEntry()->self), nullptr);
}

TEST_F(ClimateAudioTest, TheTopEntrysBackgroundsPlayHeldAtTheListenerWithTheTimeOfDayAndItsWeight) {
  climate->SetTimeOfDay(At(18, 30));
  climate->ForceWeather(kWEATHER_Rain);
  climate->worldIndex = 3;
  // The third vector is the listener's position; the sounds below must take its z of 7.
  SetListener3D(vec3(0, 1, 0), vec3(0, 0, 1), vec3(5, 6, 7), vec3(0, 0, 0), vec3(1, 0, 0));
  PoolHandle handle;
  climate->PushAudioEnvironment(Forest(), handle, 0.6f);
  climate->UpdateBackgroundSounds();

  EXPECT_STREQ(CueOf(climate->persistentSound), "AmbForest");
  EXPECT_STREQ(CueOf(climate->weatherSound), "AmbRain");
  EXPECT_EQ(climate->audioWeatherType, kWEATHER_Rain);
  // The indices follow each event's own parameter list: AmbForest has Height at 0 and TimeOfDay at
  // 1, while AmbRain has no Height, hence -1, and TimeOfDay at 0.
  EXPECT_EQ(climate->persistentHeightParam, 0);
  EXPECT_EQ(climate->persistentTimeParam, 1);
  EXPECT_EQ(climate->weatherHeightParam, -1);
  EXPECT_EQ(climate->weatherTimeParam, 0);
  for (const PoolHandle& handle : {climate->persistentSound, climate->weatherSound}) {
    SoundInstance* sound = Sound(handle);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->flags & SoundInstance::kUnloadOnSilence, SoundInstance::kUnloadOnSilence);
    // The mute group is the world index set above.
    EXPECT_EQ(sound->muteGroup, 3);
    EXPECT_EQ(sound->position.z, 7.0f);
    EXPECT_FLOAT_EQ(SoundVolume(sound), 0.6f);
  }
  // The time of day is passed in hours: 18:30 is 18 + 30/60 = 18.5. The weather sound gets the
  // same value at its own index 0.
  EXPECT_FLOAT_EQ(SoundParameter(Sound(climate->persistentSound), 1), 18.5f);
  EXPECT_EQ(SoundParameter(Sound(climate->persistentSound), 0), 0.0f);
  EXPECT_FLOAT_EQ(SoundParameter(Sound(climate->weatherSound), 0), 18.5f);

  // The next step follows the listener and the clock without a restart; a
  // background whose event ended stays until its data is freed and is not
  // started again.
  const PoolHandle persistent = climate->persistentSound;
  SoundInstance::Stop(Sound(persistent), true);
  SetListener3D(vec3(0, 1, 0), vec3(0, 0, 1), vec3(8, 9, 10), vec3(0, 0, 0), vec3(1, 0, 0));
  climate->SetTimeOfDay(At(6, 15, 36.0f));
  climate->Evaluate(0.0f);
  climate->UpdateBackgroundSounds();
  // An equal generation means that the handle still names the same instance and nothing was
  // started in its place.
  EXPECT_EQ(climate->persistentSound.generation, persistent.generation);
  EXPECT_EQ(GetLiveSoundCount(), 2u);
  EXPECT_EQ(Sound(persistent)->position.x, 8.0f);
  // The stopped sound has lost its event but still counts as live and still moves with the
  // listener, to x = 8.
  EXPECT_FALSE(Sound(persistent)->HasHandle());
  // 6 + 15/60 + 36/3600 = 6.26 hours.
  EXPECT_FLOAT_EQ(SoundParameter(Sound(climate->weatherSound), 0), 6.26f);
}

TEST_F(ClimateAudioTest, ACueWithoutAnEventIsNotStartedAndAnEventWithoutTheParametersKeepsNone) {
  // Rain is forced so that the weather slot in use is the one whose cue names an unknown event.
  climate->ForceWeather(kWEATHER_Rain);
  PoolHandle handle;
  const RsRef<AudioEnvironment> odd =
      AddEnvironment("Odd", "PersistantBackground=AmbCrickets;Backgrounds={kWEATHER_Rain=NoSuchEvent;};");
  climate->PushAudioEnvironment(odd, handle, 1.0f);
  climate->UpdateBackgroundSounds();
  ASSERT_NE(Sound(climate->persistentSound), nullptr);
  EXPECT_EQ(climate->persistentHeightParam, -1);
  EXPECT_EQ(climate->persistentTimeParam, -1);
  // Rain has no event and the default weather has no background at all.
  EXPECT_EQ(Sound(climate->weatherSound), nullptr);
  // The one live sound is the persistent background; the failed weather cue must not leave an
  // instance behind.
  EXPECT_EQ(GetLiveSoundCount(), 1u);
}

TEST_F(ClimateAudioTest, AChangeOfShownWeatherRestartsBothBackgroundsWithThatTypesOwnOrTheDefaultOne) {
  struct Case {
    const char* snowBackground;
    const char* expected;
  };
  // In the second case the snow cue has no event, so the weather sound falls back to the
  // kWEATHER_Default cue, AmbCalm.
  const Case cases[] = {{"AmbSnow", "AmbSnow"}, {"NoSuchEvent", "AmbCalm"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snowBackground);
    climate->ResetAudioEnvironments();
    climate->ForceWeather(kWEATHER_Rain);
    PoolHandle handle;
    // The counter gives each pass a file of its own, Forest0 and Forest1, because the snow cue
    // inside differs.
    climate->PushAudioEnvironment(Forest("Forest" + std::to_string(n++), c.snowBackground), handle, 1.0f);
    climate->UpdateBackgroundSounds();
    // The handles are copied before the change, since the manager's own fields will name the new
    // sounds afterwards.
    const PoolHandle persistent = climate->persistentSound;
    const PoolHandle rain = climate->weatherSound;
    ASSERT_STREQ(CueOf(rain), "AmbRain");

    climate->ForceWeather(kWEATHER_Snow);
    climate->UpdateBackgroundSounds();
    EXPECT_EQ(climate->audioWeatherType, kWEATHER_Snow);
    // The old ones fade out; new ones start.
    ASSERT_NE(Sound(persistent), nullptr);
    EXPECT_FALSE(Sound(persistent)->HasHandle());
    EXPECT_FALSE(Sound(rain)->HasHandle());
    // The old instance still holds its place while it fades, so the new one must have another
    // index even though it plays the same cue.
    EXPECT_NE(climate->persistentSound.index, persistent.index);
    EXPECT_STREQ(CueOf(climate->persistentSound), "AmbForest");
    EXPECT_STREQ(CueOf(climate->weatherSound), c.expected);
    UpdateAudio(0.1f);
    // The old rain's data is freed and the instance goes; the old forest
    // waits, silent, while the new forest plays the same event.
    EXPECT_EQ(Sound(rain), nullptr);
    ASSERT_NE(Sound(persistent), nullptr);
    EXPECT_FALSE(Sound(persistent)->HasHandle());
    climate->RemoveAudioEnvironment(handle);
  }
}

TEST_F(ClimateAudioTest, TheSameEnvironmentOnTopAgainOrRemovingALowerEntryRestartsNothing) {
  const RsRef<AudioEnvironment> forest = Forest();
  PoolHandle lower, upper;
  climate->PushAudioEnvironment(forest, lower, 1.0f);
  climate->UpdateBackgroundSounds();
  const PoolHandle started = climate->persistentSound;

  // A second entry with the top's environment: only the volume follows.
  climate->PushAudioEnvironment(forest, upper, 0.4f);
  climate->UpdateBackgroundSounds();
  // Whether to restart is decided by the environment, not by the entry: the top entry is a new
  // one, but its environment is the one already playing.
  EXPECT_EQ(climate->currentAudio, forest);
  EXPECT_EQ(climate->persistentSound.generation, started.generation);
  EXPECT_TRUE(Sound(started)->HasHandle());
  // The volume comes from the new top entry's weight of 0.4, not from the lower entry's 1.0.
  EXPECT_FLOAT_EQ(SoundVolume(Sound(started)), 0.4f);

  // Another environment below the top, then removed.
  climate->RemoveAudioEnvironment(lower);
  climate->RemoveAudioEnvironment(upper);
  climate->PushAudioEnvironment(AddEnvironment("Plain", "PersistantBackground=AmbCrickets;"), lower, 1.0f);
  climate->PushAudioEnvironment(forest, upper, 1.0f);
  climate->UpdateBackgroundSounds();
  // The handle is taken again here, so the checks below compare only the states before and after
  // the lower entry is removed.
  const PoolHandle top = climate->persistentSound;
  ASSERT_STREQ(CueOf(top), "AmbForest");
  climate->RemoveAudioEnvironment(lower);
  climate->UpdateBackgroundSounds();
  // Removing an entry from the middle of the stack leaves the top entry where it is, at the back.
  EXPECT_EQ(climate->audioStack.Back(), climate->ResolveAudio(upper));
  EXPECT_EQ(climate->persistentSound.index, top.index);
  EXPECT_EQ(climate->persistentSound.generation, top.generation);
  EXPECT_TRUE(Sound(top)->HasHandle());
}

TEST_F(ClimateAudioTest, AmbientMusicPlaysWhenNothingElseDoesAndStopsOnlyItselfWhenDisabled) {
  PoolHandle handle;
  climate->PushAudioEnvironment(Forest(), handle, 1.0f);
  struct Case {
    const char* what;
    bool enabled;
    bool startOther;  // a script's music plays first
    s32 expectedSet;
    bool expectedAmbient;
  };
  const Case cases[] = {
      {"enabled, nothing plays", true, false, calm.Handle(), true},
      {"enabled, other music plays", true, true, storm.Handle(), false},
      {"disabled, ambient plays", false, false, RsRef<MusicSet>::kNull, false},
      {"disabled, other music plays", false, true, storm.Handle(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetMusicService();
    // Ambient music is enabled first even in the disabled cases, so that there is something
    // playing for the later switch-off to stop.
    climate->ambientEnabled = true;
    if (c.startOther) {
      SetCurrentMusic(false, storm, false);
      UpdateMusic();  // its "Normal" plays
      ASSERT_TRUE(IsMusicPlaying());
    } else {
      climate->UpdateAmbientMusic();
    }
    climate->ambientEnabled = c.enabled;
    // This is the call under test. With calm music started as ambient and the flag now off, the
    // current set goes from calm to none; storm, started by SetCurrentMusic, stays.
    climate->UpdateAmbientMusic();
    EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), c.expectedSet);
    EXPECT_EQ(IsMusicAmbient(), c.expectedAmbient);
  }
  // The empty default entry alone starts nothing.
  ResetMusicService();
  climate->ambientEnabled = true;
  // After the reset only the default entry is left, and it has no environment to take music from.
  climate->ResetAudioEnvironments();
  climate->UpdateAmbientMusic();
  EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), RsRef<MusicSet>::kNull);
}

TEST_F(ClimateAudioTest, AnAreaChangeSwitchesAmbientMusicButLeavesOtherMusicAlone) {
  const RsRef<AudioEnvironment> stormy =
      AddEnvironment("Stormy", "PersistantBackground=AmbCrickets;AmbientMusic=@Music/Storm;");
  // Both passes start with the calm set playing; they differ only in whether the climate or a
  // direct SetCurrentMusic call started it.
  for (bool ambientPlaying : {true, false}) {
    SCOPED_TRACE(ambientPlaying);
    climate->ResetAudioEnvironments();
    ResetMusicService();
    PoolHandle first, second;
    climate->PushAudioEnvironment(Forest(ambientPlaying ? "ForestA" : "ForestB"), first, 1.0f);
    climate->UpdateBackgroundSounds();
    if (ambientPlaying)
      climate->UpdateAmbientMusic();
    else
      SetCurrentMusic(false, calm, false);
    ASSERT_EQ(GetMusicPlayback().currentSet.Handle(), calm.Handle());
    climate->PushAudioEnvironment(stormy, second, 1.0f);
    // The switch happens in this step, with no call to UpdateAmbientMusic after the push.
    climate->UpdateBackgroundSounds();
    EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), ambientPlaying ? storm.Handle() : calm.Handle());
  }
}

TEST_F(ClimateAudioTest, ResettingStopsTheBackgroundsAtOnceAndEmptiesTheStack) {
  climate->SetDefaultAudioEnvironment(AddEnvironment("Base", "ReverbPreset=Hall;SoundGroups=[Birds];"));
  climate->ForceWeather(kWEATHER_Rain);
  PoolHandle a, b;
  climate->PushAudioEnvironment(Forest(), a, 1.0f);
  climate->PushAudioEnvironment(AddEnvironment("Plain", "SoundGroups=[Birds];"), b, 1.0f);
  // Pushing through `b` again replaces the plain entry, so three entries remain: the default, `a`
  // and this one.
  climate->PushAudioEnvironment(Forest("Other"), b, 1.0f);
  climate->UpdateBackgroundSounds();
  ASSERT_EQ(GetLiveSoundCount(), 2u);
  ASSERT_TRUE(GetReverbState().on);
  // Base, Forest and Other each hold Birds once. The replaced plain entry held it too but has
  // given it up, so the count is 3, not 4.
  ASSERT_EQ(Group("Birds").refCount, 3);

  LogCapture log;
  climate->ResetAudioEnvironments();
  // The reset does not fade: no sound is playing even before the audio has been updated.
  EXPECT_EQ(GetPlayingSoundCount(), 0u);
  EXPECT_EQ(climate->audioStack.Count(), 1u);
  EXPECT_EQ(climate->ResolveAudio(a), nullptr);
  EXPECT_EQ(climate->ResolveAudio(b), nullptr);
  EXPECT_FALSE(climate->GetDefaultAudioEntry()->environment.IsValid());
  EXPECT_FALSE(GetReverbState().on);
  EXPECT_EQ(Group("Birds").refCount, 0);
  EXPECT_EQ(Group("Birds").pendingDelay, 5.0f);
  // Passing the whole 5 s wait in one step is enough to unload the group.
  UpdatePendingSoundGroups(5.0f);
  EXPECT_FALSE(Group("Birds").loaded);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "audio: reverb off");

  // An empty default is not switched off twice.
  climate->ResetAudioEnvironments();
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(ClimateAudioTest, TheManagersUpdateKeepsTheSoundsOnlyWhileTheSessionHasALocalPlayer) {
  PoolHandle handle;
  climate->PushAudioEnvironment(Forest(), handle, 1.0f);
  climate->Update(0.0f);
  // No session with a local player has been set yet, so the same Update that starts everything
  // below must start neither sounds nor music.
  EXPECT_EQ(GetLiveSoundCount(), 0u);
  EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), RsRef<MusicSet>::kNull);

  ClimateAudioTestSession session;
  SetSessionHooks(&session);
  climate->Update(0.0f);
  EXPECT_STREQ(CueOf(climate->persistentSound), "AmbForest");
  // No weather is forced in this test, so the default type's background is the one expected.
  EXPECT_STREQ(CueOf(climate->weatherSound), "AmbCalm");
  EXPECT_EQ(GetMusicPlayback().currentSet.Handle(), calm.Handle());
  EXPECT_TRUE(IsMusicAmbient());
}
