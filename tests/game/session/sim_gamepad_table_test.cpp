/*
 * Checks the table that holds a row of gamepad records per simulation world and binds entities to
 * its columns. The tests put hand-made frames into a scripted input stream, tick a world's table,
 * and compare the gamepad states, the log written by test controllers and the reference counts of
 * bound entities. The rumble tests go the other way: from an entity to its column, through the
 * stream to a local player, and on to a headless pad. The table is one object shared by the whole
 * process, so the fixture empties it before and after each test.
 */
#include "game/session/sim_gamepad_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/input_devices.h"
#include "nav/co_controller.h"
#include "net/lockstep/input_message.h"
#include "net/lockstep/input_stream.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/simulation/simulation_world.h"
#include "platform/input_devices_headless.h"

namespace {

// Entities cache their controller only when the controller's record exists
// before the first component is added in the process.
class GamepadTestRegistration : public ::testing::Environment {
public:
  // Google Test runs this before the first test, so the record exists by the time a fixture makes
  // an entity.
  void SetUp() override { CoController::GetStaticType(); }
};
// Initialising this variable is what registers the environment, before the tests are started.
// Google Test takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const ::testing::Environment* const g_gamepadTestRegistration =
    ::testing::AddGlobalTestEnvironment(new GamepadTestRegistration);

// Null while no test wants a log. It points at a vector local to a test body, so TearDown must
// reset it before another test's controllers can log.
std::vector<std::string>* g_controllerLog = nullptr;

// The entry ends with the update count at the moment of delivery: "first input 1" shows that the
// gamepad had been updated before the controller saw it, while a 0 would mean it was handed over
// too early.
void LogGamepad(const std::string& who, const char* what, const VirtualGamepad* pad) {
  if (g_controllerLog != nullptr)
    g_controllerLog->push_back(who + " " + what + " " + std::to_string(pad->updateCount));
}

class GamepadTestState : public CoController::BaseState {
public:
  static constexpr const char* kTypeName = "GamepadTestState";
  static RTTIType* GetStaticType() {
    // No factory goes into this record: the constructor needs a label, so tests make the state
    // with new.
    return StaticTypeRecord<GamepadTestState>(&CoController::BaseState::GetStaticType, nullptr,
                                              &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  explicit GamepadTestState(std::string label) : m_label(std::move(label)) { Type = GetStaticType(); }
  void HandleInput(const VirtualGamepad& gamepad) override { LogGamepad(m_label, "state", &gamepad); }

private:
  std::string m_label;
};

class GamepadTestController : public CoController {
public:
  static constexpr const char* kTypeName = "GamepadTestController";
  static RTTIType* GetStaticType() {
    // AddController gives the entity nothing but this record, so the record has to carry a factory
    // that can make the controller.
    return StaticTypeRecord<GamepadTestController>(&CoController::GetStaticType, &ClassFactory<GamepadTestController>,
                                                   &CoController::GetAttributes, kMEMTAG_Gameplay);
  }
  GamepadTestController() { Type = GetStaticType(); }
  void HandleInput(const VirtualGamepad& gamepad) override { LogGamepad(label, "input", &gamepad); }
  // Registers the state with the controller's machine and makes it current.
  void EnterState(GamepadTestState* state) {
    // The state must be added first, because SetState is given just a name to find it by.
    AddState(state);
    GetStateMachine()->SetState(Name::Intern(GamepadTestState::kTypeName, kNAME_Static));
  }

  std::string label;
};

// One frame per tick from the test; maps columns to local players as told.
class ScriptedInputStream : public InputStream {
public:
  // The flag may be null. Otherwise it must outlive the stream, whose destructor writes to it.
  ScriptedInputStream(bool ownsMessages, bool* deleted) : m_owns(ownsMessages), m_deleted(deleted) {}
  ~ScriptedInputStream() override {
    // Covers messages that were kept or not yet taken. Null entries, from '-' in a frame, are
    // harmless to delete.
    for (InputMessage* message : frame) delete message;
    if (m_deleted != nullptr) *m_deleted = true;
  }
  bool IsReady() override { return true; }
  bool GetInputRow(Array<InputMessage*>& out) override {
    // Null entries are passed on too: a message's position in the row is its column, so dropping
    // one would shift the later columns.
    for (InputMessage* message : frame) out.PushBack(message);
    // Handed over: the caller deletes them.
    if (m_owns) frame.clear();
    // False tells the caller to leave the messages alone, since they stay in the frame and are
    // deleted by the destructor.
    return m_owns;
  }
  bool GetLocalControllerIndex(s32& out, s32 column) override {
    auto found = players.find(column);
    // A column without an entry has no local player, and the output is left untouched.
    if (found == players.end()) return false;
    out = found->second;
    return true;
  }

  std::vector<InputMessage*> frame;
  std::map<s32, s32> players;

private:
  bool m_owns;
  bool* m_deleted;
};

// Frame letters: 'A' button 3 pressed, 'B' left stick pushed right, '-' no
// message.
InputMessage* FrameMessage(char letter) {
  if (letter == '-') return nullptr;
  ControllerState state;
  std::memset(&state, 0, sizeof(state));
  if (letter == 'A') state.buttons[3] = 255;
  if (letter == 'B') state.sticks[0][0] = 100;
  auto* heartbeat = new InputMessage_Heartbeat;
  // The tick reads the state back from this packed form, so the values must survive packing
  // exactly for StateLetter to recognise them.
  PackHeartbeat(heartbeat->packedState, state);
  return heartbeat;
}

// A gamepad's state as a letter: 'A', 'B', '0' neutral, 'o' the state it
// had before the tick (button 5), '?' anything else.
char StateLetter(const ControllerState& raw) {
  ControllerState expected;
  for (char letter : {'A', 'B', '0', 'o'}) {
    std::memset(&expected, 0, sizeof(expected));
    if (letter == 'A') expected.buttons[3] = 255;
    if (letter == 'B') expected.sticks[0][0] = 100;
    if (letter == 'o') expected.buttons[5] = 255;
    // Sticks and buttons alone decide the letter; a difference in another field of the raw state
    // does not turn it into '?'.
    if (std::memcmp(expected.sticks, raw.sticks, sizeof(raw.sticks)) == 0 &&
        std::memcmp(expected.buttons, raw.buttons, sizeof(raw.buttons)) == 0)
      return letter;
  }
  return '?';
}

class SimGamepadTableTest : public ::testing::Test {
protected:
  void SetUp() override {
    table.Destroy();
    game = std::make_unique<SimWorld>(WORLD_Game);
    fx = std::make_unique<SimWorld>(WORLD_FX);
  }
  void TearDown() override {
    g_controllerLog = nullptr;
    // Records hold references to entities, so the table is emptied while both worlds still exist.
    // Destroyed components are flushed last, once the worlds are gone.
    table.Destroy();
    table.rumbleEnabled = 0;
    game.reset();
    fx.reset();
    FlushDestroyedComponents();
  }

  Entity* Make(SimWorld* world) {
    auto* entity = static_cast<Entity*>(Entity::GetStaticType()->CreateObject());
    // The world may be null, which gives an entity that belongs to no table; the test that makes
    // one deletes it itself.
    entity->SetWorld(world);
    return entity;
  }
  GamepadTestController* AddController(Entity* entity, const char* label) {
    auto* controller = static_cast<GamepadTestController*>(entity->AddComponentOfType(GamepadTestController::GetStaticType()));
    controller->label = label;
    return controller;
  }
  ScriptedInputStream* InstallStream(s32 world, bool ownsMessages = true, bool* deleted = nullptr) {
    auto* stream = new ScriptedInputStream(ownsMessages, deleted);
    // The table owns the stream from here on, as the destroying case further down shows. The
    // returned pointer is for filling in frames and players and must not be deleted by the test.
    table.SetInputStream(world, stream);
    return stream;
  }
  // Tests compare this with a count taken before binding, so they do not depend on how many
  // references a new entity starts with.
  static s32 References(Entity* entity) { return EntityHandleTable::Get().GetCount(entity->GetHandle()); }

  SimGamepadTable& table = SimGamepadTable::Get();
  std::unique_ptr<SimWorld> game;
  std::unique_ptr<SimWorld> fx;
};

TEST_F(SimGamepadTableTest, AFrameWritesTheColumnsItCarriesAndNoRecordBeyondTheTable) {
  struct Case {
    const char* what;
    u32 records;
    const char* frame;
    bool streamOwnsMessages;
    const char* expected;  // one letter per record after the tick
  };
  // Take "A-B" on three records: column 0 gets button 3, column 1 has a null message and goes to
  // neutral, column 2 gets the stick, giving "A0B". With "B" the row ends after column 0, so
  // columns 1 and 2 keep their old state, giving "Boo".
  const Case cases[] = {
      {"one message per column", 2, "AB", true, "AB"},
      {"a missing message in the middle neutralises its column", 3, "A-B", true, "A0B"},
      {"a short frame leaves later columns alone", 3, "B", true, "Boo"},
      {"an empty frame leaves every column alone", 2, "", true, "oo"},
      {"extra messages are ignored", 2, "ABAB", true, "AB"},
      {"an empty table takes nothing", 0, "A", true, ""},
      {"messages the stream keeps are only read", 3, "BA", false, "BAo"},
  };
  for (const Case& c : cases) {
    table.Destroy();
    table.Resize(WORLD_Game, c.records);
    // Button 5 is used by no frame letter, so a column left alone ('o') can be told from one that
    // was reset to neutral ('0').
    for (u32 i = 0; i < c.records; ++i) table.GetGamepad(WORLD_Game, s32(i))->raw.buttons[5] = 255;
    ScriptedInputStream* stream = InstallStream(WORLD_Game, c.streamOwnsMessages);
    for (const char* letter = c.frame; *letter != 0; ++letter) stream->frame.push_back(FrameMessage(*letter));

    table.Tick(WORLD_Game, 1.0f / 30);

    ASSERT_EQ(table.GetGamepadCount(WORLD_Game), c.records) << c.what;
    std::string states;
    for (u32 i = 0; i < c.records; ++i) {
      const VirtualGamepad* pad = table.GetGamepad(WORLD_Game, s32(i));
      states += StateLetter(pad->raw);
      // The count rises even for columns the frame did not reach: updating a gamepad does not
      // depend on a message arriving for it.
      EXPECT_EQ(pad->updateCount, 1) << c.what << ": every gamepad updates once";
    }
    EXPECT_EQ(states, c.expected) << c.what;
  }
}

TEST_F(SimGamepadTableTest, BoundControllersReceiveTheirUpdatedGamepadStateFirstInColumnOrder) {
  std::vector<std::string> log;
  g_controllerLog = &log;
  Entity* first = Make(game.get());
  AddController(first, "first")->EnterState(new GamepadTestState("first"));
  Entity* plain = Make(game.get());
  Entity* stateless = Make(game.get());
  AddController(stateless, "stateless");
  Entity* gone = Make(game.get());
  AddController(gone, "gone")->EnterState(new GamepadTestState("gone"));
  Entity* elsewhere = Make(fx.get());
  AddController(elsewhere, "elsewhere");
  // Columns are bound in the order 2, 0, 1, 3, so a log in column order cannot come from the order
  // of binding.
  ASSERT_TRUE(table.Bind(stateless, 2));
  ASSERT_TRUE(table.Bind(first, 0));
  ASSERT_TRUE(table.Bind(plain, 1));
  ASSERT_TRUE(table.Bind(gone, 3));
  ASSERT_TRUE(table.Bind(elsewhere, 0));
  // The entity is bound first and then really deleted, both flushes included, so the tick meets a
  // record whose entity is gone.
  gone->QueueDelete();
  game->FlushDeletions();
  FlushDestroyedComponents();

  table.Tick(WORLD_Game, 1.0f / 30);

  // Column 0 logs its state and then its controller. Column 1 has no controller, column 2 has a
  // controller without a state, and column 3 has lost its entity. The FX world is not ticked, so
  // "elsewhere" is absent. No stream is installed here, yet the gamepads still update.
  EXPECT_EQ(log, (std::vector<std::string>{"first state 1", "first input 1", "stateless input 1"}));
  EXPECT_EQ(table.GetGamepadEntity(WORLD_Game, 3), nullptr) << "a dead entity's record holds nothing";
  EXPECT_EQ(table.GetGamepad(WORLD_FX, 0)->updateCount, 0) << "another world's gamepads wait for their own tick";
}

TEST_F(SimGamepadTableTest, BindingGrowsTheEntitysWorldTableOnlyToAColumnAMatchCanHave) {
  struct Case {
    s32 column;
    bool bound;
    u32 records;
  };
  // Binding column 3 to an empty table makes 4 records, and 15, the highest accepted column, makes
  // 16. Refused columns must leave the table at 0 records; 1 << 30 would otherwise ask for an
  // enormous table.
  const Case cases[] = {{3, true, 4}, {0, true, 1}, {15, true, 16}, {16, false, 0}, {-1, false, 0}, {1 << 30, false, 0}};
  Entity* entity = Make(game.get());
  for (const Case& c : cases) {
    table.Destroy();
    EXPECT_EQ(table.Bind(entity, c.column), c.bound) << c.column;
    ASSERT_EQ(table.GetGamepadCount(WORLD_Game), c.records) << c.column;
    EXPECT_EQ(table.GetGamepadCount(WORLD_FX), 0u) << c.column;
    for (u32 i = 0; i < c.records; ++i) {
      EXPECT_EQ(table.GetGamepadEntity(WORLD_Game, s32(i)), s32(i) == c.column ? entity : nullptr) << c.column;
      EXPECT_EQ(table.GetGamepad(WORLD_Game, s32(i))->updateCount, 0) << "fresh gamepads";
    }
  }
  table.Destroy();
  // The entity's world selects the table to bind in, so an entity without a world has nowhere to
  // go.
  Entity* nowhere = Make(nullptr);
  EXPECT_FALSE(table.Bind(nowhere, 0));
  EXPECT_FALSE(table.Bind(nullptr, 0));
  delete nowhere;
  EXPECT_EQ(table.GetGamepadCount(WORLD_Game), 0u);
}

TEST_F(SimGamepadTableTest, RebindingAColumnReleasesTheEntityItHeld) {
  Entity* before = Make(game.get());
  Entity* after = Make(game.get());
  const s32 alone = References(before);
  ASSERT_TRUE(table.Bind(before, 2));
  EXPECT_EQ(References(before), alone + 1);
  ASSERT_TRUE(table.Bind(after, 2));
  // Back to the starting count: the record gave up its reference to the old entity when the new
  // one took the column.
  EXPECT_EQ(References(before), alone);
  s32 column = -1;
  EXPECT_FALSE(table.FindColumn(before, column));
  ASSERT_TRUE(table.FindColumn(after, column));
  EXPECT_EQ(column, 2);
}

TEST_F(SimGamepadTableTest, FindingAndUnbindingTakeTheFirstColumnOfTheEntitysOwnWorld) {
  Entity* entity = Make(game.get());
  Entity* other = Make(fx.get());
  // One entity may hold several columns. The higher one is bound first, so finding 2 shows that
  // the lowest column wins and not the oldest binding.
  ASSERT_TRUE(table.Bind(entity, 5));
  ASSERT_TRUE(table.Bind(entity, 2));
  ASSERT_TRUE(table.Bind(other, 1));
  s32 column = -1;
  ASSERT_TRUE(table.FindColumn(entity, column));
  EXPECT_EQ(column, 2);
  ASSERT_TRUE(table.FindColumn(other, column));
  EXPECT_EQ(column, 1);

  // Each call frees a single column: first 2, then 5.
  table.Unbind(entity);
  ASSERT_TRUE(table.FindColumn(entity, column));
  EXPECT_EQ(column, 5);
  table.Unbind(entity);
  EXPECT_FALSE(table.FindColumn(entity, column));
  table.Unbind(entity);  // none bound: nothing
  // Binding column 5 had grown the table to 6 records.
  EXPECT_EQ(table.GetGamepadCount(WORLD_Game), 6u) << "unbinding keeps the records";
  EXPECT_EQ(table.GetGamepadEntity(WORLD_FX, 1), other);
}

TEST_F(SimGamepadTableTest, EveryWayOfDroppingARecordReleasesItsEntity) {
  struct Case {
    const char* what;
    std::function<void(SimGamepadTable&, Entity*)> drop;
    u32 recordsLeft;
    bool streamDeleted;
  };
  const Case cases[] = {
      {"unbinding", [](SimGamepadTable& t, Entity* e) { t.Unbind(e); }, 4, false},
      {"shrinking past it", [](SimGamepadTable& t, Entity*) { t.Resize(WORLD_Game, 2); }, 2, false},
      {"destroying the table", [](SimGamepadTable& t, Entity*) { t.Destroy(); }, 0, true},
      {"clearing at exit", [](SimGamepadTable& t, Entity*) { t.ClearAll(); }, 0, false},
  };
  for (const Case& c : cases) {
    Entity* entity = Make(game.get());
    const s32 alone = References(entity);
    bool streamDeleted = false;
    InstallStream(WORLD_Game, true, &streamDeleted);
    // Binding column 3 grows the table to 4 records, which is why unbinding leaves 4 and shrinking
    // leaves 2.
    ASSERT_TRUE(table.Bind(entity, 3));
    ASSERT_EQ(References(entity), alone + 1);

    c.drop(table, entity);

    EXPECT_EQ(References(entity), alone) << c.what;
    EXPECT_EQ(table.GetGamepadCount(WORLD_Game), c.recordsLeft) << c.what;
    EXPECT_EQ(streamDeleted, c.streamDeleted) << c.what;
    // Three of the cases leave the stream undeleted, so the table is emptied here while the flag
    // the stream may write to is still in scope.
    table.Destroy();
  }

  // Growing adds fresh, unbound records after the ones there.
  Entity* entity = Make(game.get());
  ASSERT_TRUE(table.Bind(entity, 0));
  // A mark that shows the existing record is carried over by the resize and not made anew.
  table.GetGamepad(WORLD_Game, 0)->updateCount = 7;
  table.Resize(WORLD_Game, 3);
  EXPECT_EQ(table.GetGamepadEntity(WORLD_Game, 0), entity);
  EXPECT_EQ(table.GetGamepad(WORLD_Game, 0)->updateCount, 7);
  EXPECT_EQ(table.GetGamepadEntity(WORLD_Game, 2), nullptr);
  EXPECT_EQ(table.GetGamepad(WORLD_Game, 2)->updateCount, 0);
}

class SimGamepadRumbleTest : public SimGamepadTableTest {
protected:
  void SetUp() override {
    SimGamepadTableTest::SetUp();
    // The headless system and its two pads must be in place before the devices are created. The
    // rumble log is cleared at the end of set-up so that tests start from an empty one.
    plat::SetInputSystem(&input);
    g_inputDeviceManager->rumbleScale = 1.0f;
    input.ConnectXInputPad(0, true);
    input.ConnectXInputPad(1, true);
    CreateInputDevices(nullptr);
    stream = InstallStream(WORLD_Game);
    stream->players[0] = 1;  // column 0 is driven by the local player of pad 1
    driven = Make(game.get());
    ASSERT_TRUE(table.Bind(driven, 0));
    table.rumbleEnabled = 1;
    input.ClearRumbleLog();
  }
  void TearDown() override {
    // Devices are shut down while their input system is still installed; the base class then
    // empties the table and switches rumble off again.
    ShutdownInputDevices();
    plat::SetInputSystem(nullptr);
    SimGamepadTableTest::TearDown();
  }
  Gamepad* Pad(s32 n) { return static_cast<Gamepad*>(InputDeviceManager::Find(kINPUTDEVICE_Gamepad, n)); }

  plat::HeadlessInputSystem input;
  ScriptedInputStream* stream = nullptr;
  Entity* driven = nullptr;
};

TEST_F(SimGamepadRumbleTest, RumbleReachesOnlyTheDeviceOfTheLocalPlayerDrivingTheEntityWhileEnabled) {
  Entity* unbound = Make(game.get());
  Entity* remote = Make(game.get());
  ASSERT_TRUE(table.Bind(remote, 1));  // the stream maps column 1 to no local player
  struct Case {
    const char* what;
    Entity* entity;
    bool enabled;
    bool plays;
  };
  // The driven entity must stay last: the checks after the loop read the log and the values that
  // its rumble leaves on pad 1.
  const Case cases[] = {
      {"no entity", nullptr, true, false},
      {"an entity bound to no column", unbound, true, false},
      {"a column of no local player", remote, true, false},
      {"rumble disabled", driven, false, false},
      {"the driven entity", driven, true, true},
  };
  for (const Case& c : cases) {
    input.ClearRumbleLog();
    table.rumbleEnabled = c.enabled ? 1 : 0;
    StartRumble(c.entity, 0.5f, 0.25f, 2.0f, 0.6f);
    ASSERT_EQ(input.RumbleLog().size(), c.plays ? 1u : 0u) << c.what;
    // The entity sits in column 0 but its player uses pad 1, so a rumble on pad 0 would mean the
    // column was taken for the pad number.
    EXPECT_FLOAT_EQ(Pad(0)->GetRumbleLow(), 0.0f) << c.what;
  }
  EXPECT_EQ(input.RumbleLog()[0].user, 1u);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleLow(), 0.5f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleHigh(), 0.25f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleTimeLeft(), 2.0f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumblePriority(), 0.6f);

  // Without a stream no column maps to a player.
  table.SetInputStream(WORLD_Game, nullptr);
  input.ClearRumbleLog();
  // Priority 9 is above the 0.6 still running on pad 1, so the silence comes from the missing
  // stream and not from the priority rule.
  StartRumble(driven, 1.0f, 1.0f, 1.0f, 9.0f);
  EXPECT_TRUE(input.RumbleLog().empty());
}

TEST_F(SimGamepadRumbleTest, ALowerPriorityRumbleKeepsTheRunningOneButTheDeviceReappliesIt) {
  StartRumble(driven, 0.8f, 0.4f, 3.0f, 0.6f);
  // Priority 0.5 is below the running 0.6, so strengths, time and priority stay as they were. The
  // device is still sent a second command, equal to the first.
  StartRumble(driven, 0.1f, 0.1f, 1.0f, 0.5f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleLow(), 0.8f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleHigh(), 0.4f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleTimeLeft(), 3.0f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumblePriority(), 0.6f);
  ASSERT_EQ(input.RumbleLog().size(), 2u);
  EXPECT_EQ(input.RumbleLog()[1].left, input.RumbleLog()[0].left);
  EXPECT_EQ(input.RumbleLog()[1].right, input.RumbleLog()[0].right);

  StartRumble(driven, 0.2f, 0.3f, 1.0f, 0.6f);
  EXPECT_FLOAT_EQ(Pad(1)->GetRumbleLow(), 0.2f) << "an equal priority takes over";
}

TEST_F(SimGamepadRumbleTest, PausingReachesTheSameDeviceAndSilencesIt) {
  StartRumble(driven, 0.8f, 0.4f, 3.0f, 0.6f);
  input.ClearRumbleLog();
  SetRumblePaused(driven, true);
  EXPECT_TRUE(Pad(1)->IsRumblePaused());
  EXPECT_FALSE(Pad(0)->IsRumblePaused());
  ASSERT_EQ(input.RumbleLog().size(), 1u);
  EXPECT_EQ(input.RumbleLog()[0].user, 1u);
  EXPECT_EQ(input.RumbleLog()[0].left, 0);
  // Pausing kept the rumble itself, so resuming sends a strength above zero again without another
  // StartRumble.
  SetRumblePaused(driven, false);
  EXPECT_FALSE(Pad(1)->IsRumblePaused());
  EXPECT_GT(input.RumbleLog().back().left, 0);
}

}  // namespace
