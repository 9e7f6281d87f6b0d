// The cutscene manager over "Cutscene" resources stored as loose files of a
// scratch read root: plays, loops, chains, stops, skips, listeners, the
// play copy and cutscene space.
#include "cutscene/cutscene_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "cutscene/cutscene.h"
#include "cutscene/cutscene_timeline.h"
#include "object/entity/message.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/resource/files/resource_folder_test.h"

namespace {

// Logs that it was told, and whether m_cutscene was still set at that moment. The tests expect it
// to be set during the call and null afterwards.
class Listener : public CutsceneManager::CutsceneListener {
public:
  // The log is held by reference and must outlive the listener.
  Listener(std::vector<std::string>& log, const char* label) : m_log(log), m_label(label) {}
  void OnCutsceneDone() override {
    m_log.push_back(m_label + (m_cutscene != nullptr ? " told" : " told without cutscene"));
  }

private:
  std::vector<std::string>& m_log;
  std::string m_label;
};

class Cutscenes : public ResourceFolderTest {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    ASSERT_NE(manager, nullptr);
  }
  // The manager goes before the resource folder, as its plays were made from resources there.
  // Listeners local to a test body are dead by now, so a test must not leave one registered.
  void TearDown() override {
    CutsceneManager::Destroy();
    ResourceFolderTest::TearDown();
  }
  // "<name>.Ctsn" holding "Cutscene{body}" as its manager stores it.
  RsRef<Cutscene> Resource(const std::string& name, const std::string& body) {
    const std::string text = "1 Cutscene{" + body + "}";
    const u32 count = u32(text.size());
    // The text's length comes first as four raw bytes. With an empty body the text is "1
    // Cutscene{}", so the count is 12 and the file has 16 bytes.
    PutFile(name + ".Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    EXPECT_NE(CreateIndieFile((name + ".Ctsn").c_str(), RsTypeOf<Cutscene>::Descriptor()), nullptr) << name;
    // The lookup goes by the file's name and not by the Name attribute: tests pass an empty body
    // and still get a valid resource.
    return Cutscene::FindByName(name.c_str());
  }
  // Creates and starts in one step. EXPECT_NE does not stop on a null reference, and StartCutscene
  // accepts one.
  CutsceneRef* Play(const std::string& name, const std::string& body) {
    CutsceneRef* ref = manager->CreateCutscene(Resource(name, body));
    EXPECT_NE(ref, nullptr) << name;
    manager->StartCutscene(ref);
    return ref;
  }

  // A timeline whose last command starts after `seconds`.
  static std::string Lasting(const char* seconds) {
    // The duration is the start time of the last command, so "0.5" gives half a second. The text
    // ends with its own semicolon, so it can follow other attributes or stand directly before the
    // closing brace.
    return std::string("Timeline=CutsceneTimeline{Commands=[CcStartShot{StartTime=0;GroupID=0;},CcStartShot{StartTime=") +
           seconds + ";GroupID=0;}];};";
  }

  CutsceneManager* manager = nullptr;
  // Shared by the listeners of a test. As a member of the fixture it outlives everything declared
  // in the test body.
  std::vector<std::string> log;
};

}  // namespace


TEST_F(Cutscenes, ALoopCountOfTwoPlaysThreeTimesInCutsceneModeAndTellsItsListenersOnce) {
  CutsceneRef* ref =
      manager->CreateCutscene(Resource("Intro", "Name=Intro;LoopCount=2;CutsceneMode=true;" + Lasting("0.5")));
  // The loop count is the number of repeats after the first play: 2 left at the start makes 3
  // plays.
  ASSERT_NE(ref, nullptr);
  EXPECT_TRUE(manager->IsCreated(ref));
  EXPECT_EQ(ref->GetLoopsLeft(), 2);
  Listener listener(log, "mission");
  listener.m_cutscene = ref;
  manager->AddListener(&listener);
  manager->StartCutscene(ref);
  EXPECT_TRUE(manager->IsPlaying(ref));
  EXPECT_TRUE(CutsceneManager::IsCutscenePlaying());
  int ticks = 0;
  while (manager->GetState(ref) >= 0 && ticks < 200) {
    manager->Tick(0.1f);
    ++ticks;
    // Checked after every tick but the one that ends the cutscene, so a flag that dropped between
    // two loops would be noticed.
    if (manager->GetState(ref) >= 0) {
      EXPECT_TRUE(CutsceneRunning) << ticks;
    }
  }
  // Three plays of about half a second each, cutscene mode held across.
  EXPECT_GE(ticks, 15);
  // Three plays of 0.5 seconds at 0.1 a tick need 15 ticks. The upper bound leaves room for a few
  // extra ticks where a loop turns over and the play is taken away.
  EXPECT_LE(ticks, 20);
  EXPECT_EQ(log, std::vector<std::string>{"mission told"});
  // The manager has cleared the listener and dropped it from its list, so a listener on the stack
  // needs no removal here.
  EXPECT_EQ(listener.m_cutscene, nullptr);
  EXPECT_EQ(manager->GetListenerCount(), 0u);
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  EXPECT_FALSE(CutsceneRunning);
  // Adjusting by 0 reads the count without changing it.
  EXPECT_EQ(manager->GetHelpers()->AdjustSceneCutsceneCount(0), 0);
}

TEST_F(Cutscenes, ANegativeLoopCountLoopsEndlesslyAndStopLoopingEndsIt) {
  CutsceneRef* ref = Play("Endless", "Name=Endless;LoopCount=-1;" + Lasting("0.2"));
  // A negative count is turned into the largest s32, so the endless loop is in fact a very long
  // one.
  EXPECT_EQ(ref->GetLoopsLeft(), 0x7FFFFFFF);
  for (int i = 0; i < 30; ++i) manager->Tick(0.1f);
  EXPECT_TRUE(manager->IsPlaying(ref));
  ref->StopLooping();
  // StopLooping does not cut the running pass short. Five ticks make 0.5 seconds, enough for the
  // rest of a 0.2 second play.
  for (int i = 0; i < 5; ++i) manager->Tick(0.1f);
  EXPECT_EQ(manager->GetState(ref), -1);
}

TEST_F(Cutscenes, AnInvalidOrUnknownResourceOrAnEmptyTextMakesNoCutscene) {
  EXPECT_EQ(manager->CreateCutscene(RsRef<Cutscene>()), nullptr);
  EXPECT_EQ(Cutscene::FindByName(""), RsRef<Cutscene>());
  EXPECT_EQ(manager->CreateCutsceneFromText(""), nullptr);
  EXPECT_EQ(manager->CreateCutsceneFromText("  \n"), nullptr);
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  // Start and stop take a null reference without effect, and its state is -1, the same as for a
  // cutscene that is gone. Callers rely on this when a creation has failed.
  manager->StartCutscene(nullptr);
  manager->StopCutscene(nullptr, true);
  EXPECT_EQ(manager->GetState(nullptr), -1);
}

TEST_F(Cutscenes, ACutsceneFromTextPlaysLikeAResource) {
  // The text has neither the length nor the leading "1 " of a stored file. The cutscene is not
  // started: name and duration are known from its creation.
  CutsceneRef* ref = manager->CreateCutsceneFromText(
      ("Cutscene{Name=Typed;" + Lasting("0.3") + "}").c_str());
  ASSERT_NE(ref, nullptr);
  EXPECT_STREQ(ref->GetName().Text(), "Typed");
  EXPECT_FLOAT_EQ(ref->GetDuration(), 0.3f);
}

TEST_F(Cutscenes, StopsImmediateOrAtTheNextTicksTellEachListenerOnce) {
  // Five loops of a second each, so this play cannot end by itself during the test.
  CutsceneRef* now = Play("Now", "LoopCount=5;" + Lasting("1"));
  // Created but not started, which gives it a longer way out than a play that is running.
  CutsceneRef* early = manager->CreateCutscene(Resource("Early", ""));
  CutsceneRef* later = Play("Later", "LoopCount=5;" + Lasting("1"));
  Listener a(log, "now"), b(log, "early"), c(log, "later");
  a.m_cutscene = now;
  b.m_cutscene = early;
  c.m_cutscene = later;
  for (Listener* listener : {&a, &b, &c}) manager->AddListener(listener);

  // An immediate stop tells the listener before the call returns.
  manager->StopCutscene(now, true);
  EXPECT_EQ(log, std::vector<std::string>{"now told"});
  manager->StopCutscene(early, false);
  manager->StopCutscene(later, false);
  // A delayed stop puts an entry that never started in state 5 and a running one in state 4. Each
  // tick moves it one step on, so "later" goes at the first tick and "early" passes through 4 and
  // goes at the second.
  EXPECT_EQ(manager->GetState(early), 5);
  EXPECT_EQ(manager->GetState(later), 4);
  manager->Tick(0.1f);
  EXPECT_EQ(log, (std::vector<std::string>{"now told", "later told"}));
  EXPECT_EQ(manager->GetState(early), 4);
  manager->Tick(0.1f);
  EXPECT_EQ(log, (std::vector<std::string>{"now told", "later told", "early told"}));
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
}

TEST_F(Cutscenes, RemovingAListenerTakesTheFirstEqualEntryAndKeepsTheOrder) {
  CutsceneRef* intro = Play("Intro", "LoopCount=1;" + Lasting("1"));
  Listener first(log, "first"), second(log, "second");
  first.m_cutscene = intro;
  second.m_cutscene = intro;
  manager->AddListener(&first);
  manager->AddListener(&second);
  manager->AddListener(&first);
  // The list is first, second, first. Taking out the earliest match leaves second, first; taking
  // out the last would have told them the other way round.
  manager->RemoveListener(&first);
  EXPECT_EQ(manager->GetListenerCount(), 2u);
  manager->StopCutscene(intro, true);
  EXPECT_EQ(log, (std::vector<std::string>{"second told", "first told"}));
  EXPECT_EQ(first.m_cutscene, nullptr);
  EXPECT_EQ(second.m_cutscene, nullptr);
}

namespace {

// Starts another cutscene and listens for it when told.
class Starter : public CutsceneManager::CutsceneListener {
public:
  // The log is shared by reference. A null next cutscene makes the listener log and do nothing
  // more.
  Starter(CutsceneManager* manager, CutsceneRef* next, std::vector<std::string>& log)
      : m_manager(manager), m_next(next), m_log(log) {}
  void OnCutsceneDone() override {
    m_log.push_back("first done");
    if (m_next == nullptr) return;
    m_manager->StartCutscene(m_next);
    // The new cutscene is set before the listener registers again, since that is the one it will
    // be told about. Clearing m_next keeps the second notice from starting it once more. All this
    // runs inside the manager's own notice, so the manager has to cope with its lists growing
    // meanwhile.
    m_cutscene = m_next;
    m_next = nullptr;
    m_manager->AddListener(this);
  }

private:
  CutsceneManager* m_manager;
  CutsceneRef* m_next;
  std::vector<std::string>& m_log;
};

}  // namespace

TEST_F(Cutscenes, AChainedCutsceneAndOneStartedByAListenerPlayInTheStepTheirPredecessorGoes) {
  CutsceneRef* first = Play("First", "Name=First;" + Lasting("0.1"));
  CutsceneRef* chained = manager->CreateCutscene(Resource("Chained", "Name=Chained;" + Lasting("1")));
  CutsceneRef* heard = manager->CreateCutscene(Resource("Heard", "Name=Heard;" + Lasting("1")));
  // Chaining is a plain pointer on the reference. The chained cutscene is created here but left
  // for the manager to start.
  first->chained = chained;
  Starter starter(manager, heard, log);
  starter.m_cutscene = first;
  manager->AddListener(&starter);
  // The first play lasts 0.1 seconds, about two of these ticks. The loop stops at the tick in
  // which it goes, so the checks below see the state right after that step.
  for (int i = 0; i < 10 && manager->GetState(first) >= 0; ++i) manager->Tick(0.05f);
  EXPECT_EQ(manager->GetState(first), -1);
  // State 3 is a started play. Nothing in this test starts the chained cutscene, so it must have
  // been done by the manager.
  EXPECT_EQ(manager->GetState(chained), 3);
  EXPECT_EQ(manager->GetState(heard), 3);
  // Both were appended and advanced in the same pass.
  EXPECT_GT(chained->GetPlayCopy()->Timeline->GetClock(), 0.0f);
  EXPECT_GT(heard->GetPlayCopy()->Timeline->GetClock(), 0.0f);
  EXPECT_EQ(starter.m_cutscene, heard);
  // The listener now waits for a cutscene that is still playing. It lives on the stack, while the
  // manager lives until TearDown and tells its remaining listeners when destroyed, so it has to be
  // removed here.
  manager->RemoveListener(&starter);
}

TEST_F(Cutscenes, SkipRunsSkippablePlaysToTheirEndWithinTheCallAndLeavesTheOthers) {
  CutsceneRef* skippable = Play("Skippable", "Name=Skippable;" + Lasting("3"));
  CutsceneRef* fixed = Play("Fixed", "Name=Fixed;" + Lasting("3"));
  CutsceneRef* forever = Play("Forever", "Name=Forever;" + Lasting("3"));
  // The flags are set on the play copy, which is what the skip looks at; the resource stays
  // unchanged.
  fixed->GetPlayCopy()->canNeverBeSkipped = true;
  forever->GetPlayCopy()->playForever = true;
  manager->SkipAllCutscenes();
  // The whole timeline has run within the call, but the entry is only marked as stopping. It
  // leaves the play list at the next tick.
  EXPECT_EQ(manager->GetState(skippable), 4);
  EXPECT_TRUE(skippable->GetPlayCopy()->skipped);
  EXPECT_TRUE(skippable->GetPlayCopy()->Timeline->IsFinished());
  EXPECT_EQ(manager->GetState(fixed), 3);
  EXPECT_EQ(manager->GetState(forever), 3);
  manager->Tick(0.01f);
  EXPECT_EQ(manager->GetState(skippable), -1);
  // A requested skip is served at the next tick; a sticky one stays.
  manager->stickySkip = true;
  // With stickySkip set, the tick serves the request without clearing it. The play that can never
  // be skipped goes on regardless.
  manager->skipRequested = true;
  manager->Tick(0.01f);
  EXPECT_TRUE(manager->skipRequested);
  EXPECT_TRUE(manager->IsPlaying(fixed));
}

TEST_F(Cutscenes, TheButtonsRestForTwentyTwoTicksWhenASkippablePlayAppears) {
  Play("Mode", "Name=Mode;CutsceneMode=true;" + Lasting("5"));
  // Starting a play does not hold the buttons by itself; the manager notices the skippable play
  // during a tick.
  EXPECT_EQ(manager->GetInputCooldown(), 0);
  manager->Tick(0.01f);
  // The cooldown is set and counted down within the same tick, which accounts for the 1 taken off.
  EXPECT_EQ(manager->GetInputCooldown(), CutsceneManager::kInputCooldownTicks - 1);
  manager->HoldInput(5);
  // HoldInput raises the cooldown but does not lower it, so a request for 5 changes nothing.
  EXPECT_EQ(manager->GetInputCooldown(), CutsceneManager::kInputCooldownTicks - 1);
}

TEST_F(Cutscenes, EndingOnePlayKeepsTheCutsceneFlagWhileAnotherHoldsCutsceneMode) {
  CutsceneRef* a = Play("A", "Name=A;CutsceneMode=true;" + Lasting("5"));
  CutsceneRef* b = Play("B", "Name=B;CutsceneMode=true;" + Lasting("5"));
  manager->Tick(0.01f);
  // Each play in cutscene mode adds one to the scene's count, and the global flag stays set until
  // the count is back at 0. A flag cleared by whichever play ends first would release the mode too
  // early.
  EXPECT_EQ(manager->GetHelpers()->AdjustSceneCutsceneCount(0), 2);
  manager->StopCutscene(a, true);
  EXPECT_TRUE(CutsceneRunning);
  EXPECT_EQ(manager->GetHelpers()->AdjustSceneCutsceneCount(0), 1);
  manager->StopCutscene(b, true);
  EXPECT_FALSE(CutsceneRunning);
}

TEST_F(Cutscenes, DestroyingTheManagerEndsPlaysAlreadyStoppingAndTellsTheirListeners) {
  CutsceneRef* stopping = Play("Stopping", "Name=Stopping;CutsceneMode=true;" + Lasting("5"));
  manager->Tick(0.01f);
  // A delayed stop leaves the entry in the list, halfway out. Destroying the manager must finish
  // it even though no further tick comes.
  manager->StopCutscene(stopping, false);
  Listener listener(log, "stopping");
  listener.m_cutscene = stopping;
  manager->AddListener(&listener);
  CutsceneManager::Destroy();
  EXPECT_EQ(log, std::vector<std::string>{"stopping told"});
  EXPECT_FALSE(CutsceneRunning);
  // Leaves the fixture with a live manager again, and TearDown with one to destroy.
  CutsceneManager::Create();
  manager = CutsceneManager::Get();
}

TEST_F(Cutscenes, ThePlayCopyTakesTheListedFieldsAndTheDefaultsForTheRest) {
  CutsceneRef* ref = manager->CreateCutscene(Resource(
      "Copied", "Name=Copied;SoundGroup=;LoopCount=3;Notes=\"n\";CutsceneMode=true;DefaultLightingGroup=4;" +
                    Lasting("2")));
  ASSERT_NE(ref, nullptr);
  const Cutscene* resource = ref->GetResource().Get();
  Cutscene* copy = ref->GetPlayCopy();
  // The play works on a copy, so what it changes at run time does not reach the resource or other
  // plays of it.
  ASSERT_NE(copy, resource);
  EXPECT_EQ(copy->Name, resource->Name);
  EXPECT_EQ(copy->LoopCount, 3);
  EXPECT_STREQ(copy->Notes.CStr(), "n");
  EXPECT_TRUE(copy->CutsceneMode);
  EXPECT_EQ(copy->DefaultLightingGroup, 4u);
  ASSERT_NE(copy->Timeline, nullptr);
  // The timeline is copied as an object of its own and not shared, because it carries the clock
  // and the active commands of one play.
  EXPECT_NE(copy->Timeline, resource->Timeline);
  EXPECT_EQ(copy->Timeline->GetCommands().Count(), 2u);
  EXPECT_TRUE(copy->shutPlayerUp && copy->detachPlayer);
  EXPECT_FALSE(copy->finished || copy->skippable || copy->skipped || copy->playForever || copy->inCutsceneMode);
  EXPECT_EQ(copy->teamTypeOverride, -2);
  // The reference filled the default hidden types once; more append.
  ASSERT_EQ(copy->hiddenTypes.Count(), 9u);
  EXPECT_STREQ(copy->hiddenTypes[0].Text(), "Unit");
  EXPECT_STREQ(copy->hiddenTypes[8].Text(), "NPC");
  copy->SetDefaultHiddenTypes();
  // The call appends without looking for duplicates: 9 entries and 9 more make 18. It is meant to
  // be made once for each copy.
  EXPECT_EQ(copy->hiddenTypes.Count(), 18u);
  // Lighting groups: re-enabling moves the last into the gap.
  for (u32 group : {5u, 6u, 7u, 6u}) copy->SetLightingGroupDisabled(group, false);
  // Here false puts a group on the disabled list. The second 6 is found there already, so four
  // calls leave 5, 6, 7.
  EXPECT_EQ(copy->disabledLightingGroups.Count(), 3u);
  copy->SetLightingGroupDisabled(5, true);
  // True takes group 5 out again. The last entry fills its place, so the list becomes 7, 6 and its
  // order cannot be relied on.
  ASSERT_EQ(copy->disabledLightingGroups.Count(), 2u);
  EXPECT_EQ(copy->disabledLightingGroups[0], 7u);
  // Skip needs a skippable play.
  copy->Skip();
  // The copy's skippable flag is still false, as it was never set, so the call returns without
  // marking the play.
  EXPECT_FALSE(copy->skipped);
}

TEST_F(Cutscenes, CutsceneSpaceFollowsTheCurrentPlaysOrigin) {
  CutsceneHelpers* helpers = manager->GetHelpers();
  const vec3 point(1, 0, 0);
  const quat turn = quat::FromEulerDegrees(Euler(0, 30, 0));
  // Without a current cutscene the conversions change nothing.
  EXPECT_EQ(helpers->ToWorldPoint(point), point);
  EXPECT_EQ(helpers->ToWorldRotation(turn).y, turn.y);
  // The matrix ignores the point as well: its x translation is the identity's 0 and not the
  // point's 1.
  EXPECT_EQ(helpers->ToWorldMatrix(point, turn).m[3][0], mat4::Identity().m[3][0]);
  EXPECT_EQ(helpers->FindActor(Name::Intern("Anyone")), nullptr);

  CutsceneRef* ref = manager->CreateCutscene(Resource("Placed", "Name=Placed;"));
  ASSERT_NE(ref, nullptr);
  // The transform is set first because it also replaces the origin's rotation. The other order
  // would lose the 90 degrees, while setting the orientation keeps the position.
  ref->SetOriginTransform(mat4::FromQuatPosition(quat::Identity(), vec3(10, 0, 0)));
  ref->SetOriginOrientation(Euler(0, 90, 0));
  CutsceneHelpers::CurrentCutsceneScope current(ref->GetPlayCopy());
  // Turning (1, 0, 0) by 90 degrees about y gives (0, 0, -1), and the origin's position then makes
  // it (10, 0, -1).
  const vec3 world = helpers->ToWorldPoint(point);
  EXPECT_NEAR(world.x, 10.0f, 1e-5f);
  EXPECT_NEAR(world.y, 0.0f, 1e-5f);
  EXPECT_NEAR(world.z, -1.0f, 1e-5f);
  // The Hamilton product origin times rotation.
  const quat o = ref->GetPlayCopy()->originRotation;
  const quat q = helpers->ToWorldRotation(turn);
  const quat expected = {o.w * turn.x + o.x * turn.w + o.y * turn.z - o.z * turn.y,
                         o.w * turn.y - o.x * turn.z + o.y * turn.w + o.z * turn.x,
                         o.w * turn.z + o.x * turn.y - o.y * turn.x + o.z * turn.w,
                         o.w * turn.w - o.x * turn.x - o.y * turn.y - o.z * turn.z};
  // Compared exactly, unlike the point above. The terms of the expected product are therefore
  // order-sensitive: regrouping them may change the last bit of the result.
  EXPECT_EQ(q.x, expected.x);
  EXPECT_EQ(q.y, expected.y);
  EXPECT_EQ(q.z, expected.z);
  EXPECT_EQ(q.w, expected.w);
  // A transform's rotation comes back as the origin rotation.
  ref->SetOriginTransform(mat4::FromQuatPosition(turn, vec3(1, 2, 3)));
  // A quaternion and its negative are the same rotation, so the size of the dot product is
  // compared and its sign ignored.
  EXPECT_NEAR(std::abs(quat::Dot(ref->GetPlayCopy()->originRotation, turn)), 1.0f, 1e-5f);
  // "camera" and "global" are the main camera, none here; an unbound
  // actor is none.
  EXPECT_EQ(helpers->FindActor(Name::Intern("camera")), nullptr);
  const Name actor = Name::Intern("Hero", kNAME_Copy);
  ref->AddNamedEntity(nullptr, actor);
  // Binding a null entity still records the name, but looking it up gives null just as an unknown
  // name does.
  EXPECT_TRUE(ref->GetPlayCopy()->namedActors.Contains(actor));
  EXPECT_EQ(helpers->FindActor(actor), nullptr);
  EXPECT_EQ(ref->GetEntityByName(actor), nullptr);
}

namespace {

// Logs its release, as a residency kept for a play would give its levels
// back.
class LoggedResident : public CutsceneObject {
public:
  LoggedResident(std::vector<std::string>& log, const char* label) : m_log(log), m_label(label) {}
  // The log entry is written by the destructor, so the order of the entries is the order of
  // destruction.
  ~LoggedResident() override { m_log.push_back(std::string(m_label) + " released"); }

private:
  std::vector<std::string>& m_log;
  const char* m_label;
};

}  // namespace

TEST_F(Cutscenes, WhatAPlayKeptResidentIsReleasedWhenThePlayGoesTheLastKeptFirst) {
  CutsceneRef* ref = Play("Kept", "Name=Kept;" + Lasting("0.1"));
  // The reference takes over the object and deletes it when the play goes, so the test does not
  // free it.
  ref->AddResident(new LoggedResident(log, "first"));
  // A null resident is ignored and not stored, which is why the count below is 2.
  ref->AddResident(nullptr);
  ref->AddResident(new LoggedResident(log, "second"));
  EXPECT_EQ(ref->GetResidentCount(), 2u);
  // Eight ticks are about 0.27 seconds, ample for a play of 0.1. The loop leaves early once the
  // list is empty.
  for (int i = 0; i < 8 && manager->GetPlayListCount() != 0; ++i) manager->Tick(1.0f / 30.0f);
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  EXPECT_EQ(log, (std::vector<std::string>{"second released", "first released"}));
}

TEST_F(Cutscenes, CastAcceptsOnlyCutsceneRefs) {
  CutsceneRef* intro = manager->CreateCutscene(Resource("Intro", ""));
  ASSERT_NE(intro, nullptr);
  DummyMessage other;
  EXPECT_EQ(CutsceneRef::Cast(intro), intro);
  EXPECT_EQ(CutsceneRef::Cast(nullptr), nullptr);
  EXPECT_EQ(CutsceneRef::Cast(&other), nullptr);
  // The cutscene was created but not started, and it is found all the same. FindRef takes any
  // message and answers null for one the manager does not hold.
  EXPECT_EQ(manager->FindRef(intro), intro);
  EXPECT_EQ(manager->FindRef(&other), nullptr);
}

TEST_F(Cutscenes, TheResourceReadsItsAttributesAndWritesThemBack) {
  const std::string text =
      "Cutscene{Name=Intro;SoundGroup=Forest;LoopCount=-1;Notes=\"a note\";Timeline=CutsceneTimeline{Commands=[];};"
      "CutsceneMode=true;DefaultLightingGroup=7;PreloadTable=@;}";
  TextInputDataStream in(text.c_str(), text.size());
  // A null slot makes the reader allocate the object and store it here.
  void* slot = nullptr;
  ReadCutsceneText(&slot, in);
  ASSERT_NE(slot, nullptr);
  Cutscene& read = *static_cast<Cutscene*>(slot);
  EXPECT_STREQ(read.Name.Text(), "Intro");
  EXPECT_STREQ(read.SoundGroup.Text(), "Forest");
  EXPECT_EQ(read.LoopCount, -1);
  // Endless is 0x7FFFFFFF repeats plus the first play, 2147483648. That is one more than an s32
  // can hold, so the count is wider than LoopCount.
  EXPECT_EQ(read.PlayCount(), 2147483648LL);
  EXPECT_STREQ(read.Notes.CStr(), "a note");
  EXPECT_NE(read.Timeline, nullptr);
  EXPECT_TRUE(read.CutsceneMode);
  EXPECT_EQ(read.DefaultLightingGroup, 7u);
  EXPECT_FALSE(read.PreloadTable.IsValid());

  TextOutputDataStream out;
  WriteCutsceneText(&read, out);
  const std::string written(out.GetText(), out.GetLength());
  TextInputDataStream again(written.c_str(), written.size());
  Cutscene copy;
  // This time the slot points at an existing object, and the reader fills that one in place.
  void* copySlot = &copy;
  ReadCutsceneText(&copySlot, again);
  EXPECT_EQ(copy.Name, read.Name);
  EXPECT_EQ(copy.LoopCount, read.LoopCount);
  EXPECT_EQ(copy.DefaultLightingGroup, read.DefaultLightingGroup);
  EXPECT_STREQ(copy.Notes.CStr(), "a note");
  EXPECT_NE(copy.Timeline, nullptr);
  // The reader's allocation did not come from a new expression, so the destructor is called by
  // hand and the memory given back with MemFree.
  read.~Cutscene();
  MemFree(slot);
}

namespace {

// Counts how often it is told.
class CountingListener : public CutsceneManager::CutsceneListener {
public:
  void OnCutsceneDone() override { ++told; }
  // The random test checks this after each step, and it must not go above 1.
  int told = 0;
};

}  // namespace

// A fixed seed makes each run the same, so a failure can be repeated from the step number it
// prints. After each operation the manager's count and flag are checked against a fresh count over
// the play list.
TEST_F(Cutscenes, RandomCreatesStartsStopsSkipsAndTicksLoseNothingAndTellEachListenerAtMostOnce) {
  // The kinds cover cutscene mode with and without loops, a loop outside the mode, and a cutscene
  // with no timeline at all.
  const RsRef<Cutscene> kinds[] = {Resource("R0", "Name=R0;CutsceneMode=true;" + Lasting("0.3")),
                                   Resource("R1", "Name=R1;LoopCount=1;" + Lasting("0.2")),
                                   Resource("R2", "Name=R2;CutsceneMode=true;LoopCount=2;" + Lasting("0.1")),
                                   Resource("R3", "Name=R3;")};
  // The manager keeps plain pointers to the listeners. Holding each by unique_ptr keeps its
  // address fixed when the vector grows.
  std::vector<std::unique_ptr<CountingListener>> listeners;
  std::vector<CutsceneRef*> refs;
  u32 seed = 150;
  // A linear congruential generator over u32, whose overflow wraps by definition. The low 8 bits
  // are dropped because they repeat after short periods. The range must not be 0, which is why an
  // empty list is tested before drawing an index.
  auto next = [&seed](u32 range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  for (int step = 0; step < 400; ++step) {
    const u32 op = next(7);
    CutsceneRef* any = refs.empty() ? nullptr : refs[next(u32(refs.size()))];
    // Entries are not taken out of refs, so this pointer may belong to a cutscene that is already
    // gone. FindRef checks it against the manager's own list, and a stale one becomes null before
    // anything reads through it.
    if (manager->FindRef(any) == nullptr) any = nullptr;
    switch (op) {
      case 0: {
        CutsceneRef* ref = manager->CreateCutscene(kinds[next(4)]);
        ASSERT_NE(ref, nullptr);
        refs.push_back(ref);
        listeners.push_back(std::make_unique<CountingListener>());
        listeners.back()->m_cutscene = ref;
        manager->AddListener(listeners.back().get());
        break;
      }
      case 1:
        manager->StartCutscene(any);
        // The reference may be null here, which the manager accepts, so null calls are part of the
        // random mix.
        break;
      case 2:
        manager->StopCutscene(any, next(2) == 0);
        break;
      case 3:
        manager->SkipAllCutscenes();
        break;
      case 4:
        // Turns some plays into ones that skipping leaves alone. They do not block the end of the
        // test, because the final stop takes them too.
        if (any != nullptr && next(4) == 0) any->GetPlayCopy()->playForever = true;
        break;
      // Operations 5 and 6 both end here, so ticks come about twice as often as any other
      // operation and plays get a chance to finish.
      default:
        manager->Tick(0.05f);
        break;
    }
    s32 inMode = 0;
    // Recounts the plays that hold cutscene mode from their own flags. A list entry may have no
    // reference, so null is passed over.
    for (u32 i = 0; i < manager->GetPlayListCount(); ++i)
      if (CutsceneRef* ref = manager->GetPlayListRef(i)) inMode += ref->GetPlayCopy()->inCutsceneMode ? 1 : 0;
    ASSERT_EQ(manager->GetHelpers()->AdjustSceneCutsceneCount(0), inMode) << step;
    ASSERT_EQ(CutsceneRunning, inMode > 0) << step;
    for (const auto& listener : listeners) ASSERT_LE(listener->told, 1) << step;
  }
  // Entries already stopping (4, 5) go with the next two ticks.
  manager->StopAllCutscenes(true);
  manager->Tick(0.05f);
  manager->Tick(0.05f);
  for (const auto& listener : listeners) {
    EXPECT_LE(listener->told, 1);
    // A listener still pointing at a cutscene would mean that the manager dropped a play without
    // letting its listener go.
    EXPECT_EQ(listener->m_cutscene, nullptr);
  }
  EXPECT_EQ(manager->GetListenerCount(), 0u);
}
