// The voice: one line at a time by priority, its sound, its length, and
// whole dialogue sets by priority, with chatter and listeners.
#include "game/mission/voice/co_voice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/sound_service.h"
#include "audio/wave_cache.h"
#include "tests/audio/test_audio.h"
#include "cutscene/cutscene_manager.h"
#include "game/mission/completion_listeners.h"
#include "game/mission/dialog/dialog_set.h"
#include "game/mission/dialog/dialog_set_library.h"
#include "game/mission/voice/co_voice_states.h"
#include "game/mission/voice/voice_line.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "ui/localisation/line_database.h"

namespace {

Name VN(const char* text) { return Name::Intern(text, kNAME_Copy); }

// One human in the session, so that 3D lines may be heard.
class OneHuman : public SessionHooks {
public:
  u32 GetNumHumanPlayers() override { return 1; }
};

// Entries at the same index of the two vectors belong to one callback, so a test can check which
// speaker ended which line.
struct LineRecorder : VoiceLineCompletedListener {
  void OnVoiceLineCompleted(LineCode line, const SoundCue*, Entity* speaker) override {
    lines.push_back(line);
    speakers.push_back(speaker);
  }
  std::vector<LineCode> lines;
  std::vector<Entity*> speakers;
};

struct SetRecorder : DialogSetCompletedListener {
  // Keeps the text as a std::string of its own, so tests can compare it with plain literals.
  void OnDialogSetCompleted(const Name& set) override { sets.push_back(set.Text()); }
  std::vector<std::string> sets;
};

class VoiceTest : public testing::Test {
protected:
  void SetUp() override {
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{});
    // Set before the manager is initialised and put back to 2 in TearDown, because the count is a
    // static of SimWorld and would carry over into other tests.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    manager.AddWorld(new SimWorld(WORLD_Game));
    SimulationManager::SetGlobal(&manager);
    SetSessionHooks(&humans);
    // These three switches are globals that tests change, so each test starts from known values
    // whatever ran before it.
    CutsceneRunning = false;
    AmbientTalkBubblesEnabled = true;
    NonScriptedDialogPaused = false;

    // The event's own sound lasts 0.5 s: the length of a line whose wave the
    // table does not hold.
    LoadTestSounds({{"VO/Lines", 0.5f, false, false, -1.0f, "Voice"}});
    // The line database is shared by the whole process. It is emptied before the two stock lines
    // go in, so no entry from another test can make an unknown code known.
    LineDatabase::Get()->Clear();
    hello = Line("VOICETEST_HELLO", 1.0f);
    bye = Line("VOICETEST_BYE", 2.0f);
  }
  void TearDown() override {
    // The entities go first, while their world, the global manager and the session hooks still
    // exist. The queued deletions are flushed next, then the destroyed components, and only after
    // that is the manager shut down.
    for (Entity* entity : entities) entity->QueueDelete();
    manager.GetWorld(0)->FlushDeletions();
    FlushDestroyedComponents();
    SetSessionHooks(nullptr);
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
    LineDatabase::Get()->Clear();
    audio.reset();
    CutsceneRunning = false;
  }
  std::unique_ptr<TestAudio> audio;

  // A line in the database whose wave in the wave table lasts `seconds`
  // (none below 0).
  LineCode Line(const char* code, f32 seconds) {
    // Each line gets the same cue, so what tells lines apart is the code and the wave loaded for
    // it. With negative seconds no wave is loaded and the length falls back to that of the event.
    const LineCode line = LineCode::Intern(code);
    LineCodeData entry;
    SoundCue cue;
    cue.Name = VN("VO/Lines");
    entry.SetSoundCue(cue);
    LineDatabase::Get()->Set(line, entry);
    if (seconds >= 0.0f) LoadHandMadeVoiceWave(line, seconds);
    return line;
  }
  // The transform is placed before the voice is added, so the voice has a position from the start.
  // The entity is remembered for TearDown, which queues it for deletion.
  Entity* Speaker(const vec3& at = vec3(0, 0, 0), const char* prototype = "Thing") {
    Entity* entity = Entity::Create(VN(prototype), manager.GetWorld(0), GetKnownDomain(kKD_Player));
    auto* transform = static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
    transform->SetWorldPosition(at);
    entity->AddComponentOfType(CoVoice::GetStaticType());
    entities.push_back(entity);
    return entity;
  }
  static CoVoice* VoiceOf(Entity* entity) { return entity->GetComponent<CoVoice>(); }
  // Steps of the game world (the voices' updates and machines) with the
  // audio beside them, for `seconds`.
  void Run(CoVoice* voice, f32 seconds) {
    // The small tolerance absorbs rounding in the summed steps. For 0.5 s it gives 15 steps;
    // without it, a sum just under 0.5 would add a sixteenth. A length between steps is rounded
    // up, so 0.15 s takes 5.
    for (f32 t = 0.0f; t < seconds - 1e-4f; t += kStep) Tick(voice);
  }
  void Tick(CoVoice*) {
    // The audio steps first, so a sound that ends or a voice that comes free in this step is
    // visible to the voices' updates in the same tick. The whole world steps, so earlier speakers
    // advance as well.
    TestAudio::Step();
    manager.GetWorld(0)->Step();
  }
  // Takes the wave voices until `free` are left (three play at most).
  void TakeWaveVoices(s32 free, std::vector<PoolHandle>& taken) {
    SoundCue other;
    other.Name = VN("VO/Lines");
    // With nothing playing and free at 2, one wave is started: 3 - 0 is above 2, then 3 - 1 is
    // not. With free at 0 it starts three.
    while (3 - GetPlayingWaveCount() > free) {
      // The handle is stored before the sound starts because the call fills it in place. A start
      // that yields no pool ends the loop, which could otherwise never reach its count.
      taken.emplace_back();
      if (!PlaySoundEvent(other, taken.back(), -1, false, bye.Index).pool) break;
    }
  }
  // The tests add this up as elapsed time, so it has to equal the time one world step advances. A
  // different step would shift every expected end time.
  static constexpr f32 kStep = 1.0f / 30.0f;
  bool Say(CoVoice* voice, LineCode line, s32 priority, bool localOnly = false, bool* silent = nullptr) {
    return voice->SayLine(line, priority, kSLPH_NONE, Name(), vec2(0, 0), localOnly, silent);
  }

  SimulationManager manager;
  OneHuman humans;
  LineCode hello, bye;
  std::vector<Entity*> entities;
};

}  // namespace

TEST_F(VoiceTest, ALineIsRefusedWithoutCodeOrEntryAndDuringACutsceneBelowCutscenePriority) {
  struct Case {
    const char* what;
    bool cutscene;
    const char* code;
    s32 priority;
    bool said;
  };
  const Case cases[] = {
      {"no line", false, "", kSLP_ScriptHigh, false},
      {"a line", false, "VOICETEST_HELLO", kSLP_DamageLow, true},
      {"no database entry", false, "VOICETEST_NOWHERE", kSLP_Cutscene, false},
      {"a cutscene, a death line", true, "VOICETEST_HELLO", kSLP_Death, false},
      {"a cutscene, a cutscene line", true, "VOICETEST_HELLO", kSLP_Cutscene, true},
  };
  // Each case gets a new speaker, so a line still active from an earlier case cannot refuse or be
  // replaced by this one.
  for (const Case& c : cases) {
    CoVoice* voice = VoiceOf(Speaker());
    // Set just before the line is said. The last cases leave it on, and TearDown switches it off.
    CutsceneRunning = c.cutscene;
    EXPECT_EQ(Say(voice, LineCode::Intern(c.code), c.priority), c.said) << c.what;
    EXPECT_EQ(voice->HasActiveVoiceLine(), c.said) << c.what;
  }
}

TEST_F(VoiceTest, AnEqualPriorityReplacesTheLineAndALowerOneIsRefused) {
  CoVoice* voice = VoiceOf(Speaker());
  LineRecorder told;
  ASSERT_TRUE(Say(voice, hello, kSLP_ScriptDefault));
  // The handle is copied because the active line is about to be replaced, and the old sound must
  // still be checked afterwards.
  const PoolHandle first = voice->GetActiveLine()->sound;
  ASSERT_TRUE(IsSoundPlaying(first));
  // The listener belongs to this one line, not to the voice. It hears of hello's end and is not
  // carried over to bye.
  voice->GetActiveLine()->AddCompletedListener(&told);

  EXPECT_FALSE(Say(voice, bye, kSLP_ScriptLow)) << "lower";
  EXPECT_EQ(voice->GetActiveLine()->line, hello) << "the line goes on";
  EXPECT_TRUE(told.lines.empty());

  EXPECT_TRUE(Say(voice, bye, kSLP_ScriptDefault)) << "equal";
  EXPECT_EQ(voice->GetActiveLine()->line, bye);
  EXPECT_FALSE(IsSoundPlaying(first)) << "its sound stopped";
  // Replacing a line counts as completing it: the listener hears once, with the old line and its
  // speaker.
  ASSERT_EQ(told.lines.size(), 1u);
  EXPECT_EQ(told.lines[0], hello);
  EXPECT_EQ(told.speakers[0], voice->GetOwner());
  // The replaced line also has to leave the global list of active lines, or the count would be 2.
  EXPECT_EQ(ActiveVoiceLines().Count(), 1u);
}

TEST_F(VoiceTest, ALineLastsItsCueLengthPlusATenthAndEndsOnlyOnceItsSoundIsGone) {
  struct Case {
    const char* what;
    f32 length;  // the wave's length (-1: none known)
    f32 ends;    // when the line ends
  };
  const Case cases[] = {
      {"a 1 s wave", 1.0f, 1.1f},
      {"a wave of unknown length: the event's own", -1.0f, 0.6f},
      {"120 s counts as 0, yet the sound plays out", 120.0f, 120.0f},
  };
  for (const Case& c : cases) {
    CoVoice* voice = VoiceOf(Speaker());
    // Each length has its own code, so the wave loaded for one case cannot give its length to
    // another.
    const LineCode line = Line(c.length == 1.0f ? "VOICETEST_A" : c.length < 0 ? "VOICETEST_B" : "VOICETEST_C",
                               c.length);
    ASSERT_TRUE(Say(voice, line, kSLP_ScriptDefault)) << c.what;
    // The planned duration and the real end differ only for the long wave. 120 is above 90, so its
    // duration is 0 + 0.1 = 0.1, though the line ends near 120 s. The others end as planned: 1 +
    // 0.1 = 1.1 and 0.5 + 0.1 = 0.6.
    const f32 limit = c.length > 90.0f ? 0.1f : c.ends;
    EXPECT_NEAR(voice->GetActiveLine()->duration, limit, 1e-5f) << c.what;
    f32 t = 0.0f;
    // The cap of 200 s lies beyond the longest case, so a line that never ends fails the time
    // check below instead of hanging the test.
    while (voice->HasActiveVoiceLine() && t < 200.0f) {
      Tick(voice);
      t += kStep;
    }
    // Two steps of slack, about 0.067 s, cover the rounding to whole steps and the step in which
    // the sound's end is noticed.
    EXPECT_NEAR(t, c.ends, 2 * kStep) << c.what;
    EXPECT_EQ(ActiveVoiceLines().Count(), 0u) << c.what;
  }
}

TEST_F(VoiceTest, A3DLineBeyondTheCutoffIsSilentYetLastsAndOneWithinPlaysAtTheHead) {
  // The event again, 3D with a cutoff (a later project's event replaces it).
  LoadTestSounds({{"VO/Lines", 0.5f, false, true, 10.0f, "Voice"}});
  struct Case {
    const char* what;
    vec3 at;
    bool silent;
  };
  // With a cutoff of 10, the first speaker is 5 away from the origin (3, 0, 4) and the second is
  // 30 away.
  const Case cases[] = {{"within", vec3(3, 0, 4), false}, {"beyond", vec3(30, 0, 0), true}};
  for (const Case& c : cases) {
    CoVoice* voice = VoiceOf(Speaker(c.at));
    // Starts as the opposite of the expected answer, so the check fails if SayLine leaves the flag
    // unwritten.
    bool silent = !c.silent;
    ASSERT_TRUE(Say(voice, hello, kSLP_ScriptDefault, false, &silent)) << c.what;
    EXPECT_EQ(silent, c.silent) << c.what;
    // A silent line has no sound instance at all, rather than one at zero volume, so its handle
    // resolves to null.
    SoundInstance* sound = SoundInstance::Resolve(voice->GetActiveLine()->sound);
    EXPECT_EQ(sound == nullptr, c.silent) << c.what;
    if (sound != nullptr) {
      EXPECT_NEAR(sound->position.y, 1.5f, 1e-5f) << "the head, 1.5 above";
      EXPECT_NEAR(sound->position.x, c.at.x, 1e-5f);
    }
    // The line lasts 1 + 0.1 = 1.1 s whether or not it is heard. It must be active after 1.0 s and
    // gone after 0.15 s more.
    Run(voice, 1.0f);
    EXPECT_TRUE(voice->HasActiveVoiceLine()) << c.what << ": the full length";
    Run(voice, 0.15f);
    EXPECT_FALSE(voice->HasActiveVoiceLine()) << c.what;
  }
  // Without session hooks there is no human player to hear the line, so even a speaker 1 unit from
  // the origin, well within the cutoff, is silent.
  SetSessionHooks(nullptr);
  CoVoice* alone = VoiceOf(Speaker(vec3(1, 0, 0)));
  bool silent = false;
  Say(alone, hello, kSLP_ScriptDefault, false, &silent);
  EXPECT_TRUE(silent) << "no human hears a 3D line";
}

TEST_F(VoiceTest, ALocalSpeakerOnlyLineOfSomeoneElsePlaysNothingAndIsNotSilent) {
  CoVoice* voice = VoiceOf(Speaker());
  // Starts true so that the false below has to come from the call. Silent is kept for lines nobody
  // can hear, which is not the case of a line meant for another player's machine.
  bool silent = true;
  ASSERT_TRUE(Say(voice, hello, kSLP_ScriptDefault, true, &silent));
  EXPECT_FALSE(silent);
  EXPECT_FALSE(IsSoundPlaying(voice->GetActiveLine()->sound));
  EXPECT_EQ(GetLiveSoundCount(), 0u);
  // Half a second outlasts the 0.2 s in which a line without a sound is started again, so a retry
  // that ignored the local-only flag would show up here.
  Run(voice, 0.5f);
  EXPECT_EQ(GetLiveSoundCount(), 0u) << "the retries do not make it heard";
}

TEST_F(VoiceTest, ALineWhoseSoundDidNotComeUpIsStartedAgainOnlyWithinItsFirstFifthOfASecond) {
  struct Case {
    const char* what;
    f32 freedAfter;  // when the sound system has a voice again
    bool heard;
  };
  const Case cases[] = {{"freed at once", 0.1f, true}, {"freed too late", 0.3f, false}};
  for (const Case& c : cases) {
    // Clears the waves the previous case left playing. The audio step lets the stop take effect
    // before the voices are counted and taken again.
    StopAllSounds();
    TestAudio::Step();
    std::vector<PoolHandle> voices;
    // All three wave voices are taken, so the line below starts its time without a sound.
    TakeWaveVoices(0, voices);
    ASSERT_EQ(GetPlayingWaveCount(), 3);
    const PoolHandle taken = voices.back();
    CoVoice* voice = VoiceOf(Speaker());
    bool silent = true;
    ASSERT_TRUE(Say(voice, hello, kSLP_ScriptDefault, false, &silent)) << c.what;
    EXPECT_FALSE(silent) << c.what << ": started, though without a sound";
    EXPECT_FALSE(voice->GetActiveLine()->playing);
    // Freed after 0.1 s, the voice is available in the fourth step, at about 0.13 s and within the
    // 0.2 s window. Freed after 0.3 s, it comes when the window has closed, and the line stays
    // mute.
    Run(voice, c.freedAfter);
    SoundInstance::Stop(SoundInstance::Resolve(taken), true);
    Tick(voice);
    EXPECT_EQ(voice->GetActiveLine()->playing, c.heard) << c.what;
    EXPECT_EQ(IsSoundPlaying(voice->GetActiveLine()->sound), c.heard) << c.what;
    // Ends the line so that this speaker cannot compete for a wave voice in the next case.
    voice->StopTalking(true);
  }
}

TEST_F(VoiceTest, AnImportantLineWithoutASoundSilencesTheOldestLesserLine) {
  std::vector<PoolHandle> voices;
  // One of the three wave voices is taken here and the next two lines take the others, so the
  // important line finds none free.
  TakeWaveVoices(2, voices);
  CoVoice* low = VoiceOf(Speaker());
  CoVoice* damage = VoiceOf(Speaker());
  // The order matters: low speaks before damage, which makes it the older line and the one to lose
  // its sound.
  ASSERT_TRUE(Say(low, hello, kSLP_ScriptLow));
  ASSERT_TRUE(Say(damage, hello, kSLP_DamageLow));
  CoVoice* high = VoiceOf(Speaker());
  ASSERT_TRUE(Say(high, bye, kSLP_ScriptHigh));
  EXPECT_FALSE(IsSoundPlaying(low->GetActiveLine()->sound)) << "the oldest lesser line went quiet";
  EXPECT_TRUE(IsSoundPlaying(damage->GetActiveLine()->sound));
  EXPECT_TRUE(low->HasActiveVoiceLine()) << "but runs its time";
  // The freed voice is not handed over within SayLine. The important line picks it up in its next
  // update, through the same retry that serves any line without a sound.
  Tick(high);
  EXPECT_TRUE(high->GetActiveLine()->playing) << "and the important line takes the freed voice";
}

TEST_F(VoiceTest, HasActiveVoiceLineReadsTrueExactlyWhileALineIsActive) {
  CoVoice* voice = VoiceOf(Speaker());
  // Looks the attribute up by its name, as data would, so renaming it or dropping it from the
  // table fails here even while the method still works.
  const Attribute* attribute = FindAttribute(VN("HasActiveVoiceLine"), *CoVoice::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  EXPECT_FALSE(voice->HasActiveVoiceLine());
  Say(voice, hello, kSLP_ScriptDefault);
  EXPECT_TRUE(voice->HasActiveVoiceLine());
  voice->StopTalking(true);
  EXPECT_FALSE(voice->HasActiveVoiceLine());
  EXPECT_EQ(ActiveVoiceLines().Count(), 0u);
}

TEST_F(VoiceTest, TheSiblingIsTheOtherPlayerCharacter) {
  struct Case {
    const char* name;
    bool vessa;
    const char* shown;
  };
  // The flag says whether the player is Vessa. The name Sibling shows the other character, so true
  // gives Corrum and false gives Vessa. The name Vessa shows the player's own character, so false
  // gives Corrum. Other names pass through unchanged.
  const Case cases[] = {{"Sibling", true, "Corrum"},  {"Sibling", false, "Vessa"},
                        {"Vessa", true, "Vessa"},     {"Vessa", false, "Corrum"},
                        {"Penhallow", false, "Penhallow"}, {"", true, ""}};
  for (const Case& c : cases)
    EXPECT_STREQ(CoVoice::SpeakerDisplayName(c.name, c.vessa), c.shown) << c.name << " " << c.vessa;
}

TEST_F(VoiceTest, BubblesShowWhileAmbientBubblesAreOnWithTheButtonOrForCutsceneLines) {
  struct Case {
    bool ambient, button;
    s32 priority;
    bool shown;
  };
  // With ambient bubbles off and no button, priority decides alone: a death line stays hidden and
  // a cutscene line is shown.
  const Case cases[] = {{true, false, kSLP_ScriptDefault, true},  {false, false, kSLP_ScriptDefault, false},
                        {false, true, kSLP_ScriptDefault, true},  {false, false, kSLP_Death, false},
                        {false, false, kSLP_Cutscene, true}};
  for (const Case& c : cases) {
    AmbientTalkBubblesEnabled = c.ambient;
    EXPECT_EQ(CoVoice::TalkBubbleAllowed(c.button, c.priority), c.shown)
        << c.ambient << " " << c.button << " " << c.priority;
  }
  // TearDown does not restore this global, so the test does it before other code can see the last
  // case's value.
  AmbientTalkBubblesEnabled = true;
}

// ---- Sets ------------------------------------------------------------------------------------

namespace {

// The sets live in the fixture and the voices' libraries are given plain pointers to them.
// TearDown deletes the voices before the fixture's members are destroyed, so no library outlasts
// its sets.
class VoiceSetTest : public VoiceTest {
protected:
  // A set of lines said by the voice itself, added to the voice's library.
  DialogSetState* AddSet(CoVoice* voice, const char* name, s32 priority, u16 flags,
                         std::initializer_list<LineCode> lines, f32 postPause = 0.0f) {
    // Each set is allocated on its own, so its address stays valid for the library when the vector
    // grows.
    sets.emplace_back(new DialogSet);
    DialogSet* set = sets.back().get();
    set->LinePriority = s16(priority);
    set->Flags = flags;
    // Both ends of the range are equal, so the pause drawn from it is a known length and not a
    // random one.
    set->PostLinePauseRange = Range<f32>{postPause, postPause};
    for (LineCode code : lines) {
      DialogLine line;
      line.Line = code;
      set->Lines.PushBack(line);
    }
    return voice->GetLibrary().AddSetState(RsRef<DialogSets>::kNull, set, VN(name));
  }
  std::vector<std::unique_ptr<DialogSet>> sets;
};

}  // namespace

TEST_F(VoiceSetTest, AHigherSetInterruptsALowerOneAndItsListenersAreToldNotTheReverse) {
  CoVoice* voice = VoiceOf(Speaker());
  DialogSetState* low = AddSet(voice, "Low", kSLP_ScriptDefault, kDSF_FinishLine, {hello});
  DialogSetState* high = AddSet(voice, "High", kSLP_ScriptHigh, kDSF_FinishLine, {bye});
  SetRecorder told;
  voice->AddSetCompletedListener(VN("Low"), &told);
  ASSERT_TRUE(voice->TryPlaySet(low, VN("Low"), false));
  // Starting a set and saying its line are checked one step apart, so the step runs before the
  // line is looked for.
  Tick(voice);
  EXPECT_TRUE(voice->HasActiveVoiceLine());
  // The low set carries the flag to finish its line, yet a strictly higher priority still cuts it
  // off. The flag protects only against equals.
  EXPECT_TRUE(voice->TryPlaySet(high, VN("High"), false));
  Tick(voice);
  EXPECT_EQ(voice->GetPlayingSet(), VN("High"));
  // Being interrupted counts as completion for a set's listeners, in contrast to StopTalking,
  // which tells them nothing.
  ASSERT_EQ(told.sets.size(), 1u);
  EXPECT_EQ(told.sets[0], "Low");
  EXPECT_FALSE(voice->TryPlaySet(low, VN("Low"), false)) << "a lower set does not interrupt";
  EXPECT_FALSE(voice->TryPlaySet(high, VN("High"), false)) << "nor does the playing set itself";
}

TEST_F(VoiceSetTest, EqualPrioritiesInterruptUnlessTheLineMustFinishOrItIsAReaction) {
  struct Case {
    const char* what;
    u16 playingFlags;
    bool reaction;
    bool interrupts;
  };
  // The priorities are equal in each case. Only the plain case interrupts; either the playing
  // set's flag or the newcomer being a reaction is enough to refuse.
  const Case cases[] = {
      {"a plain set", 0, false, true},
      {"the playing set finishes its line", kDSF_FinishLine, false, false},
      {"a reaction", 0, true, false},
  };
  for (const Case& c : cases) {
    CoVoice* voice = VoiceOf(Speaker());
    DialogSetState* first = AddSet(voice, "First", kSLP_ScriptDefault, c.playingFlags, {hello});
    DialogSetState* second = AddSet(voice, "Second", kSLP_ScriptDefault, 0, {bye});
    ASSERT_TRUE(voice->TryPlaySet(first, VN("First"), false)) << c.what;
    // The first set must really be speaking before the second is tried, or the flag about
    // finishing a line would have nothing to protect.
    Tick(voice);
    ASSERT_TRUE(voice->HasActiveVoiceLine()) << c.what;
    EXPECT_EQ(voice->TryPlaySet(second, VN("Second"), c.reaction), c.interrupts) << c.what;
  }
}

TEST_F(VoiceSetTest, ASetDoesNotStartAgainWithinItsPostLinePause) {
  CoVoice* voice = VoiceOf(Speaker());
  DialogSetState* state = AddSet(voice, "Greeting", kSLP_ScriptDefault, kDSF_FinishLine, {hello}, 30.0f);
  ASSERT_TRUE(voice->TryPlaySet(state, VN("Greeting"), false));
  Tick(voice);
  // The set is cut off early, and the pause still applies: stopping does not give back the 30 s.
  voice->StopTalking(true);
  Tick(voice);
  EXPECT_FALSE(voice->IsPlayingSequence());
  EXPECT_GE(state->NextTime, 30.0f - 1e-3f);
  EXPECT_FALSE(voice->TryPlaySet(state, VN("Greeting"), false));
  // Clearing the time by hand and succeeding shows that the pause alone caused the refusal above.
  state->NextTime = 0.0f;
  EXPECT_TRUE(voice->TryPlaySet(state, VN("Greeting"), false));
}

TEST_F(VoiceSetTest, StopTalkingEndsASetWithoutTellingItsListeners) {
  CoVoice* voice = VoiceOf(Speaker());
  DialogSetState* state = AddSet(voice, "Greeting", kSLP_ScriptDefault, kDSF_FinishLine, {hello});
  SetRecorder told;
  voice->AddSetCompletedListener(VN("Greeting"), &told);
  ASSERT_TRUE(voice->TryPlaySet(state, VN("Greeting"), false));
  Tick(voice);
  voice->StopTalking(true);
  EXPECT_FALSE(voice->IsPlayingSequence());
  EXPECT_TRUE(voice->GetCurrentSet().IsEmpty());
  // Two seconds outlast the 1.1 s line, so a completion that was merely delayed would also be
  // caught.
  Run(voice, 2.0f);
  EXPECT_TRUE(told.sets.empty());
  // The set has ended, but its listener is still registered under the set's name. It has to be
  // taken off explicitly, since the recorder is a local of this test.
  voice->RemoveSetCompletedListener(VN("Greeting"), &told);
  EXPECT_EQ(state->GetListenerCount(), 0u);
}

TEST_F(VoiceSetTest, ASetEndsWhenItsLineIsDoneAndChatterComesBackOneSecondLater) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "chatter stopped" : "chatter running");
    CoVoice* voice = VoiceOf(Speaker());
    AddSet(voice, "Chatter", kSLP_ScriptLow, kDSF_FinishLine, {bye});
    DialogSetState* greeting = AddSet(voice, "Greeting", kSLP_ScriptDefault, kDSF_FinishLine, {hello});
    // The chatter set is chosen by name and only starts with StartChatter, so the set has to be in
    // the library before then.
    voice->SetChatterSet(VN("Chatter"));
    voice->StartChatter();
    Tick(voice);
    EXPECT_EQ(voice->GetPlayingSet(), VN("Chatter"));
    // Stopped while the chatter line is being said. The greeting then interrupts it by its higher
    // priority, and nothing should come back afterwards.
    if (stopped) voice->StopChatter();
    SetRecorder told;
    voice->AddSetCompletedListener(VN("Greeting"), &told);
    ASSERT_TRUE(voice->TryPlaySet(greeting, VN("Greeting"), false));
    // The line (1.1 s) and the action's own wait run, then the set ends.
    f32 t = 0.0f;
    // The listener's call marks the end of the set. The 10 s cap turns a set that never ends into
    // a failed assertion.
    while (told.sets.empty() && t < 10.0f) {
      Tick(voice);
      t += kStep;
    }
    ASSERT_EQ(told.sets.size(), 1u);
    if (stopped) {
      Run(voice, 0.1f);
      EXPECT_FALSE(voice->IsPlayingSequence());
      continue;
    }
    // Chatter is already the current set during its pause, although no line is spoken until the
    // second is over.
    EXPECT_EQ(voice->GetCurrentSet(), VN("Chatter"));
    // The step in which the set ended counts the pause's first step: 30
    // steps of 1/30 s in all.
    for (int i = 1; i < 30; ++i) {
      // The check comes before the tick, so it covers the state after 0 to 28 ticks. The 29th tick
      // completes the pause, and the assertion after the loop expects the line.
      EXPECT_FALSE(voice->HasActiveVoiceLine()) << "not before a second, step " << i;
      Tick(voice);
    }
    ASSERT_TRUE(voice->HasActiveVoiceLine()) << "chatter again";
    EXPECT_EQ(voice->GetActiveLine()->line, bye);
  }
}

TEST_F(VoiceSetTest, ALineOfAnOwnerWithNoVoiceInTheWorldIsSkipped) {
  CoVoice* voice = VoiceOf(Speaker());
  DialogSetState* state = AddSet(voice, "Duet", kSLP_ScriptDefault, kDSF_FinishLine | kDSF_ReadSequentially |
                                                                        kDSF_SayAllLinesInSet,
                                 {hello, bye});
  // The owner is changed after the set was added, through the line the state points to. Speakers
  // here have the prototype Thing, so no voice in the world matches this owner.
  const_cast<DialogLine*>(state->GetLines()[0].Line)->OwnerProtoName = VN("NPC_Nobody");
  ASSERT_TRUE(voice->TryPlaySet(state, VN("Duet"), false));
  // The set counts as started although its first line could not be said, so a missing speaker does
  // not refuse the whole set.
  EXPECT_FALSE(voice->HasActiveVoiceLine()) << "the first line has nobody to say it";
  Tick(voice);
  ASSERT_TRUE(voice->HasActiveVoiceLine()) << "the second follows at once: the set has no pauses";
  EXPECT_EQ(voice->GetActiveLine()->line, bye);
}

TEST_F(VoiceSetTest, ADialogTypeIsRefusedWhenDisabledPausedOrUnmapped) {
  struct Case {
    const char* what;
    bool disabled, paused, mapped;
    bool plays;
  };
  const Case cases[] = {{"mapped", false, false, true, true},
                        {"disabled", true, false, true, false},
                        {"paused", false, true, true, false},
                        {"unmapped", false, false, false, false}};
  for (const Case& c : cases) {
    CoVoice* voice = VoiceOf(Speaker());
    AddSet(voice, "Cheer", kSLP_ScriptDefault, kDSF_FinishLine, {hello});
    // A dialog type plays only through this mapping. Adding a set called Cheer is not enough, as
    // the unmapped case shows.
    if (c.mapped) voice->GetLibrary().MapDialogType(VN("Cheer"), VN("DT_Cheer"));
    if (c.disabled) voice->DisabledDialogTypes.PushBack(VN("DT_Cheer"));
    NonScriptedDialogPaused = c.paused;
    EXPECT_EQ(voice->SayDialogType(VN("DT_Cheer")), c.plays) << c.what;
    // The switch is global, so it is cleared before the next case adds its speaker.
    NonScriptedDialogPaused = false;
  }
}

TEST_F(VoiceSetTest, ANewGameClearsTheCoolDownsOfLiveVoices) {
  CoVoice* voice = VoiceOf(Speaker());
  DialogSetState* state = AddSet(voice, "Greeting", kSLP_ScriptDefault, 0, {hello});
  // Stands in for a pause still running: the set may not start before 40 s of game time.
  state->NextTime = 40.0f;
  // The call is static and takes no voice, so it has to find the live voices itself and clear the
  // times in their libraries.
  CoVoice::ResetVoiceReactionTimes();
  EXPECT_EQ(state->NextTime, 0.0f);
}

TEST_F(VoiceSetTest, ReactionsAskTheRunningWaveCacheEarlyForTheirImportantLines) {
  CoVoice* voice = VoiceOf(Speaker());
  DialogReactionSets reactions;
  reactions.PreloadToLRUCache.PushBack(hello);
  // This code has no database entry, so it must be passed over without stopping the preload of the
  // valid one.
  reactions.PreloadToLRUCache.PushBack(LineCode::Intern("VOICETEST_NOWHERE"));
  voice->GetLibrary().AddReactions(RsRef<DialogReactionSets>::kNull, reactions);
  ASSERT_EQ(GetCachedWaveCount(), 1u) << "only the line the database knows";
  EXPECT_NE(FindCachedWave(hello.Index), nullptr);
  // The request also marks the line's database entry, so the change outlives this voice and
  // reaches anyone who reads the entry.
  EXPECT_TRUE(LineDatabase::Get()->FindLine(hello)->LoadIntoMemory);
}
