// Cutscene triggers over the cutscene manager with "Cutscene" resources in
// a scratch read root, and the trigger functions of the script tables.
#include "game/interaction/co_cutscene_trigger.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <string>
#include <vector>

#include "cutscene/cutscene.h"
#include "game/interaction/co_environment_trigger.h"
#include "game/interaction/trigger_script_functions.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/game/interaction/trigger_test_world.h"
#include "tests/resource/files/resource_folder_test.h"
#include "tests/game/half_second_cutscene.h"


namespace {

// Runs triggers against a real CutsceneManager, with resources read from files the test writes.
// Nothing advances on its own: after moving an entity a test calls UpdateOccupants to let the
// trigger notice, and ticks the manager to let a cutscene play.
class CutsceneTriggerTest : public ResourceFolderTest, protected triggertest::TriggerTestWorld {
protected:
  void RegisterTypes() override { RegisterCutsceneType(); }
  void SetUp() override {
    ResourceFolderTest::SetUp();
    CoCutsceneTrigger::GetStaticType();
    CutsceneManager::Create();
    manager = CutsceneManager::Get();
    Open("CutsceneTriggerTest");
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the world with its triggers goes first, then the
    // manager they play on, then the resource folder.
    Close();
    CutsceneManager::Destroy();
    ResourceFolderTest::TearDown();
  }
  RsRef<Cutscene> Resource(const std::string& name) {
    const std::string text = "1 Cutscene{Name=" + name + ";CutsceneMode=true;" + kHalfSecond + "}";
    const u32 count = u32(text.size());
    // The file is a 4-byte character count, in the byte order of the machine, followed by the text
    // itself; a text of 80 characters gives a file of 84 bytes.
    PutFile(name + ".Ctsn", std::string(reinterpret_cast<const char*>(&count), 4) + text);
    // An EXPECT and not an ASSERT, since a fatal assertion can only be used in a function that
    // returns void. On failure the test goes on and reports the resource's name.
    EXPECT_NE(CreateIndieFile((name + ".Ctsn").c_str(), RsTypeOf<Cutscene>::Descriptor()), nullptr) << name;
    return Cutscene::FindByName(name.c_str());
  }
  Entity* Player(const vec3& at) { return TriggerTestWorld::Player("Player", at); }
  // A box of half size 2 around the origin.
  CoCutsceneTrigger* Trigger(std::initializer_list<const char*> cutscenes) {
    Entity* entity = Entity::Create(Name::Intern("Gate"), world, domain);
    auto* trigger = static_cast<CoCutsceneTrigger*>(entity->AddComponentOfType(CoCutsceneTrigger::GetStaticType()));
    trigger->SetAABB(Box3(vec3(-2, -2, -2), vec3(2, 2, 2)));
    // Resources are loaded and appended in argument order, which is the order the trigger plays
    // them in.
    for (const char* name : cutscenes) trigger->Cutscenes.PushBack(Resource(name));
    return trigger;
  }
  // The name of the cutscene the trigger runs, "" for none.
  static std::string Running(CoCutsceneTrigger* trigger) {
    CutsceneRef* ref = trigger->GetCurrentCutscene();
    return ref != nullptr ? ref->GetName().Text() : "";
  }
  // Plays the cutscene to its end.
  void Finish() {
    // Four ticks of 0.25 make one second, and the tests rely on the cutscene being over by then. A
    // cutscene set to play forever is not ended by this.
    for (int i = 0; i < 4; ++i) manager->Tick(0.25f);
  }

  CutsceneManager* manager = nullptr;
};

}  // namespace

TEST_F(CutsceneTriggerTest, APlayOnceTriggerPlaysOnlyItsFirstVisit) {
  CoCutsceneTrigger* trigger = Trigger({"Gate"});
  // The two defaults are checked first because the rest of the test depends on them: no setting is
  // changed before the visits.
  EXPECT_TRUE(trigger->LocalPlayerOnly);
  EXPECT_TRUE(trigger->PlayOnce);
  Entity* player = Player(vec3(0, 0, 0));
  trigger->UpdateOccupants();
  EXPECT_EQ(Running(trigger), "Gate");
  EXPECT_TRUE(CutsceneManager::IsCutscenePlaying());
  Finish();
  EXPECT_FALSE(trigger->IsPlaying());
  // The trigger has to see the player outside once, or the return to the origin would not be a
  // second visit. The empty name below is then due to PlayOnce.
  Place(player, vec3(10, 0, 0));
  trigger->UpdateOccupants();
  Place(player, vec3(0, 0, 0));
  trigger->UpdateOccupants();
  EXPECT_EQ(Running(trigger), "");
  EXPECT_FALSE(CutsceneManager::IsCutscenePlaying());
}

TEST_F(CutsceneTriggerTest, WithoutPlayOnceTheListPlaysInOrderAndWraps) {
  CoCutsceneTrigger* trigger = Trigger({"C1", "C2", "C3"});
  trigger->PlayOnce = false;
  Entity* player = Player(vec3(10, 0, 0));
  std::vector<std::string> played;
  // Four visits to a list of three: the fourth has run past the end and starts again with C1.
  for (int visit = 0; visit < 4; ++visit) {
    Place(player, vec3(0, 0, 0));
    trigger->UpdateOccupants();
    played.push_back(Running(trigger));
    // The cutscene must be over before the next visit, because a trigger starts nothing new while
    // its current one plays.
    Finish();
    Place(player, vec3(10, 0, 0));
    trigger->UpdateOccupants();
  }
  EXPECT_EQ(played, (std::vector<std::string>{"C1", "C2", "C3", "C1"}));
}

TEST_F(CutsceneTriggerTest, NothingNewStartsWhileOnePlays) {
  CoCutsceneTrigger* trigger = Trigger({"C1", "C2"});
  trigger->PlayOnce = false;
  Entity* player = Player(vec3(0, 0, 0));
  trigger->UpdateOccupants();
  // The player leaves and returns without any tick of the manager, so C1 is still running at the
  // second entry. Had that entry started something, the name would be C2 or the play list would
  // hold two.
  Place(player, vec3(10, 0, 0));
  trigger->UpdateOccupants();
  Place(player, vec3(0, 0, 0));
  trigger->UpdateOccupants();
  EXPECT_EQ(Running(trigger), "C1");
  EXPECT_EQ(manager->GetPlayListCount(), 1u);
}

TEST_F(CutsceneTriggerTest, StopOnExitStopsAtOnceAndAForeverPlayRunsUntilThen) {
  for (bool stopOnExit : {true, false}) {
    CoCutsceneTrigger* trigger = Trigger({"Loop"});
    trigger->StopOnExit = stopOnExit;
    trigger->PlayForever = true;
    // Each pass adds a player of its own. The one from the pass before must leave the list first,
    // since a player who is not the first in it does not start a trigger.
    players.players.clear();
    Entity* player = Player(vec3(0, 0, 0));
    trigger->UpdateOccupants();
    CutsceneRef* ref = trigger->GetCurrentCutscene();
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->GetPlayCopy()->playForever);
    // Twenty ticks of 0.25 are 5 seconds, five times what Finish takes to end an ordinary play.
    for (int i = 0; i < 20; ++i) manager->Tick(0.25f);
    EXPECT_TRUE(manager->IsPlaying(ref)) << "a forever play does not end on its own";
    Place(player, vec3(10, 0, 0));
    trigger->UpdateOccupants();
    // The state is negative once the cutscene has been stopped. No tick runs between the exit and
    // this check, so the stop has to happen inside UpdateOccupants.
    EXPECT_EQ(manager->GetState(ref) >= 0, !stopOnExit) << stopOnExit;
    EXPECT_EQ(trigger->IsPlaying(), !stopOnExit);
    // Without stop-on-exit the forever play is still running here, so it is ended by hand before
    // its trigger is deleted.
    manager->StopAllCutscenes(true);
    trigger->GetOwner()->QueueDelete();
    // QueueDelete only marks the entity; the flush removes it, so that the next pass does not have
    // two triggers around the origin.
    world->FlushDeletions();
  }
}

TEST_F(CutsceneTriggerTest, AliasesBindTheFirstPairsAtTheTransformEntitysPlace) {
  CoCutsceneTrigger* trigger = Trigger({"Meet"});
  Entity* mark = Thing("Mark", vec3(5, 1, 2));
  // The mark is turned as well as moved, so that position and rotation of the play's origin can be
  // checked separately.
  mark->GetComponent<CoTransform>()->SetWorldRotation(quat::FromEulerDegrees(Euler{0, 90, 0}));
  trigger->TransformEntity = EntityRef::FromEntity(mark);
  Entity* first = Thing("First", vec3(20, 0, 0));
  Entity* second = Thing("Second", vec3(20, 0, 0));
  Entity* third = Thing("Third", vec3(20, 0, 0));
  trigger->CutsceneAliases.PushBack(Name::Intern("Hero"));
  trigger->CutsceneAliases.PushBack(Name::Intern("Friend"));
  // Three entities meet two aliases. Pairs are formed by index, Hero with First and Friend with
  // Second, which leaves Third without an alias.
  for (Entity* entity : {first, second, third}) trigger->CutsceneEntities.PushBack(EntityRef::FromEntity(entity));
  Player(vec3(0, 0, 0));
  trigger->UpdateOccupants();
  CutsceneRef* ref = trigger->GetCurrentCutscene();
  ASSERT_NE(ref, nullptr);
  // Sending the local zero point through the origin matrix gives the place the cutscene plays at:
  // the mark's (5, 1, 2) and not the trigger's own place at zero.
  EXPECT_EQ(mat4::TransformPoint3(ref->GetPlayCopy()->origin, vec3(0, 0, 0)), vec3(5, 1, 2));
  EXPECT_NEAR(quat::ToEulerDegrees(ref->GetPlayCopy()->originRotation).y, 90.0f, 1e-3f);
  EXPECT_EQ(ref->GetPlayCopy()->namedActors.Find(Name::Intern("Hero")), first);
  EXPECT_EQ(ref->GetPlayCopy()->namedActors.Find(Name::Intern("Friend")), second);
  // The play takes over the domain in which the trigger's entity was created.
  EXPECT_EQ(ref->GetPlayCopy()->domain, domain);
}

TEST_F(CutsceneTriggerTest, ASecondPlayerOrAnEmptyListStartsNothing) {
  CoCutsceneTrigger* guarded = Trigger({"Gate"});
  Player(vec3(10, 0, 0));
  // The first player stands outside and only the second is in the box. LocalPlayerOnly is left at
  // its default of true, so the second one's entry does not count.
  Player(vec3(0, 0, 0));
  guarded->UpdateOccupants();
  EXPECT_FALSE(guarded->IsPlaying());
  CoCutsceneTrigger* empty = Trigger({});
  // Empties the list so that the next player is the first in it; what is tested from here on is
  // the empty cutscene list alone.
  players.players.clear();
  Player(vec3(0, 0, 0));
  empty->UpdateOccupants();
  EXPECT_EQ(manager->GetPlayListCount(), 0u);
  EXPECT_TRUE(empty->IsPlaying()) << "counts as playing until a stop-on-exit clears it";
}

namespace {

// The script functions over a bare Lua state.
class TriggerScriptTest : public CutsceneTriggerTest {
protected:
  void SetUp() override {
    CutsceneTriggerTest::SetUp();
    // A state without the standard libraries is enough, since the functions are called from C++
    // and no script is run.
    state = luaL_newstate();
  }
  void TearDown() override {
    lua_close(state);
    CutsceneTriggerTest::TearDown();
  }
  // Calls the function with the arguments pushed by `push`.
  template <class Push>
  int Call(int (*function)(lua_State*), Push push) {
    // The functions judge a call by the number of values on the stack, so leftovers from the
    // previous call would count as arguments.
    lua_settop(state, 0);
    push();
    // The function is called directly and not through lua_pcall, so it must not raise a Lua error:
    // there would be no protected call to catch it. The returned number is its count of results.
    return function(state);
  }
  lua_State* state = nullptr;
};

}  // namespace

TEST_F(TriggerScriptTest, BindEntityToCutsceneTriggerTakesExactlyThreeArgumentsAndTwoEntities) {
  CoCutsceneTrigger* trigger = Trigger({"Gate"});
  Entity* gate = trigger->GetOwner();
  Entity* actor = Thing("Actor", vec3(0, 0, 0));
  // Its address is a valid pointer that is no entity, which lets the cases check that light
  // userdata is not taken for an entity unseen.
  int other = 0;
  struct Case {
    const char* what;
    std::vector<void*> entities;  // light userdata, or &other for a non-entity
    bool withAlias;
    u32 bound;
  };
  const Case cases[] = {
      {"two arguments", {gate, actor}, false, 0},
      {"non-entity trigger", {&other, actor}, true, 0},
      {"non-entity actor", {gate, &other}, true, 0},
      {"an actor without a trigger", {actor, actor}, true, 0},
      {"three right arguments", {gate, actor}, true, 1},
  };
  for (const Case& c : cases) {
    // The cases share one trigger whose list keeps growing, so each looks at the difference its
    // own call makes.
    const u32 before = trigger->CutsceneEntities.Count();
    EXPECT_EQ(Call(&Game_BindEntityToCutsceneTrigger,
                   [&] {
                     for (void* pointer : c.entities) lua_pushlightuserdata(state, pointer);
                     if (c.withAlias) lua_pushstring(state, "Hero");
                   }),
              0)
        << c.what;
    EXPECT_EQ(trigger->CutsceneEntities.Count() - before, c.bound) << c.what;
  }
  // Only the last case binds anything, so the newest alias must be the one it passed.
  EXPECT_EQ(trigger->CutsceneAliases.Back(), Name::Intern("Hero"));
  Call(&Game_BindEntityToCutsceneTrigger, [&] {
    lua_pushlightuserdata(state, gate);
    lua_pushlightuserdata(state, actor);
    // Lua converts numbers to strings on request, so this makes sure that the alias does not
    // become "4".
    lua_pushnumber(state, 4);
  });
  EXPECT_TRUE(trigger->CutsceneAliases.Back().IsEmpty()) << "a non-string alias is the empty name";
}

TEST_F(TriggerScriptTest, SetTriggerActiveTakesAnEntityWithAnEnvironmentTriggerAndAFlag) {
  Entity* entity = Entity::Create(Name::Intern("Hollow"), world, domain);
  auto* trigger =
      static_cast<CoEnvironmentTrigger*>(entity->AddComponentOfType(CoEnvironmentTrigger::GetStaticType()));
  Entity* plain = Thing("Plain", vec3(0, 0, 0));
  int other = 0;
  struct Case {
    const char* what;
    void* target;
    int count;
    bool expectedActive;
  };
  const Case cases[] = {
      {"one argument", entity, 1, true},
      {"three arguments", entity, 3, true},
      {"non-entity", &other, 2, true},
      {"entity without the trigger", plain, 2, true},
      {"right", entity, 2, false},
  };
  // The order of the cases matters: the refused calls must leave the trigger active, and the one
  // accepted call, which switches it off, comes last. Earlier in the list it would hide whether a
  // later call was refused.
  for (const Case& c : cases) {
    Call(&Game_SetTriggerActive, [&] {
      lua_pushlightuserdata(state, c.target);
      // The target is the first argument, so count - 1 flags follow. They are false, because a
      // trigger that starts out active would not show the effect of true.
      for (int i = 1; i < c.count; ++i) lua_pushboolean(state, 0);
    });
    EXPECT_EQ(trigger->GetActive(), c.expectedActive) << c.what;
  }
}

TEST_F(TriggerScriptTest, TheScopeFunctionsCountTheirArgumentsAndDumpPrintsNothing) {
  // No game world: nothing to reach, nothing breaks.
  for (int count : {0, 1, 2, 3}) {
    Call(&Game_SetScopeEnabled, [&] {
      for (int i = 0; i < count; ++i) lua_pushstring(state, "NoSuchScopeName");
    });
    Call(&Game_SetScopesEnabled, [&] {
      for (int i = 0; i < count; ++i) lua_pushboolean(state, 1);
    });
  }
  testing::internal::CaptureStdout();
  // Returns no results to Lua, and without a game world there is no scope to print.
  EXPECT_EQ(Call(&Debug_DumpLoadedScopes, [] {}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
