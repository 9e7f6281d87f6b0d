// The sound and music commands on the running audio system (no-sound
// output): cutscene sounds started paused ahead of time and released on
// time, what a skip and the end of the cutscene stop, the play's sound
// list that keeps its sound group loaded, music sets and states, and
// category ducking.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/music_service.h"
#include "audio/music_set.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "cutscene/cutscene_sound_commands.h"
#include "tests/audio/test_audio.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/files/resource_folder_test.h"

namespace sound_command_test {

// A function-local static, because the factory is a plain function and the helpers it makes carry
// no pointer back to the test. It lives across tests, so SetUp empties it.
std::vector<std::string>& GroupCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// Both overrides append to one list, so a single vector comparison checks the number of loads and
// releases as well as their order.
class GroupHelpers : public CutsceneHelpers {
public:
  void LoadSoundGroup(const Name& group) override { GroupCalls().push_back(std::string("load ") + group.Text()); }
  void ReleaseSoundGroup(const Name& group) override {
    GroupCalls().push_back(std::string("release ") + group.Text());
  }
};
CutsceneHelpers* MakeGroupHelpers() { return new GroupHelpers; }

// The two cues differ in their first folder. That prefix alone makes kBell a cutscene sound, which
// may be preloaded, and kPlain an ordinary one.
constexpr const char* kBell = "Cutscenes/Test/Bell";
constexpr const char* kPlain = "SFX/Test/Plain";

class SoundCommands : public ResourceFolderTest {
protected:
  void RegisterTypes() override {
    RegisterCutsceneType();
    RegisterMusicSetType();
  }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    MakeFolder("Music");
    ResetMusicService();
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{
        {kBell, 1.0f}, {kPlain, 1.0f}, {"Theme", 10.0f, false, false, -1.0f, "music"}});
    GroupCalls().clear();
    // The factory is set before the manager is created and before the helpers are first asked for,
    // so the recording helpers are the ones that answer.
    CutsceneHelpers::SetFactory(&MakeGroupHelpers);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    play = std::make_unique<Cutscene>();
    CutsceneHelpers::Get()->SetCurrentCutscene(play.get());
  }
  // Undoes SetUp backwards. The helpers' current cutscene is cleared before the play it points to
  // is freed, and the audio system goes after the play and the manager, which can both still refer
  // to sounds.
  void TearDown() override {
    CutsceneHelpers::Get()->SetCurrentCutscene(nullptr);
    play.reset();
    CutsceneManager::Destroy();
    CutsceneHelpers::SetFactory(nullptr);
    audio.reset();
    ResetMusicService();
    ResourceFolderTest::TearDown();
  }

  // Writes a music set as a file in the music folder and returns a reference to its first row. The
  // file is a four-byte length in the machine's own byte order followed by the text: an empty body
  // gives "1 MusicSet{}", so the length is 12. If the file can't be created the failure is
  // reported, and the reference is made from row 0.
  RsRef<MusicSet> AddSet(const std::string& name, const std::string& body) {
    const std::string text = "1 MusicSet{" + body + "}";
    const u32 count = u32(text.size());
    PutFile("Music/" + name + ".Music", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    RsFile* file = CreateIndieFile(("Music/" + name + ".Music").c_str(), RsTypeOf<MusicSet>::Descriptor());
    EXPECT_NE(file, nullptr) << name;
    return RsRef<MusicSet>::FromRow(file != nullptr ? file->GetFirstRow() : 0);
  }
  // Only builds the command. It makes no sound until a test calls Preload or Begin on it.
  static std::unique_ptr<CcPlaySound> Sound(const char* cue, bool stopAtEnd = false) {
    auto command = std::make_unique<CcPlaySound>();
    command->CueName = Name::Intern(cue);
    command->StopAtEnd = stopAtEnd;
    return command;
  }
  // Stands in for the timeline. Both flags are set before Start because Start looks at skipping:
  // with it set, the command plays nothing.
  template <class C>
  static void Begin(C& command, bool skipping = false) {
    command.started = true;
    command.skipping = skipping;
    command.Start();
  }
  // Also answers false when the handle no longer resolves or the instance has no event handle yet,
  // so a false answer alone does not prove that the sound is playing. Tests pair it with a check
  // of the handle or the live count.
  static bool IsPaused(const PoolHandle& handle) {
    const SoundInstance* instance = SoundInstance::Resolve(handle);
    bool paused = false;
    if (audiokit::EventSystem* kit = GetAudioKit(); kit != nullptr && instance != nullptr && instance->HasHandle())
      kit->EventGetPaused(instance->handle, &paused);
    return paused;
  }
  // Creates the play but does not start it; the caller passes the result to StartCutscene. A null
  // result is reported here and still returned, so callers assert on it.
  CutsceneRef* Play(const std::string& record) {
    CutsceneRef* ref = manager->CreateCutsceneFromText(record.c_str());
    EXPECT_NE(ref, nullptr) << record;
    return ref;
  }

  std::unique_ptr<TestAudio> audio;
  CutsceneManager* manager = nullptr;
  std::unique_ptr<Cutscene> play;
};

}  // namespace sound_command_test

using namespace sound_command_test;

TEST_F(SoundCommands, OnlyCutsceneSoundsAreStartedPausedAndNoEarlierThanThreeSeconds) {
  EXPECT_TRUE(CcPlaySound::IsCutsceneSound("Cutscenes/Intro/Bell"));
  EXPECT_TRUE(CcPlaySound::IsCutsceneSound("VO/Cutscenes/Line"));
  EXPECT_FALSE(CcPlaySound::IsCutsceneSound("cutscenes/Intro/Bell")) << "case matters";
  // The folder name without its slash is not enough to count as a cutscene sound.
  EXPECT_FALSE(CcPlaySound::IsCutsceneSound("Cutscenes"));
  EXPECT_FALSE(CcPlaySound::IsCutsceneSound(nullptr));

  // The ready field is what Preload answers, and preloaded says whether a paused instance exists
  // afterwards. The two can differ: the plain cue at 1.0 s is ready although nothing was started
  // for it.
  struct Case {
    const char* cue;
    f32 timeUntilStart;
    bool blocking;
    bool ready;
    bool preloaded;
  };
  const Case cases[] = {
      {"No/Such/Cue", 10.0f, false, true, false},  // unresolved: ready at once
      {kBell, 3.5f, false, false, false},
      {kBell, 3.0f, false, false, false},
      {kBell, 3.5f, true, true, true},  // blocking: started at once
      {kBell, 2.9f, false, true, true},
      {kPlain, 3.5f, false, false, false},
      {kPlain, 1.0f, false, true, false},  // never preloaded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cue << " at " << c.timeUntilStart << (c.blocking ? " blocking" : ""));
    // Taken anew for each case, so the check below measures only what this Preload added, whatever
    // earlier cases left alive.
    const u32 before = GetLiveSoundCount();
    std::unique_ptr<CcPlaySound> command = Sound(c.cue);
    EXPECT_EQ(command->Preload(c.timeUntilStart, c.blocking), c.ready);
    const SoundInstance* instance = SoundInstance::Resolve(command->GetPreloadedSound());
    EXPECT_EQ(instance != nullptr, c.preloaded);
    // Also catches an instance that was started although the command holds no handle to it.
    EXPECT_EQ(GetLiveSoundCount(), before + (c.preloaded ? 1u : 0u));
    if (instance != nullptr) {
      EXPECT_TRUE(IsPaused(command->GetPreloadedSound()));
      EXPECT_NE(instance->flags & SoundInstance::kUnloadOnSilence, 0) << "held while it loads";
      // Asked again, the same instance answers.
      EXPECT_TRUE(command->Preload(1.0f, false));
      EXPECT_EQ(GetLiveSoundCount(), before + 1u);
    }
  }
}

TEST_F(SoundCommands, APreloadedSoundIsResumedOnTimeAndAnyOtherStartedThen) {
  std::unique_ptr<CcPlaySound> bell = Sound(kBell);
  ASSERT_TRUE(bell->Preload(2.0f, false));
  // Copied now because Start moves the handle to the playing side and empties the preloaded one.
  const PoolHandle preloaded = bell->GetPreloadedSound();
  Begin(*bell);
  EXPECT_EQ(bell->GetPreloadedSound().pool, nullptr);
  EXPECT_EQ(bell->GetPlayingSound().index, preloaded.index) << "the preloaded instance plays";
  EXPECT_FALSE(IsPaused(bell->GetPlayingSound()));
  // Together with the matching index this shows that Start resumed the waiting instance and did
  // not begin a second bell.
  EXPECT_EQ(GetLiveSoundCount(Name::Intern(kBell)), 1u);

  // Not preloaded (or reclaimed before its start): started now, a
  // cutscene sound held, another not.
  std::unique_ptr<CcPlaySound> fresh = Sound(kBell);
  Begin(*fresh);
  ASSERT_TRUE(IsSoundPlaying(fresh->GetPlayingSound()));
  EXPECT_NE(SoundInstance::Resolve(fresh->GetPlayingSound())->flags & SoundInstance::kUnloadOnSilence, 0);
  std::unique_ptr<CcPlaySound> plain = Sound(kPlain);
  Begin(*plain);
  ASSERT_TRUE(IsSoundPlaying(plain->GetPlayingSound()));
  // Only cutscene sounds carry the flag that holds them, so a plain cue started by the same
  // command must be without it.
  EXPECT_EQ(SoundInstance::Resolve(plain->GetPlayingSound())->flags & SoundInstance::kUnloadOnSilence, 0);

  // Sounds of the play's world take its pause group.
  play->worldIndex = 2;
  std::unique_ptr<CcPlaySound> other = Sound(kPlain);
  Begin(*other);
  EXPECT_EQ(SoundInstance::Resolve(other->GetPlayingSound())->muteGroup, 2);
}

TEST_F(SoundCommands, ASkipStopsThePreloadedSoundAndPlaysNothing) {
  std::unique_ptr<CcPlaySound> bell = Sound(kBell);
  ASSERT_TRUE(bell->Preload(1.0f, false));
  const PoolHandle preloaded = bell->GetPreloadedSound();
  // Starting with skipping set has to stop the waiting instance, because after this no one would
  // resume it and it would stay paused.
  Begin(*bell, true);
  EXPECT_EQ(bell->GetPlayingSound().pool, nullptr);
  EXPECT_FALSE(IsSoundPlaying(preloaded));
  // Destroying the command after a skipped start has to cope with both handles being empty.
  bell.reset();
  std::unique_ptr<CcPlaySound> plain = Sound(kPlain);
  Begin(*plain, true);
  EXPECT_EQ(SoundInstance::Resolve(plain->GetPlayingSound()), nullptr);
}

TEST_F(SoundCommands, TheEndStopsWhatWasAskedAndHandsTheRestToThePlaysSoundList) {
  // The playing and listed fields describe the state after the command is destroyed: whether its
  // sound still runs and how many entries the play's sound list holds.
  struct Case {
    const char* group;
    bool stopAtEnd;
    bool skipping;
    bool startIt;
    bool playing;  // after the command is gone
    u32 listed;
  };
  const Case cases[] = {
      {"", false, false, true, true, 0},        // plays out on its own
      {"Intro", false, false, true, true, 1},   // keeps the group loaded
      {"Intro", true, false, true, false, 0},   // StopAtEnd
      {"Intro", false, true, true, false, 0},   // skipped after it started
      {"Intro", false, false, false, false, 0}, // preloaded, never started
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << " stop " << c.stopAtEnd << " skipping " << c.skipping
                                    << " started " << c.startIt);
    play->SoundGroup = c.group[0] != '\0' ? Name::Intern(c.group) : Name();
    // All cases share one play. Without this the entry left by the second case would still be
    // counted in the third, which expects none.
    play->sounds.SetCount(0);
    std::unique_ptr<CcPlaySound> bell = Sound(kBell, c.stopAtEnd);
    ASSERT_TRUE(bell->Preload(1.0f, false));
    // The handle is kept outside the command, since the checks come after the command is gone. A
    // started command has moved it, so it is read again below.
    PoolHandle sound = bell->GetPreloadedSound();
    if (c.startIt) {
      Begin(*bell);
      sound = bell->GetPlayingSound();
      // Set after Start on purpose. Set earlier, Start would have played nothing, and the case
      // would not reach the skip of a sound that is already running.
      bell->skipping = c.skipping;
    }
    // The end of the cutscene, as the command sees it: its destructor stops the sound, leaves it
    // alone or hands it to the play's list.
    bell.reset();
    EXPECT_EQ(IsSoundPlaying(sound), c.playing);
    EXPECT_EQ(play->sounds.Count(), c.listed);
    if (c.listed != 0) {
      EXPECT_EQ(play->sounds[0].index, sound.index);
    }
    // Bells that were left to play out are stopped, and the audio system gets two steps to retire
    // them before the next case.
    StopAllSounds();
    TestAudio::Step(2);
  }
}

TEST_F(SoundCommands, ACutsceneSoundGroupIsReleasedOnlyOnceItsLastCueHasEnded) {
  CutsceneRef* ref = Play(
      "Cutscene{Name=Bells;SoundGroup=BellGroup;Timeline=CutsceneTimeline{Commands=["
      "CcPlaySound{StartTime=0;CueName=Cutscenes/Test/Bell;StopAtEnd=false;},"
      "CcEndCutscene{StartTime=0.2;},CcNullCommand{StartTime=0.2;}];};}");
  ASSERT_NE(ref, nullptr);
  // The group is loaded when the play is created, before StartCutscene is called.
  EXPECT_EQ(GroupCalls(), std::vector<std::string>{"load BellGroup"});
  manager->StartCutscene(ref);
  u32 tick = 0;
  // The limit keeps a play that never ends from hanging the test, and the assertion after the loop
  // tells that case from a normal end. The end command at 0.2 s is due on the seventh tick, well
  // inside 20.
  for (; tick < 20 && manager->GetState(ref) >= 0; ++tick) {
    manager->Tick(1.0f / 30.0f);
    // Audio is stepped along with the manager so that the bell's own time passes too. Without it
    // the cue would never finish and the group would stay pending.
    TestAudio::Step();
  }
  ASSERT_LT(manager->GetState(ref), 0) << "the cutscene has ended";
  // The play is gone, but its group waits in the manager, because the listed bell still needs the
  // loaded data.
  EXPECT_EQ(manager->GetPendingSoundGroupCount(), 1u);
  EXPECT_EQ(GroupCalls().size(), 1u) << "the bell still rings";
  // Gives the bell up to 60 ticks, two seconds of manager time, and stops as soon as the group has
  // been let go.
  for (u32 i = 0; i < 60 && manager->GetPendingSoundGroupCount() != 0; ++i) {
    manager->Tick(1.0f / 30.0f);
    TestAudio::Step();
  }
  EXPECT_EQ(manager->GetPendingSoundGroupCount(), 0u);
  EXPECT_EQ(GroupCalls(), (std::vector<std::string>{"load BellGroup", "release BellGroup"}));
}

TEST_F(SoundCommands, MusicSwitchesUnlessSkippableWhileSkippedAndIsClearedAtTheEndWhenEitherFlagIsSet) {
  // Town is the set the command asks for and Cave the one playing before it, so a switch shows in
  // the current set. Only Town has the requested state, Calm.
  const RsRef<MusicSet> town = AddSet("Town", "MusicStates={Normal=MusicState{MusicCue=Theme;};Calm=MusicState{};};");
  const RsRef<MusicSet> cave = AddSet("Cave", "MusicStates={Normal=MusicState{MusicCue=Theme;};};");
  struct Case {
    bool skippable;
    bool stopAtEnd;
    bool skipping;
    bool switched;
    bool cleared;
  };
  // The third row is the subtle one. The command is skippable and skipped, so it never switched,
  // and its end must not clear the music although Skippable is set: Cave is still playing.
  const Case cases[] = {
      {false, false, false, true, false}, {false, false, true, true, false}, {true, false, true, false, false},
      {true, false, false, true, true},   {false, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skippable " << c.skippable << " stop " << c.stopAtEnd << " skipping "
                                    << c.skipping);
    // Each case leaves Town or no music at all behind, so Cave is put back before the next command
    // starts.
    SetCurrentMusic(false, cave, true);
    auto command = std::make_unique<CcPlayMusic>();
    command->MusicSet = town;
    command->MusicState = Name::Intern("Calm");
    command->Skippable = c.skippable;
    command->StopAtEnd = c.stopAtEnd;
    Begin(*command, c.skipping);
    EXPECT_EQ(GetMusicPlayback().currentSet == town, c.switched);
    if (c.switched) {
      EXPECT_STREQ(GetMusicPlayback().requestedState.Text(), "Calm");
    }
    command.reset();
    // Cleared means that no set is current. The command does not bring back the set that played
    // before it.
    EXPECT_EQ(!GetMusicPlayback().currentSet.IsValid(), c.cleared);
  }

  // Music someone else put on meanwhile is left alone.
  auto command = std::make_unique<CcPlayMusic>();
  command->MusicSet = town;
  command->StopAtEnd = true;
  Begin(*command);
  // The music changes while the command is still alive, so at its end the current set is no longer
  // the one it put on, and StopAtEnd must not touch it.
  SetCurrentMusic(false, cave, false);
  command.reset();
  EXPECT_EQ(GetMusicPlayback().currentSet, cave);
}

TEST_F(SoundCommands, ACategoryIsDuckedForItsFramesOrUntilTheEnd) {
  // Durations are given in frames at 30 per second, so 60 frames are 2 seconds. Zero and negative
  // frames both become -1, which means no time limit.
  EXPECT_FLOAT_EQ(CcSetCategoryVolume::DurationSeconds(60.0f), 2.0f);
  EXPECT_EQ(CcSetCategoryVolume::DurationSeconds(0.0f), -1.0f);
  EXPECT_EQ(CcSetCategoryVolume::DurationSeconds(-1.0f), -1.0f);
  for (const f32 frames : {60.0f, -1.0f}) {
    auto command = std::make_unique<CcSetCategoryVolume>();
    command->Category = Name::Intern("music");
    command->Volume = 0.3f;
    command->Duration = frames;
    Begin(*command);
    // The entry is looked up while the command lives. It must not be used after the reset below,
    // which releases it.
    const DuckingEntry* entry = FindDucking(command->GetDuckingId());
    ASSERT_NE(entry, nullptr);
    EXPECT_FLOAT_EQ(entry->seconds, frames > 0.0f ? 2.0f : -1.0f);
    ASSERT_EQ(entry->categoryCount, 1u);
    EXPECT_STREQ(entry->categories[0].Text(), "music");
    EXPECT_EQ(entry->levels[0], 0.3f);
    // The id is copied because the command that knows it is destroyed before the last lookup.
    const s32 id = command->GetDuckingId();
    command.reset();
    // No audio step has run since the start, so even the two-second entry is removed by the
    // command's destructor and not by its time running out.
    EXPECT_EQ(FindDucking(id), nullptr) << "released at the end";
  }
  // Never started: nothing to release.
  CcSetCategoryVolume unstarted;
  EXPECT_EQ(unstarted.GetDuckingId(), -1);
}
