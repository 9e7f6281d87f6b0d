// Waypoint walkers in a game world: the circuit of walks and animations,
// the straightening, missing waypoints, halting during a walk and during
// an animation, re-resolving, the table's text form and "AddWaypoint".
#include "game/interaction/co_waypoint_walking.h"

#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "anim/anim_enums.h"
#include "core/math/quat.h"
#include "nav/actions/movement_actions.h"
#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/object_text.h"
#include "object/entity/component.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/state_machine.h"
#include "tests/game/mission/dialog/dialog_action_fixture.h"

// A namespace of its own: unity batches put the game tests in one unit.
namespace waypoint_walking_tests {

using dialogtest::N;

// A walk that runs until it is cleared, standing in for a path the test
// world cannot search.
class StandInWalk : public MovementAction {
public:
  static constexpr const char* kTypeName = "StandInWalk";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<StandInWalk>(&MovementAction::GetStaticType, nullptr, &Action::GetAttributes,
                                         kMEMTAG_Entity);
  }
  StandInWalk() { Type = GetStaticType(); }
  void Start() override {}
  s32 Update(f32) override { return kSTATUS_Running; }
  s32 OnChildrenDone(f32) override { return kSTATUS_Running; }

protected:
  void IssueCommand(CoNavigation*) override {}
};

class WaypointWalking : public dialogtest::DialogWorldTest {
protected:
  void SetUp() override {
    DialogWorldTest::SetUp();
    RegisterWaypointScriptBindings();
    a = Place("WP_A");
    b = Place("WP_B");
  }
  Entity* Place(const char* name) {
    Entity* entity = Character(false);
    entity->SetName(N(name));
    return entity;
  }
  // A walker (a skeleton, so its animations play; no navigation, so every
  // walk fails at once) with the given waypoints, all animated with the
  // test clip.
  CoWaypointWalking* Walker(std::initializer_list<const char*> names) {
    walkerEntity = Character(false, true);
    auto* walker = new CoWaypointWalking();
    for (const char* name : names) {
      CoWaypointWalking::Waypoint entry{};
      entry.a = N(name);
      entry.b = clip;
      walker->WaypointTable.PushBack(entry);
    }
    walkerEntity->AddComponent(walker);
    return walker;
  }
  static Action* Head(CoWaypointWalking* walker) {
    return walker->GetStateMachine()->GetRootAction().GetFirstChild();
  }
  static bool Walking(CoWaypointWalking* walker) {
    Action* head = Head(walker);
    return head != nullptr && head->GetStatus() == Action::kSTATUS_Running &&
           IsA(head->GetType(), MovementAction::GetStaticType());
  }
  u32 Animating() { return u32(Nodes(walkerEntity, kAP_AIAnim).size()); }

  Entity* a = nullptr;
  Entity* b = nullptr;
  Entity* walkerEntity = nullptr;
};

TEST_F(WaypointWalking, EntitiesResolveByNameAndTheCircuitPlaysEachAnimationInTurn) {
  CoWaypointWalking* walker = Walker({"WP_A", "Nowhere", "WP_B"});
  EXPECT_EQ(walker->WaypointTable[0].c.Get(), a);
  EXPECT_EQ(walker->WaypointTable[1].c.Get(), nullptr);
  EXPECT_EQ(walker->WaypointTable[2].c.Get(), b);
  CoTransform* transform = walkerEntity->GetComponent<CoTransform>();
  transform->SetWorldRotation(quat::FromEulerDegrees(Euler(20, 45, 10)));
  const f32 yaw = quat::ToEulerDegrees(transform->GetWorldRotation()).y;
  // The first waypoint straightens the walker to its heading.
  Tick();
  const Euler straight = quat::ToEulerDegrees(transform->GetWorldRotation());
  EXPECT_NEAR(straight.x, 0.0f, 0.01f);
  EXPECT_NEAR(straight.y, yaw, 0.01f);
  EXPECT_NEAR(straight.z, 0.0f, 0.01f);
  // Without a navigation each walk fails at once and the animation follows;
  // the missing waypoint's animation plays too.
  std::vector<s32> order{0};
  for (int i = 0; i < 200 && order.size() < 4; ++i) {
    const s32 before = walker->currentWaypoint;
    Tick();
    if (walker->currentWaypoint != before) order.push_back(before);
  }
  EXPECT_EQ(order, std::vector<s32>({0, 1, 2, 0}));
  EXPECT_EQ(Animating(), 1u);
}

TEST_F(WaypointWalking, ASingleWaypointRepeats) {
  CoWaypointWalking* walker = Walker({"WP_A"});
  int starts = 0;
  BlendNode_Control* last = nullptr;
  for (int i = 0; i < 120; ++i) {
    Tick();
    const std::vector<BlendNode_Control*> nodes = Nodes(walkerEntity, kAP_AIAnim);
    if (!nodes.empty() && nodes.back() != last) {
      last = nodes.back();
      ++starts;
    }
    EXPECT_EQ(walker->currentWaypoint, 0);
  }
  EXPECT_GE(starts, 2);
}

TEST_F(WaypointWalking, AHaltDuringAWalkResumesAtThatWaypointAndOneWhileAnimatingDoesNot) {
  CoWaypointWalking* walker = Walker({"WP_A", "WP_B"});
  // WP_A's walk failed (no navigation here); its animation plays.
  Tick();
  ASSERT_FALSE(Walking(walker));
  ASSERT_EQ(walker->currentWaypoint, 1);
  walker->halted = true;
  walker->Halt();
  EXPECT_EQ(walker->currentWaypoint, 1) << "halting while animating keeps the index";
  walker->halted = false;
  // Once WP_B's walk has been queued (the index wrapped to 0), a walk
  // stands running at the head of the queue: halting steps back to WP_B.
  for (int i = 0; i < 100 && walker->currentWaypoint != 0; ++i) Tick();
  ASSERT_EQ(walker->currentWaypoint, 0);
  Action& root = walker->GetStateMachine()->GetRootAction();
  root.ClearQueue();
  root.QueueChild(new StandInWalk());
  Tick();
  ASSERT_TRUE(Walking(walker));
  walker->halted = true;
  walker->Halt();
  EXPECT_EQ(walker->currentWaypoint, 1);
  // Nothing new starts while halted, even once the walk is gone.
  root.ClearQueue();
  Tick(5);
  EXPECT_EQ(walker->currentWaypoint, 1);
  walker->halted = false;
  Tick();
  EXPECT_EQ(walker->currentWaypoint, 0) << "WP_B is walked again";
}

TEST_F(WaypointWalking, AFirstWaypointThatGoesIsLookedUpAgain) {
  CoWaypointWalking* walker = Walker({"WP_A", "WP_B"});
  a->QueueDelete();
  Tick(2);
  EXPECT_EQ(walker->WaypointTable[0].c.Get(), nullptr);
  Entity* again = Place("WP_A");
  Tick();
  EXPECT_EQ(walker->WaypointTable[0].c.Get(), again);
  EXPECT_EQ(walker->WaypointTable[1].c.Get(), b);
}

TEST_F(WaypointWalking, AddWaypointAddsOnlyANameALiveEntityBears) {
  CoWaypointWalking* walker = Walker({});
  walker->AddWaypoint(N("Nowhere"), clip);
  EXPECT_EQ(walker->WaypointTable.Count(), 0u);
  walker->AddWaypoint(N("WP_B"), clip);
  ASSERT_EQ(walker->WaypointTable.Count(), 1u);
  EXPECT_EQ(walker->WaypointTable[0].c.Get(), b);
}

TEST_F(WaypointWalking, TheScriptFunctionIgnoresBadArguments) {
  CoWaypointWalking* walker = Walker({});
  Entity* plain = Character(false);
  lua_State* state = luaL_newstate();
  luaL_openlibs(state);
  lua_newtable(state);
  for (u32 i = 0; i < g_gameScriptBindings.EntryCount(); ++i) {
    lua_pushcfunction(state, g_gameScriptBindings.entries[i].function);
    lua_setfield(state, -2, g_gameScriptBindings.entries[i].name);
  }
  lua_setglobal(state, "game");
  lua_pushlightuserdata(state, walkerEntity);
  lua_setglobal(state, "walker");
  lua_pushlightuserdata(state, plain);
  lua_setglobal(state, "plain");
  const char* calls[] = {
      "game.AddWaypoint(walker, 'WP_B')",
      "game.AddWaypoint(walker, 'WP_B', 'Anims/Missing', 1)",
      "game.AddWaypoint(42, 'WP_B', 'Anims/Missing')",
      "game.AddWaypoint(plain, 'WP_B', 'Anims/Missing')",
      "game.AddWaypoint(walker, 'WP_B', 'Anims/Missing')",
      "game.AddWaypoint(walker, 'WP_B', '')",
      "game.AddWaypoint(walker, 'Nowhere', nil)",
  };
  for (const char* call : calls) {
    EXPECT_EQ(luaL_dostring(state, call), 0) << call;
    EXPECT_EQ(walker->WaypointTable.Count(), 0u) << call;
  }
  lua_close(state);
}

// Collects the stream channel's reports while alive.
struct StreamLines {
  StreamLines() { Log::AddListener(&Collect, this); }
  ~StreamLines() { Log::RemoveListener(this, &Collect); }
  static void Collect(void* self, int channel, int, const char* line) {
    if (channel == kLOGCHAN_Stream) static_cast<StreamLines*>(self)->text += line;
  }
  std::string text;
};

TEST_F(WaypointWalking, TheTableReadsTuplesAndWantsAList) {
  StreamLines reports;
  RTTIObject* object = new CoWaypointWalking();
  TextInputDataStream good("CoWaypointWalking{WaypointTable=[<WP_A,@Anims/NoSuchClip,>,<WP_B,,>];}");
  ASSERT_TRUE(ReadObjectText(good, object));
  auto* walker = static_cast<CoWaypointWalking*>(object);
  ASSERT_EQ(walker->WaypointTable.Count(), 2u);
  EXPECT_EQ(walker->WaypointTable[0].a, N("WP_A"));
  EXPECT_FALSE(walker->WaypointTable[0].b.IsValid()) << "an unknown animation keeps a null handle";
  EXPECT_EQ(walker->WaypointTable[1].a, N("WP_B"));
  CompiledAttributes compiled;
  TextInputDataStream bad("CoWaypointWalking{WaypointTable=<WP_A,,>;}");
  EXPECT_FALSE(compiled.Compile(bad, nullptr, Component::GetStaticType()));
  EXPECT_NE(reports.text.find("expected token '[', got something else"), std::string::npos);
  delete object;
}

}  // namespace waypoint_walking_tests
