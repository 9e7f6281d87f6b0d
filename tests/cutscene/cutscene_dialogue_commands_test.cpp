// The dialogue commands against a voice that records what it is asked:
// saying a line at the cutscene priority, silencing with the null line,
// cutting the line at the next shot or at the end, the dialogue-set lines,
// stopping every voice of one world, and the voice wave preload against
// the running wave cache.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cutscene/cutscene.h"
#include "cutscene/cutscene_dialogue_commands.h"
#include "cutscene/cutscene_helpers.h"
#include "cutscene/cutscene_manager.h"
#include "game/mission/voice/co_voice.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/audio/test_audio.h"
#include "tests/resource/files/resource_folder_test.h"
#include "ui/localisation/line_database.h"

namespace dialogue_command_test {

// One log shared by the recording voices of all actors, so calls to different speakers appear in
// the order they were made. It outlives a single test, which is why SetUp clears it.
std::vector<std::string>& VoiceCalls() {
  static std::vector<std::string> calls;
  return calls;
}

// A voice that writes every request as "<speaker> <call> ..." and takes
// or refuses lines as told.
class RecordingVoice : public CoVoiceBase {
public:
  static constexpr const char* kTypeName = "TestRecordingVoice";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RecordingVoice>(&CoVoiceBase::GetStaticType, &ClassFactory<RecordingVoice>,
                                            &RecordingVoice::GetAttributes, kMEMTAG_Gameplay);
  }
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<RecordingVoice, CoVoiceBase>(nullptr); }
  // Runs after the base constructor, so the record left in Type is this class's own.
  RecordingVoice() { Type = GetStaticType(); }

  // Puts the whole request on one line, so a test compares a single string. An empty joint is
  // written as "-", and each offset is cut to four characters: 0.25 prints as 0.250000 and becomes
  // 0.25, -0.5 becomes -0.5. The last two parts appear only when set, so an expected text without
  // them also checks that they were off. The silent pointer is noted but never written through.
  bool SayLine(LineCode line, s32 priority, SayLinePlacementHint hint, const Name& joint, const vec2& offset,
               bool localSpeakerOnly, bool* silent) override {
    Note("SayLine " + std::to_string(line.Index) + " priority " + std::to_string(priority) + " hint " +
         std::to_string(s32(hint)) + " joint " + (joint.IsEmpty() ? "-" : joint.Text()) + " offset " +
         std::to_string(offset.x).substr(0, 4) + "," + std::to_string(offset.y).substr(0, 4) +
         (localSpeakerOnly ? " local" : "") + (silent != nullptr ? " silent?" : ""));
    return accepts;
  }
  void StopTalking(bool stopSound) override { Note(stopSound ? "StopTalking now" : "StopTalking"); }
  bool SayDialogType(const Name&) override { return false; }
  bool PlayDialogSet(const RsRef<DialogSets>& resource, const Name& setName) override {
    Note("PlayDialogSet " + std::string(setName.Text()) + (resource.IsValid() ? " resource" : " no resource") +
         " line " + std::to_string(++setLines));
    return true;
  }

  bool accepts = true;
  s32 setLines = 0;

private:
  // Falls back to "?" when the voice has no owner or the owner's name has no text, so a stray call
  // still shows up in the log.
  void Note(const std::string& call) {
    const char* name = GetOwner() != nullptr ? GetOwner()->GetName().Text() : nullptr;
    VoiceCalls().push_back(std::string(name != nullptr ? name : "?") + " " + call);
  }
};

class DialogueCommands : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  // The worker count is set before the simulation is initialised and its worlds are added, and the
  // simulation is made global before the cutscene manager is created. The play is made current
  // last, so that a command begun by hand has a cutscene in which to look up its actors.
  void SetUp() override {
    ResourceFolderTest::SetUp();
    RecordingVoice::GetStaticType();
    VoiceCalls().clear();
    SimWorld::SetGameWorldWorkerCount(0);
    simulation.Init();
    simulation.AddWorld(new SimWorld(WORLD_Game));
    simulation.AddWorld(new SimWorld(WORLD_FX));
    SimulationManager::SetGlobal(&simulation);
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    play = std::make_unique<Cutscene>();
    CutsceneHelpers::Get()->SetCurrentCutscene(play.get());
  }
  void TearDown() override {
    // Cleared before the play is freed, so the helpers are not left pointing at a deleted
    // cutscene.
    CutsceneHelpers::Get()->SetCurrentCutscene(nullptr);
    play.reset();
    CutsceneManager::Destroy();
    SimulationManager::SetGlobal(nullptr);
    simulation.Shutdown();
    FlushDestroyedComponents();
    // The count is a static setting that outlasts the fixture, so it is put back for the tests
    // that follow.
    SimWorld::SetGameWorldWorkerCount(2);
    ResourceFolderTest::TearDown();
  }

  // An entity of the world (the game world unless told) bound to the play,
  // with a voice unless told.
  Entity* AddActor(const char* name, bool voice = true, WorldType worldType = WORLD_Game) {
    Entity* entity =
        Entity::Create(Name::Intern("VoiceProto", kNAME_Copy), simulation.GetWorld(worldType), GetKnownDomain(kKD_Player));
    entity->SetName(Name::Intern(name, kNAME_Copy));
    if (voice) entity->AddComponentOfType(RecordingVoice::GetStaticType());
    // Binds the entity under the name it already carries, which is the name a command gives in
    // ActorToSpeak.
    play->AddNamedEntity(entity, Name::Intern(name, kNAME_Copy));
    return entity;
  }
  RecordingVoice* VoiceOf(Entity* entity) { return entity->GetComponent<RecordingVoice>(); }
  // Wraps the given commands in a minimal cutscene text and lets the manager build it. The
  // commands go into a list, so they have to be separated by commas. A failure is reported with
  // the full text and still returns null, so callers check the result.
  CutsceneRef* Play(const std::string& commands) {
    const std::string text = "Cutscene{Name=Lines;Timeline=CutsceneTimeline{Commands=[" + commands + "];};}";
    CutsceneRef* ref = manager->CreateCutsceneFromText(text.c_str());
    EXPECT_NE(ref, nullptr) << text;
    return ref;
  }
  // Starts a command without a timeline. The flags are set before Start because what Start does
  // depends on skipping: a skipped line asks nothing of the voice.
  template <class C>
  static void Begin(C& command, bool skipping = false) {
    command.started = true;
    command.skipping = skipping;
    command.Start();
  }

  SimulationManager simulation;
  CutsceneManager* manager = nullptr;
  std::unique_ptr<Cutscene> play;
};

}  // namespace dialogue_command_test

using namespace dialogue_command_test;

TEST_F(DialogueCommands, ALineIsSaidAtTheCutscenePriorityAndItsSpeakerRecordedWhateverTheVoiceAnswers) {
  AddActor("Vessa");
  AddActor("Mute", false);
  Entity* refusing = AddActor("Busy");
  // This voice turns the line down, yet its case below still expects a speaker, so the answer from
  // SayLine must not decide whether one is recorded.
  VoiceOf(refusing)->accepts = false;
  struct Case {
    const char* actor;
    bool skipping;
    s32 line;
    const char* call;  // null: nothing asked
    bool speaker;
  };
  // Line -1 is the null line: it silences the actor and records no speaker. The last three ask
  // nothing at all, because of skipping, an actor without a voice, and a name that is not bound.
  const Case cases[] = {
      {"Vessa", false, 12, "Vessa SayLine 12 priority 7 hint 1 joint Head offset 0.25,-0.5", true},
      {"Busy", false, 12, "Busy SayLine 12 priority 7 hint 1 joint Head offset 0.25,-0.5", true},
      {"Vessa", false, -1, "Vessa StopTalking now", false},
      {"Vessa", true, 12, nullptr, false},
      {"Mute", false, 12, nullptr, false},
      {"Nobody", false, 12, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.actor << " line " << c.line << (c.skipping ? " skipping" : ""));
    VoiceCalls().clear();
    CcPlayLineCode command;
    command.ActorToSpeak = Name::Intern(c.actor);
    command.LineCode = LineCode(c.line);
    command.PlacementHint = kSLPH_LEFT;
    command.AttachJoint = Name::Intern("Head");
    command.ScreenOffset = vec2(0.25f, -0.5f);
    Begin(command, c.skipping);
    if (c.call == nullptr) {
      EXPECT_TRUE(VoiceCalls().empty());
    } else {
      EXPECT_EQ(VoiceCalls(), std::vector<std::string>{c.call});
    }
    EXPECT_EQ(command.GetSpeaker().Get() != nullptr, c.speaker);
    // The shot ends: only a recorded speaker is stopped, once.
    VoiceCalls().clear();
    // Called twice to show that the first call forgets the speaker. If it did not, the second
    // would stop the voice again and the count would be 2.
    command.LeaveShot();
    command.LeaveShot();
    EXPECT_EQ(VoiceCalls().size(), c.speaker ? 1u : 0u);
    EXPECT_EQ(command.GetSpeaker().Get(), nullptr);
  }
}

TEST_F(DialogueCommands, ALineIsCutAtTheNextShotOrElseWhenTheCutsceneEnds) {
  for (const bool laterShot : {true, false}) {
    SCOPED_TRACE(laterShot ? "a later shot" : "one shot");
    VoiceCalls().clear();
    std::string commands = "CcStartShot{StartTime=0;},CcPlayLineCode{StartTime=0;LineCode=CutsceneTestLine;ActorToSpeak=Vessa;},";
    if (laterShot) commands += "CcStartShot{StartTime=0.5;},";
    commands += "CcEndCutscene{StartTime=1;},CcNullCommand{StartTime=1;}";
    CutsceneRef* ref = Play(commands);
    ASSERT_NE(ref, nullptr);
    Entity* vessa = Entity::Create(Name::Intern("VoiceProto", kNAME_Copy), simulation.GetWorld(WORLD_Game),
                                   GetKnownDomain(kKD_Player));
    vessa->SetName(Name::Intern("Vessa"));
    vessa->AddComponentOfType(RecordingVoice::GetStaticType());
    // Bound before the cutscene starts, because the line is due at time 0 and needs its speaker by
    // then.
    ref->AddNamedEntity(vessa, Name::Intern("Vessa"));
    manager->StartCutscene(ref);
    u32 tick = 0;
    u32 stoppedAt = 0;
    // The play lasts one second, or 30 ticks; the limit of 90 merely keeps a play that never ends
    // from hanging the test.
    for (; tick < 90 && manager->GetState(ref) >= 0; ++tick) {
      manager->Tick(1.0f / 30.0f);
      // The log keeps growing, so the same stop is found again on later ticks; the zero check
      // keeps the first one. Ticks are counted from 1, which leaves 0 to mean that nothing has
      // stopped yet.
      for (const std::string& call : VoiceCalls())
        if (call.find("StopTalking") != std::string::npos && stoppedAt == 0) stoppedAt = tick + 1;
    }
    // Exactly one request and one stop. A line cut by the later shot must not be stopped a second
    // time when the cutscene ends.
    ASSERT_EQ(VoiceCalls().size(), 2u);
    const std::string said = "Vessa SayLine " + std::to_string(LineCode::Intern("CutsceneTestLine").Index) + " priority 7";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the hint, joint and offset after the priority are left open.
    EXPECT_EQ(VoiceCalls()[0].rfind(said, 0), 0u) << VoiceCalls()[0];
    EXPECT_EQ(VoiceCalls()[1], "Vessa StopTalking now");
    // The second shot begins at tick 16 (0.5 s); the play ends at tick 31.
    if (laterShot) {
      // 0.5 s at 30 ticks a second is 15 ticks, and the first tick stands at time 0, hence 16. By
      // the same count the end at 1 s falls on 31.
      EXPECT_EQ(stoppedAt, 16u);
    } else {
      EXPECT_GE(stoppedAt, 31u);
    }
    vessa->QueueDelete();
  }
}

TEST_F(DialogueCommands, DialogueSetLinesFollowOneAnotherAndAreNeverCut) {
  Entity* vessa = AddActor("Vessa");
  AddActor("Mute", false);
  CcPlayLineFromDialogSet first;
  first.ActorToSpeak = Name::Intern("Vessa");
  first.DialogSetName = Name::Intern("DS_Greeting");
  Begin(first);
  CcPlayLineFromDialogSet second(first);
  Begin(second);
  CcPlayLineFromDialogSet skipped(first);
  Begin(skipped, true);
  EXPECT_EQ(VoiceCalls(), (std::vector<std::string>{"Vessa PlayDialogSet DS_Greeting no resource line 1",
                                                    "Vessa PlayDialogSet DS_Greeting no resource line 2"}));
  EXPECT_EQ(first.GetSpeaker().Get(), vessa);
  // The command it was copied from had a speaker, so this also shows that a speaker does not
  // survive the copy and a skipped start.
  EXPECT_EQ(skipped.GetSpeaker().Get(), nullptr);
  first.LeaveShot();
  EXPECT_EQ(VoiceCalls().size(), 2u) << "a set's line plays past shot changes";
  EXPECT_EQ(first.GetSpeaker().Get(), vessa);

  // No voice: the speaker is kept, nothing is said.
  CcPlayLineFromDialogSet mute(first);
  mute.ActorToSpeak = Name::Intern("Mute");
  Begin(mute);
  EXPECT_NE(mute.GetSpeaker().Get(), nullptr);
  EXPECT_EQ(VoiceCalls().size(), 2u);
}

TEST_F(DialogueCommands, StopAllVoicesSilencesThePlaysWorldOnlyAndAlsoWhileSkipping) {
  AddActor("Vessa");
  AddActor("Corrum");
  AddActor("Mute", false);
  AddActor("Echo", true, WORLD_FX);
  // Unlike a spoken line, this command does its work while skipping too, so both passes expect the
  // same result.
  for (const bool skipping : {false, true}) {
    VoiceCalls().clear();
    CcStopAllVoices command;
    Begin(command, skipping);
    // Vessa and Corrum. Mute has no voice to stop, and Echo lives in the other world.
    EXPECT_EQ(command.stoppedCount, 2u);
    // Looks for Echo instead of comparing the whole list, which leaves the order of the two stops
    // open.
    for (const std::string& call : VoiceCalls()) EXPECT_EQ(call.find("Echo"), std::string::npos) << call;
    EXPECT_EQ(VoiceCalls().size(), 2u);
  }
  // The play of the other world silences only that one.
  play->worldIndex = WORLD_FX;
  VoiceCalls().clear();
  CcStopAllVoices other;
  Begin(other);
  EXPECT_EQ(VoiceCalls(), std::vector<std::string>{"Echo StopTalking now"});
}

TEST_F(DialogueCommands, ALinesWaveIsAskedForWithinFiveSecondsOrAtOnceWhenBlocking) {
  TestAudio audio({{"VO/Lines", 1.0f, false, false, -1.0f, "Voice"}});
  const LineCode line(40);
  ASSERT_TRUE(LoadHandMadeVoiceWave(line, 2.0f));
  LineCodeData record;
  record.SetText("The lantern is lit.");
  SoundCue cue;
  cue.Name = Name::Intern("VO/Lines");
  record.SetSoundCue(cue);
  LineDatabase* database = LineDatabase::Get();
  ASSERT_NE(database->Set(line, record), nullptr);

  struct Case {
    s32 line;
    f32 timeUntilStart;
    bool blocking;
    bool ready;
    bool cached;
  };
  // Ready means that the play need not wait. A line without an entry is therefore ready at once,
  // as there is no wave to wait for. At 5.0 s the answer is still no and at 4.0 s it is yes, so
  // the limit itself counts as too early.
  const Case cases[] = {
      {-1, 0.0f, true, true, false},     // the null line has no entry
      {4000, 0.0f, true, true, false},   // beyond the database
      {40, 6.0f, false, false, false},   // too early: the cache is not touched
      {40, 5.0f, false, false, false},
      {40, 6.0f, true, true, true},      // a blocking preload asks at once
      {40, 4.0f, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " at " << c.timeUntilStart << (c.blocking ? " blocking" : ""));
    // Without this, the wave cached by the blocking case would still be there for the case after
    // it, and its cached check would prove nothing.
    EmptyWaveCache();
    CcPlayLineCode command;
    command.LineCode = LineCode(c.line);
    EXPECT_EQ(command.Preload(c.timeUntilStart, c.blocking), c.ready);
    EXPECT_EQ(FindCachedWave(40) != nullptr, c.cached);
  }
  database->Clear();
}
