// The "sound" and "music" namespaces over the headless audio services.
#include <gtest/gtest.h>

#include <memory>
#include <string>

extern "C" {
#include <lua.h>
}

#include "app/script/script_namespaces.h"
#include "audio/category_volume.h"
#include "audio/music_service.h"
#include "audio/music_set.h"
#include "audio/sound_components.h"
#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "core/text/name.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"
#include "resource/names/rs_file.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/app/script/script_test_support.h"

namespace {

// Drives the sound and music functions from Lua and reads their effect back through the C++ audio
// services. Most checks run a script line with Run or Eval and then look at mute flags, ducking
// entries, group counts, live sounds or the music playback record. Sound checks need only a state
// and test cues, while the music checks add a scratch data root holding one music set. Both
// fixtures reset the music service around each test, and TestAudio::Step carries out what a call
// has only requested, such as a change of music state.
Name SoundTestName(const char* text) { return Name::Intern(text, kNAME_Copy); }

class SoundScripts : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    // The music service and the category volumes outlive a single test, so they are cleared before
    // the new audio is made and again after it is destroyed.
    ResetMusicService();
    CategoryVolume::DestroyAll();
    audio = std::make_unique<TestAudio>(
        std::initializer_list<TestSound>{{"Bell"}, {"music", 1.0f, true, false, -1.0f, "music"}});
    // Only Forest is registered; Desert stays unknown, which the group test depends on.
    RegisterTestSoundGroup("Forest");
    RegisterScriptNamespaces(state);
  }
  void TearDown() override {
    audio.reset();
    ResetMusicService();
    CategoryVolume::DestroyAll();
    ScriptStateTest::TearDown();
  }
  std::unique_ptr<TestAudio> audio;
  // Reads an integer that a binding returned as light userdata. -1 stands for an error or another
  // type, so it can't be mistaken for the first ducking id, 0. The stack is left as it was.
  s32 LightValue(const std::string& expression) {
    const int top = lua_gettop(state);
    s32 value = -1;
    if (luaL_dostring(state, ("return " + expression).c_str()) == 0 && lua_type(state, -1) == LUA_TLIGHTUSERDATA)
      value = s32(reinterpret_cast<uintptr_t>(lua_touserdata(state, -1)));
    lua_settop(state, top);
    return value;
  }
};

TEST_F(SoundScripts, TheTablesHoldTheirFunctions) {
  // Scripts call these exact spellings, SetDistantOcclussion included, so renaming one breaks its
  // callers.
  const char* sound[] = {"IsMuted", "Mute", "MuteCategory", "DuckCategories", "LoadGroup", "UnloadGroup",
                         "UnloadPendingUnloads", "MuteEmitter", "PlaySound", "StopAllSounds", "SetDistantOcclussion",
                         "GetNumStreams", "GetTotalMemory", "EnableBleeping", "IsBleepingEnabled"};
  const char* music[] = {"SetCurrent", "IsAmbient", "IsPlaying", "GotoState", "Mute", "IsMuted", "Stop"};
  for (const char* name : sound) EXPECT_EQ(Eval(std::string("type(sound.") + name + ")"), "function") << name;
  for (const char* name : music) EXPECT_EQ(Eval(std::string("type(music.") + name + ")"), "function") << name;
}

TEST_F(SoundScripts, MutingReachesTheMasterMusicAndNamedCategories) {
  EXPECT_EQ(Eval("sound.IsMuted()"), "false");
  ASSERT_EQ(Run("sound.Mute(true) music.Mute(true) sound.MuteCategory('FX', true)"), "");
  // IsMuted ignores extra arguments, unlike Mute, which does nothing unless it gets exactly one.
  EXPECT_EQ(Eval("sound.IsMuted('anything', 'goes')"), "true");
  EXPECT_EQ(Eval("music.IsMuted()"), "true");
  // SetUp destroyed the categories, so this one exists only because MuteCategory made it;
  // otherwise the lookup would give null here.
  EXPECT_TRUE(CategoryVolume::Find(SoundTestName("FX"))->IsMuted());
  ASSERT_EQ(Run("sound.Mute()  sound.Mute(false, 1)"), "");  // wrong counts change nothing
  EXPECT_EQ(Eval("sound.IsMuted()"), "true");
  ASSERT_EQ(Run("sound.Mute(false)"), "");
  EXPECT_EQ(Eval("sound.IsMuted()"), "false");
}

TEST_F(SoundScripts, DuckCategoriesNeverReadsTheLastArgument) {
  // With three arguments 'FX' is the last one and so isn't read. No category remains, and the call
  // returns nothing and adds no entry.
  EXPECT_EQ(Eval("select('#', sound.DuckCategories(0.2, 3, 'FX'))"), "0");
  EXPECT_EQ(GetDuckingCount(), 0u);
  // The trailing 0 is filler that takes the unread last place, so that 'FX' counts as a category.
  const s32 id = LightValue("sound.DuckCategories(0.2, 3, 'FX', 0)");
  EXPECT_EQ(id, 0) << "ids count from 0";
  const DuckingEntry* entry = FindDucking(id);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->categoryCount, 1u);
  EXPECT_STREQ(entry->categories[0].Text(), "FX");
  EXPECT_FLOAT_EQ(entry->levels[0], 0.2f);
  EXPECT_FLOAT_EQ(entry->seconds, 3.0f);
  EXPECT_NE(CategoryVolume::Find(SoundTestName("FX")), nullptr);

  // Two categories remain once the last argument is dropped, and the negative time is stored as
  // given.
  const s32 two = LightValue("sound.DuckCategories(0.5, -1, 'Voice', 'UI', 'ignored')");
  EXPECT_NE(two, id);
  EXPECT_EQ(FindDucking(two)->categoryCount, 2u);
  EXPECT_FLOAT_EQ(FindDucking(two)->seconds, -1.0f);
}

TEST_F(SoundScripts, GroupsAreCountedAndUnloadFiveSecondsAfterTheLastRelease) {
  const Name forest = SoundTestName("Forest");
  ASSERT_EQ(Run("sound.LoadGroup('Forest') sound.LoadGroup('Forest', true)"), "");
  // The second argument of LoadGroup makes no difference to the count: both calls add one.
  EXPECT_EQ(GetSoundGroupState(forest).refCount, 2);
  ASSERT_EQ(Run("sound.UnloadGroup('Forest')"), "");
  EXPECT_EQ(GetSoundGroupState(forest).refCount, 1);
  // -1 means that no unload is pending; one reference is still held.
  EXPECT_EQ(GetSoundGroupState(forest).pendingDelay, -1.0f);
  ASSERT_EQ(Run("sound.UnloadGroup('Forest')"), "");
  EXPECT_FLOAT_EQ(GetSoundGroupState(forest).pendingDelay, 5.0f);
  // 4 of the 5 seconds have passed, so the data is still there for the reload below to pick up.
  UpdatePendingSoundGroups(4.0f);
  EXPECT_TRUE(GetSoundGroupState(forest).loaded);
  // Loading again within the delay keeps the data.
  ASSERT_EQ(Run("sound.LoadGroup('Forest')"), "");
  EXPECT_EQ(GetSoundGroupState(forest).pendingDelay, -1.0f);
  ASSERT_EQ(Run("sound.UnloadGroup('Forest')"), "");
  // An update equal to the whole delay is enough to unload the group.
  UpdatePendingSoundGroups(5.0f);
  EXPECT_FALSE(GetSoundGroupState(forest).loaded);
  // Releasing more than was loaded, unknown groups and the empty name do nothing.
  ASSERT_EQ(Run("sound.UnloadGroup('Forest') sound.UnloadGroup('Desert') sound.UnloadGroup('') sound.LoadGroup('Desert')"),
            "");
  // The surplus release stops at 0; a count below it would make a later load fall short.
  EXPECT_EQ(GetSoundGroupState(forest).refCount, 0);
  EXPECT_FALSE(GetSoundGroupState(SoundTestName("Desert")).known);
}

TEST_F(SoundScripts, UnloadPendingUnloadsFreesAtOnce) {
  const Name forest = SoundTestName("Forest");
  // Load and release leave the group waiting out its 5 seconds. The last call ends the wait
  // without any update, and its stray arguments don't matter.
  ASSERT_EQ(Run("sound.LoadGroup('Forest') sound.UnloadGroup('Forest') sound.UnloadPendingUnloads(1, 2)"), "");
  EXPECT_FALSE(GetSoundGroupState(forest).loaded);
  EXPECT_EQ(GetSoundGroupState(forest).pendingDelay, -1.0f);
}

TEST_F(SoundScripts, PlaySoundKeepsTheAuthoredVolumeUnlessANonNegativeOneIsGiven) {
  struct Case {
    const char* call;
    f32 volume;
  };
  // A negative number and nil both leave the cue's own volume of 1.0, whereas 0 counts as a given
  // volume and plays the sound silently.
  const Case cases[] = {{"sound.PlaySound('Bell')", 1.0f},
                        {"sound.PlaySound('Bell', -0.5)", 1.0f},
                        {"sound.PlaySound('Bell', nil)", 1.0f},
                        {"sound.PlaySound('Bell', 0)", 0.0f},
                        {"sound.PlaySound('Bell', 0.3)", 0.3f}};
  for (const Case& c : cases) {
    // The step after the stop frees the previous sound, so each case starts with no live sound and
    // the new one lands in slot 0 again.
    StopAllSounds();
    TestAudio::Step();
    ASSERT_EQ(Run(c.call), "") << c.call;
    ASSERT_EQ(GetLiveSoundCount(), 1u) << c.call;
    // The first slot is reused, so its live generation is the latest one.
    const PoolHandle handle = PoolHandle::Of(GetSoundInstancePool(), 0);
    ASSERT_TRUE(IsSoundPlaying(handle)) << c.call;
    EXPECT_FLOAT_EQ(SoundVolume(SoundInstance::Resolve(handle)), c.volume) << c.call;
  }
  ASSERT_EQ(Run("sound.StopAllSounds()"), "");
  TestAudio::Step();
  EXPECT_EQ(GetLiveSoundCount(), 0u);
}

TEST_F(SoundScripts, SettingsAreStoredAndReadBack) {
  ASSERT_EQ(Run("sound.SetDistantOcclussion(10, 50, 0.8) sound.EnableBleeping(true)"), "");
  const AudioSettings& settings = GetAudioSettings();
  EXPECT_FLOAT_EQ(settings.occlusionStart, 10.0f);
  EXPECT_FLOAT_EQ(settings.occlusionEnd, 50.0f);
  EXPECT_FLOAT_EQ(settings.occlusionMaximum, 0.8f);
  EXPECT_EQ(Eval("sound.IsBleepingEnabled()"), "true");
  EXPECT_EQ(Eval("sound.GetNumStreams()"), "0");
  // Written straight into the live settings, so the script getter has a known number to report.
  GetAudioSettings().allocatedBytes = 123456;
  EXPECT_EQ(Eval("sound.GetTotalMemory()"), "123456");
  // These getters return no value at all when given an argument, so the count is 0, not one nil.
  EXPECT_EQ(Eval("select('#', sound.GetNumStreams(1))"), "0");
  EXPECT_EQ(Eval("select('#', sound.IsBleepingEnabled(1))"), "0");
}

TEST_F(SoundScripts, DistanceOcclusionIsClampedAndZeroForAnEmptySpan) {
  AudioSettings settings;
  settings.occlusionStart = 10.0f;
  settings.occlusionEnd = 50.0f;
  settings.occlusionMaximum = 0.8f;
  struct Case {
    f32 distance;
    f32 occlusion;
  };
  // Between the ends the value rises in a straight line: at 30 it is (30 - 10) / (50 - 10) = 0.5
  // of the maximum 0.8, so 0.4. Nearer than the start gives 0, beyond the end gives the maximum.
  for (const Case& c : {Case{0.0f, 0.0f}, Case{30.0f, 0.4f}, Case{90.0f, 0.8f}})
    EXPECT_FLOAT_EQ(DistanceOcclusion(settings, c.distance), c.occlusion) << c.distance;
  // Start and end now coincide, which would make the divisor 0. The result is 0 even at 90, far
  // past both.
  settings.occlusionEnd = 10.0f;
  EXPECT_FLOAT_EQ(DistanceOcclusion(settings, 90.0f), 0.0f);
}

TEST_F(SoundScripts, MuteEmitterTakesAnEntityAndAFlagAndNothingElse) {
  // This fixture has no simulation of its own, so the test registers the types and creates the
  // domains that its entities need.
  RegisterAudioTypes();
  CreateKnownDomains();
  SimWorld* world = new SimWorld(WORLD_Game);
  Entity* lamp = Entity::Create(SoundTestName("Lamp"), world, GetKnownDomain(kKD_Player));
  auto* emitter = static_cast<CoSoundEmitter*>(CoSoundEmitter::GetStaticType()->CreateObject());
  lamp->AddComponent(emitter);
  // An entity without an emitter, to show that muting it succeeds quietly and leaves the lamp
  // alone.
  Entity* bare = Entity::Create(SoundTestName("Bare"), world, GetKnownDomain(kKD_Player));
  lua_pushlightuserdata(state, lamp);
  lua_setglobal(state, "lamp");
  lua_pushlightuserdata(state, bare);
  lua_setglobal(state, "bare");
  struct Case {
    const char* call;
    bool muted;  // afterwards
  };
  // The cases share one emitter and run in order, so each expected flag also depends on the calls
  // before it. Wrong argument counts leave it true, an explicit nil clears it, and the calls with
  // no usable emitter then leave it false. The number 1 counts as true, as in Lua.
  const Case cases[] = {
      {"sound.MuteEmitter(lamp, true)", true},
      {"sound.MuteEmitter(lamp, false, 1)", true},
      {"sound.MuteEmitter(lamp)", true},
      {"sound.MuteEmitter(lamp, nil)", false},
      {"sound.MuteEmitter('Nobody', true)", false},
      {"sound.MuteEmitter(42, true)", false},
      {"sound.MuteEmitter(bare, true)", false},
      {"sound.MuteEmitter(lamp, 1)", true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.call), "") << c.call;
    EXPECT_EQ(emitter->Mute, c.muted) << c.call;
  }
  // The world goes before the known domains because its entities were created in one of them. The
  // emitter pointer must not be used from here on.
  delete world;
  FlushReleasedDomains();
  ShutdownKnownDomains();
  FlushDestroyedComponents();
}

// The music set "Music/Town" as a loose text resource: "Normal" loops the
// cue "music", "Calm" plays it once.
class MusicScripts : public scripttest::ScriptResourceTest {
protected:
  void RegisterTypes() override { RegisterMusicSetType(); }
  void SetUp() override {
    ScriptResourceTest::SetUp();
    ResetMusicService();
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{{"music", 1.0f, true, false, -1.0f, "music"}});
    MakeFolder("Music");
    const std::string text = "1 MusicSet{MusicStates={Normal=MusicState{MusicCue=music;TransitionRule=kMTR_Anytime;};"
                             "Calm=MusicState{MusicCue=music;Loops=false;};};}";
    // The loose file starts with the length of the text as four raw bytes, followed by the text
    // without a terminator.
    const u32 count = u32(text.size());
    PutFile("Music/Town.Music", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    // Makes the loose file known under the MusicSet type, so that scripts can name it as
    // 'Music/Town'.
    ASSERT_NE(CreateIndieFile("Music/Town.Music", RsTypeOf<MusicSet>::Descriptor()), nullptr);
    RegisterScriptNamespaces(state);
  }
  void TearDown() override {
    audio.reset();
    ResetMusicService();
    ScriptResourceTest::TearDown();
  }
  std::unique_ptr<TestAudio> audio;
};

TEST_F(MusicScripts, MusicPlaysItsSetUntilStopped) {
  EXPECT_EQ(Eval("music.IsPlaying()"), "false");
  // A set that can't be found is no script error; there is simply no current set afterwards.
  ASSERT_EQ(Run("music.SetCurrent('Music/Nowhere')"), "");
  EXPECT_FALSE(GetMusicPlayback().currentSet.IsValid());
  EXPECT_EQ(Eval("music.IsPlaying()"), "false");
  // The tagged table form names the same resource as the plain text used in the next test.
  ASSERT_EQ(Run("music.SetCurrent({'Resource', 'Music/Town'})"), "");
  ASSERT_TRUE(GetMusicPlayback().currentSet.IsValid());
  // A requested state counts as playing before the step starts it.
  EXPECT_STREQ(GetMusicPlayback().requestedState.Text(), "Normal");
  EXPECT_EQ(Eval("music.IsPlaying()"), "true");
  EXPECT_EQ(Eval("music.IsAmbient()"), "false");
  TestAudio::Step();
  EXPECT_STREQ(GetMusicPlayback().currentState.Text(), "Normal");
  EXPECT_TRUE(IsMusicPlaying());
  // Kept before the stop, because stopping clears the playback record and the sound could no
  // longer be asked about.
  const PoolHandle playing = GetMusicPlayback().handle;
  ASSERT_EQ(Run("music.Stop(true)"), "");
  EXPECT_FALSE(IsSoundPlaying(playing)) << "stopped at once";
  EXPECT_FALSE(GetMusicPlayback().currentSet.IsValid());
  EXPECT_TRUE(GetMusicPlayback().currentState.IsEmpty());
  TestAudio::Step();
  EXPECT_EQ(Eval("music.IsPlaying()"), "false");
  EXPECT_EQ(Eval("select('#', music.Stop(1, 2))"), "0");
}

TEST_F(MusicScripts, GotoStateLooksTheNameUpWithoutInterningIt) {
  ASSERT_EQ(Run("music.SetCurrent('Music/Town')"), "");
  // Starts Normal and empties the request. Without this step the check for an empty requestedState
  // below would still see Normal.
  TestAudio::Step();
  const char* text = "MusicStateNobodyNamed";
  ASSERT_EQ(Run(std::string("music.GotoState('") + text + "', true)"), "");
  // An unknown text can't be the name of a state in the loaded set, so the request is dropped and
  // the name table doesn't grow.
  EXPECT_TRUE(Name::Intern(text, kNAME_Find).IsEmpty());
  EXPECT_TRUE(GetMusicPlayback().requestedState.IsEmpty());
  ASSERT_EQ(Run("music.GotoState('Calm')"), "");
  // GotoState only records the request; Calm becomes current in the step that follows.
  EXPECT_STREQ(GetMusicPlayback().requestedState.Text(), "Calm");
  TestAudio::Step();
  EXPECT_STREQ(GetMusicPlayback().currentState.Text(), "Calm") << "Normal changes at any time";
}

}  // namespace
