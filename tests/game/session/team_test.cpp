// The rules' team records and hint table: member lists and per-type counts
// as team components join and leave, the rules hearing of each change, the
// records' colours and reflected team value, and the four hint functions
// as scripts call them in a real Lua state.
#include "game/session/team.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "app/script/script_namespaces.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "game/player/co_team.h"
#include "game/session/game_rules.h"
#include "game/session/game_session.h"
#include "game/session/session_manager.h"
#include "game/session/session_table.h"
#include "net/messages/net_message.h"
#include "net/session/host_type.h"
#include "net/session/net_session_info.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/reflection/attribute.h"
#include "object/reflection/object_text.h"
#include "object/script/script_binding_table.h"
#include "object/entity/message.h"
#include "physics/co_physics.h"
#include "tests/support/log_capture.h"

namespace {

// What the rules heard, in order: "+<team> <entity name>" / "-<team> ...".
std::vector<std::string> g_teamEvents;

// Tests identify entities by the prototype name that Make gives them, so names should differ
// within a test.
std::string EventName(Entity* entity) { return entity->GetPrototypeName().Text(); }

class TeamTestRules : public GameRules {
public:
  static constexpr const char* kTypeName = "TeamTestRules";
  static RTTIType* GetStaticType() {
    // The factory lets the session create these rules from the type name alone.
    return StaticTypeRecord<TeamTestRules>(&GameRules::GetStaticType, &ClassFactory<TeamTestRules>, nullptr,
                                           kMEMTAG_Object);
  }
  // The output is set to null so that a caller does not go on with an uninitialised pointer.
  void SpawnPlayer(s32, const vec3&, const quat&, PlayerSetupData*, s32, u32, s32, s32, Entity*& out) override {
    out = nullptr;
  }
  // No level was loaded, so there is nothing to tear down.
  void EndGame() override {}
  void OnTeamMemberAdded(Entity* entity, s32 team) override {
    g_teamEvents.push_back("+" + std::to_string(team) + " " + EventName(entity));
  }
  void OnTeamMemberRemoved(Entity* entity, s32 team) override {
    g_teamEvents.push_back("-" + std::to_string(team) + " " + EventName(entity));
  }
};

class TeamTestSession : public GameSession {
public:
  // The rules are looked up by name, so their type must have been registered before; SetUp does
  // this by calling GetStaticType.
  GameRules* CreateRules() override { return CreateRulesNamed(TeamTestRules::kTypeName); }
};

// An entity type of its own, counted apart from plain entities.
class TeamTestCritter : public Entity {
public:
  static constexpr const char* kTypeName = "TeamTestCritter";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<TeamTestCritter>(&Entity::GetStaticType, &ClassFactory<TeamTestCritter>, nullptr,
                                             kMEMTAG_Entity);
  }
  // Set after the Entity constructor has run, so that the object carries its own type and is
  // counted under its own name.
  TeamTestCritter() { Type = GetStaticType(); }
};

// A hint that notes its deletion.
struct CountedHint : HintTable::Hint {
  // The counter belongs to the test and must outlive the hint, whose destructor increments it.
  explicit CountedHint(int* deleted) : deleted(deleted) {}
  ~CountedHint() override { ++*deleted; }
  int* deleted;
};

// A running game: a current session with test rules, and entities that
// are deleted at the end.
class TeamTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterNetMessageTypes();
    g_teamEvents.clear();
    TeamTestRules::GetStaticType();
    // Entities find a component class by type only when the class was
    // registered before they were made, as the game's start-up does.
    CoTeam::GetStaticType();
    CoPhysics::GetStaticType();
    manager = new SessionManager;
    session = new TeamTestSession;
    // The session is handed to the manager's table, and the fixture does not delete it itself.
    manager->GetSessionTable()->AddSession(session);
    NetSessionInfo info;
    info.hostType = kHT_None;
    ASSERT_TRUE(session->OpenNetSession(&info, 0));
    session->GetNetSession()->UpdateSessionInfo(info);
    // The match state is written directly, with no start-up of a match. The checks that follow
    // make sure that this session and its rules really are the current ones, since team components
    // are expected to find them that way.
    session->GetNetSession()->state = NetSession::kInMatch;
    ASSERT_EQ(manager->GetCurrentSession(), session);
    rules = session->CreateRules();
    ASSERT_NE(rules, nullptr);
    ASSERT_EQ(GetCurrentRules(), rules);
  }
  void TearDown() override {
    // Entities go first, while the manager and any rules still exist, so that team components
    // attached to them can leave their records.
    for (Entity* entity : entities) delete entity;
    FlushDestroyedComponents();
    delete manager;
    NetMessageFactory::DestroyRegistry();
  }

  Entity* Make(const char* name, bool critter = false) {
    Entity* entity = critter ? new TeamTestCritter : new Entity;
    entity->SetPrototypeName(Name::Intern(name));
    // TearDown deletes whatever is in this list. A test that deletes an entity itself must also
    // take it out, or it would be deleted twice.
    entities.push_back(entity);
    return entity;
  }
  // Keeps the order of the record's own list, which the removal tests rely on.
  static std::vector<std::string> Members(const Team& team) {
    std::vector<std::string> names;
    for (Entity* entity : team.GetMembers()) names.push_back(EventName(entity));
    return names;
  }

  SessionManager* manager = nullptr;
  GameSession* session = nullptr;
  GameRules* rules = nullptr;
  std::vector<Entity*> entities;
  const Name critterType = Name::Intern(TeamTestCritter::kTypeName);
  const Name entityType = Name::Intern(Entity::kTypeName);
};

using Events = std::vector<std::string>;
using Names = std::vector<std::string>;

}  // namespace

// Counts are kept under the exact type name: two critters and one plain entity give 2 and 1,
// although a critter is also an Entity.
TEST_F(TeamTest, MembersAreCountedPerEntityTypeAndTheLastOneTakesItsTypesKey) {
  Team& team = *rules->GetTeam(kTEAM_Hostile);
  Entity* a = Make("a", true);
  Entity* b = Make("b", true);
  Entity* plain = Make("plain");
  team.AddMember(a);
  team.AddMember(b);
  team.AddMember(plain);
  EXPECT_EQ(team.GetTypeCount(critterType), 2u);
  EXPECT_EQ(team.GetTypeCount(entityType), 1u);

  team.RemoveMember(a);
  EXPECT_EQ(team.GetTypeCount(critterType), 1u);
  EXPECT_TRUE(team.HasTypeCount(critterType));
  team.RemoveMember(b);
  // The key itself must go with the last critter. GetTypeCount alone could not show this, as it
  // gives 0 for an absent key too.
  EXPECT_FALSE(team.HasTypeCount(critterType));
  EXPECT_EQ(team.GetTypeCount(critterType), 0u);
  EXPECT_EQ(team.GetTypeCount(entityType), 1u);
  EXPECT_EQ(Members(team), Names({"plain"}));
  EXPECT_EQ(g_teamEvents, Events({"+3 a", "+3 b", "+3 plain", "-3 a", "-3 b"}));
}

TEST_F(TeamTest, RemovingAMemberMovesTheLastMemberIntoItsPlace) {
  Team& team = *rules->GetTeam(kTEAM_Player0);
  for (const char* name : {"first", "second", "third"}) team.AddMember(Make(name));
  // The list is first, second, third. Taking out the first moves the third into slot 0, which
  // leaves third, second. Member order is therefore not joining order once something has been
  // removed.
  team.RemoveMember(entities[0]);
  EXPECT_EQ(Members(team), Names({"third", "second"}));
  EXPECT_EQ(team.GetTypeCount(entityType), 2u);
}

// A removal that finds nothing to remove must not leave a count of -1
// behind (which a later member would raise to 0 and hide) nor tell the
// rules of a member that never was.
TEST_F(TeamTest, RemovingAnEntityThatIsNoMemberChangesNothing) {
  Team& team = *rules->GetTeam(kTEAM_Flora);
  Entity* member = Make("member");
  team.AddMember(member);
  // Drops the event of the member's own joining, so that anything logged from here on comes from a
  // removal.
  g_teamEvents.clear();

  struct Case {
    const char* what;
    Entity* entity;
  };
  const Case cases[] = {
      {"a stranger of a counted type", Make("stranger")},
      {"a stranger of a type without count", Make("critter", true)},
      {"no entity", nullptr},
  };
  for (const Case& c : cases) {
    team.RemoveMember(c.entity);
    EXPECT_EQ(team.GetTypeCount(entityType), 1u) << c.what;
    EXPECT_FALSE(team.HasTypeCount(critterType)) << c.what;
    EXPECT_EQ(Members(team), Names({"member"})) << c.what;
  }
  // A member whose type record changed since it joined has no count to
  // take away either.
  member->Type = TeamTestCritter::GetStaticType();
  team.RemoveMember(member);
  // The real type is put back before the entity is used or deleted again.
  member->Type = Entity::GetStaticType();
  EXPECT_EQ(Members(team), Names({"member"}));
  EXPECT_FALSE(team.HasTypeCount(critterType));
  EXPECT_TRUE(g_teamEvents.empty()) << g_teamEvents.front();

  // With a stray -1 left behind, this addition would give 0 in place of 1.
  team.AddMember(Make("critter2", true));
  EXPECT_EQ(team.GetTypeCount(critterType), 1u);
}

TEST_F(TeamTest, TheRulesKeepThirteenRecordsColouredByTeam) {
  struct Case {
    s32 team;
    f32 red, green, blue;
  };
  const Case cases[] = {
      {kTEAM_Neutral, 0.5f, 0.5f, 0.5f}, {kTEAM_Player0, 1.0f, 1.0f, 1.0f}, {kTEAM_Player1, 1.0f, 0.0f, 0.0f},
      {kTEAM_Hostile, 0.0f, 0.0f, 0.0f}, {kTEAM_Huge_Predator, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const Team* team = rules->GetTeam(c.team);
    ASSERT_NE(team, nullptr) << c.team;
    EXPECT_EQ(team->GetTeam(), c.team);
    EXPECT_EQ(team->colour[0], c.red) << c.team;
    EXPECT_EQ(team->colour[1], c.green) << c.team;
    EXPECT_EQ(team->colour[2], c.blue) << c.team;
    EXPECT_EQ(team->colour[3], 0.4f) << c.team;
    EXPECT_EQ(team->flag, 0u) << c.team;
    EXPECT_TRUE(team->GetMembers().IsEmpty());
  }
  // A record's index is its team number, for the whole range from 0 to kTeamCount - 1. Either
  // neighbour of that range gives null.
  for (s32 team = 0; team < GameRules::kTeamCount; ++team) EXPECT_EQ(rules->GetTeam(team)->GetTeam(), team);
  EXPECT_EQ(rules->GetTeam(-1), nullptr);
  EXPECT_EQ(rules->GetTeam(GameRules::kTeamCount), nullptr);
}

TEST_F(TeamTest, ARecordReadsAndWritesItsTeamAsTheEnumeratorName) {
  const Array<Attribute*>& attributes = *Team::GetAttributes();
  ASSERT_EQ(attributes.Count(), 1u);
  EXPECT_STREQ(attributes[0]->Name.Text(), "Team");

  TextOutputDataStream out;
  WriteObjectText(out, rules->GetTeam(kTEAM_Player1));
  // The value is written as its enumerator name and not as a number, so the text depends on the
  // names in the team enum.
  EXPECT_EQ(std::string(out.CopyText().CStr()), "Team{Team=kTEAM_Player1;}");

  TextInputDataStream in("Team{Team=kTEAM_Huge_Predator;}");
  RTTIObject* object = nullptr;
  // Reading creates a new object, separate from the records of the rules. The test owns it, checks
  // its type before the cast and deletes it at the end.
  ASSERT_TRUE(ReadObjectText(in, object));
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->GetType(), Team::GetStaticType());
  EXPECT_EQ(static_cast<Team*>(object)->GetTeam(), kTEAM_Huge_Predator);
  delete object;
}

TEST_F(TeamTest, ATeamComponentJoinsOnAttachingMovesWithItsTeamAndLeavesOnDetaching) {
  Entity* entity = Make("unit");
  auto* component = new CoTeam;
  // Writing the field directly moves nothing. Attaching the component is what joins the record of
  // this team.
  component->Team = kTEAM_Player1;
  entity->AddComponent(component);
  EXPECT_EQ(Members(*rules->GetTeam(kTEAM_Player1)), Names({"unit"}));

  component->SetTeam(kTEAM_Hostile);
  EXPECT_TRUE(rules->GetTeam(kTEAM_Player1)->GetMembers().IsEmpty());
  EXPECT_EQ(Members(*rules->GetTeam(kTEAM_Hostile)), Names({"unit"}));

  // RemoveComponent detaches without destroying, which is why the same component can be changed
  // and attached again below.
  entity->RemoveComponent(component);
  EXPECT_TRUE(rules->GetTeam(kTEAM_Hostile)->GetMembers().IsEmpty());
  EXPECT_FALSE(rules->GetTeam(kTEAM_Hostile)->HasTypeCount(entityType));

  // Detached, only the value changes; the entity joins when it attaches.
  component->SetTeam(kTEAM_Flora);
  EXPECT_TRUE(rules->GetTeam(kTEAM_Flora)->GetMembers().IsEmpty());
  entity->AddComponent(component);
  EXPECT_EQ(Members(*rules->GetTeam(kTEAM_Flora)), Names({"unit"}));
  // Player1 is 2, Hostile 3 and Flora 4. The change to Flora while detached adds no event of its
  // own; "+4" comes from attaching again.
  EXPECT_EQ(g_teamEvents, Events({"+2 unit", "-2 unit", "+3 unit", "-3 unit", "+4 unit"}));

  // An entity that goes leaves no pointer to itself behind.
  delete entity;
  // The entity has been deleted here, so TearDown must not find it in the list.
  entities.clear();
  EXPECT_TRUE(rules->GetTeam(kTEAM_Flora)->GetMembers().IsEmpty());
}

TEST_F(TeamTest, ATeamOutsideZeroToTwelveIsRefusedWithAWarningAndTheTeamKept) {
  Entity* entity = Make("unit");
  auto* component = new CoTeam;
  auto* physics = new CoPhysics();
  entity->AddComponent(physics);
  entity->AddComponent(component);
  component->SetTeam(kTEAM_Hostile);
  // Applying the pending changes clears the dirty flags. The zero expected below then proves that
  // the refused calls did not touch the physics component.
  physics->ApplyPendingChanges();
  g_teamEvents.clear();
  LogCapture log;
  // Fifteen is the case to note: it would fit the four bits that the collision word has for the
  // team, yet it is beyond the last team, 12. Each of the five values must give one warning.
  for (s32 team : {s32(kTEAM_Default), -1, s32(GameRules::kTeamCount), 15, 1000}) component->SetTeam(team);
  EXPECT_EQ(component->GetTeam(), kTEAM_Hostile);
  EXPECT_EQ(log.CountContaining("is not a team"), 5);
  EXPECT_EQ(physics->GetCollisionTeam(), kTEAM_Hostile);
  EXPECT_EQ(physics->GetDirtyFlags(), 0u);
  EXPECT_TRUE(g_teamEvents.empty());
  // The entity is still a member of its last valid team, so destroying the component must take it
  // out of that record.
  entity->DestroyComponent(component);
  EXPECT_TRUE(rules->GetTeam(kTEAM_Hostile)->GetMembers().IsEmpty());
}

namespace {

std::vector<std::string> g_teamMessages;

void RecordTeamChanges(Message* message, RTTIObject* target) {
  // The hook can be called for messages of other types, so the type is tested before the cast.
  if (!IsA(message->GetType(), TeamChangedMessage::GetStaticType())) return;
  auto* changed = static_cast<TeamChangedMessage*>(message);
  (void)target;
  // An entry reads new team, old team, flag: "3 1 1" is a move from team 1 to team 3 with the flag
  // set.
  g_teamMessages.push_back(std::to_string(changed->m_newTeam) + " " + std::to_string(changed->m_oldTeam) + " " +
                           std::to_string(changed->m_flag));
}

}  // namespace

TEST_F(TeamTest, SetTeamMovesTheEntityThenTellsItAndTheSameTeamDoesNothing) {
  Entity* entity = Make("unit");
  auto* component = new CoTeam;
  component->Team = kTEAM_Player0;
  entity->AddComponent(component);
  g_teamEvents.clear();
  g_teamMessages.clear();
  SetMessageHook(&RecordTeamChanges);
  // Asking for the current team must stop early. Otherwise the entity would leave and join the
  // same record, and the rules and the entity would hear of a change that did not happen.
  component->SetTeam(kTEAM_Player0);
  EXPECT_TRUE(g_teamMessages.empty());
  EXPECT_TRUE(g_teamEvents.empty());
  component->SetTeam(kTEAM_Hostile);
  // The hook is taken off before the component is destroyed, so the list holds nothing but what
  // the SetTeam calls sent.
  SetMessageHook(nullptr);
  EXPECT_EQ(g_teamEvents, Events({"-1 unit", "+3 unit"}));
  EXPECT_EQ(g_teamMessages, std::vector<std::string>({"3 1 1"}));
  entity->DestroyComponent(component);
}

TEST_F(TeamTest, TheTeamLivesInBitsSeventeenToTwentyOfThePhysicsWordWhileAttached) {
  struct Case {
    const char* what;
    bool physicsFirst;
  } cases[] = {{"physics, then team", true}, {"team, then physics", false}};
  for (const Case& c : cases) {
    Entity* entity = Make(c.what);
    auto* team = new CoTeam;
    team->Team = kTEAM_Large_Predator;
    auto* physics = new CoPhysics();
    // With all bits set, a write outside the four team bits would show up as a cleared bit.
    physics->SetCollisionWord(0xffffffffu);
    physics->ApplyPendingChanges();
    // The cast gives both branches of the conditional a common type. The two calls attach the
    // components in the order the case asks for, as either one may arrive second and must still
    // bring the team into the word.
    entity->AddComponent(c.physicsFirst ? static_cast<Component*>(physics) : team);
    entity->AddComponent(c.physicsFirst ? static_cast<Component*>(team) : physics);
    // The mask 0xf << 17 is 0x1e0000. Clearing it gives 0xffe1ffff, and adding team 10, shifted to
    // 0x140000, gives 0xfff5ffff.
    EXPECT_EQ(physics->GetCollisionWord(), (0xffffffffu & ~(0xfu << 17)) | (10u << 17)) << c.what;
    EXPECT_TRUE(physics->GetDirtyFlags() & kPHYSDIRTY_CollisionWord) << c.what;
    physics->ApplyPendingChanges();
    team->SetTeam(kTEAM_Small_Herbivore);
    EXPECT_EQ(physics->GetCollisionTeam(), kTEAM_Small_Herbivore) << c.what;
    physics->ApplyPendingChanges();
    entity->DestroyComponent(team);
    // Once the team component is gone its four bits are zero and the others are untouched:
    // 0xffe1ffff. The earlier ones in that field are not restored.
    EXPECT_EQ(physics->GetCollisionWord(), 0xffffffffu & ~(0xfu << 17)) << c.what;
    entity->DestroyComponent(physics);
  }
}

TEST_F(TeamTest, TheRelationOfTwoEntitiesReadsRowBColumnAAndIsNeutralWithoutTeams) {
  auto withTeam = [this](const char* name, s32 team) {
    Entity* entity = Make(name);
    auto* component = new CoTeam;
    // The team is set before attaching, so the entity joins the right record at once.
    component->Team = team;
    entity->AddComponent(component);
    return entity;
  };
  Entity* player = withTeam("player", kTEAM_Player0);
  Entity* partner = withTeam("partner", kTEAM_Player0);
  Entity* hostile = withTeam("hostile", kTEAM_Hostile);
  Entity* neutral = withTeam("neutral", kTEAM_Neutral);
  Entity* teamless = Make("teamless");
  struct Case {
    Entity* a;
    Entity* b;
    int relation;
  } cases[] = {
      {player, partner, 1}, {player, hostile, 2},   {hostile, neutral, 0}, {neutral, hostile, 2},
      {nullptr, player, 0}, {teamless, hostile, 0}, {hostile, teamless, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetTeamRelation(c.a, c.b), c.relation)
        << (c.a != nullptr ? c.a->GetName().Text() : "null") << " / " << c.b->GetName().Text();
}

// Rules that end while team components live on are not reached through
// them afterwards, and components that joined no record of the next
// rules (they attached under other rules or while no game ran) leave
// those records alone when they go.
TEST_F(TeamTest, ComponentsThatJoinedOtherRulesOrNoneLeaveLaterRulesAlone) {
  auto attach = [](Entity* entity, s32 team) {
    auto* component = new CoTeam;
    component->Team = team;
    entity->AddComponent(component);
    return component;
  };
  CoTeam* veteran = attach(Make("veteran"), kTEAM_Player1);
  // The veteran is still attached and its record is destroyed with the rules, so it must not reach
  // for that record later.
  session->DestroyRules();
  ASSERT_EQ(GetCurrentRules(), nullptr);
  CoTeam* early = attach(Make("early"), kTEAM_Player0);
  // Both components now carry Player1, the team whose record is watched under the next rules. This
  // change happens with no rules running and so joins nothing.
  early->SetTeam(kTEAM_Player1);

  rules = session->CreateRules();
  ASSERT_NE(rules, nullptr);
  Team& team = *rules->GetTeam(kTEAM_Player1);
  // A real member of the same entity type. If a leaving component wrongly took something from this
  // record, the count of 1 or the member list would show it.
  team.AddMember(Make("other"));
  g_teamEvents.clear();
  for (CoTeam* component : {veteran, early}) component->GetOwner()->DestroyComponent(component);
  EXPECT_EQ(Members(team), Names({"other"}));
  EXPECT_EQ(team.GetTypeCount(entityType), 1u);
  EXPECT_TRUE(g_teamEvents.empty()) << g_teamEvents.front();
}

TEST_F(TeamTest, TheHintTableDeletesEveryRecordItOwns) {
  int deleted = 0;
  {
    HintTable table;
    table.Add(Name::Intern("jump"), new CountedHint(&deleted));
    HintTable::Hint* second = new CountedHint(&deleted);
    // The second hint under "jump" replaces the first as the one found, but both must be deleted.
    // Three additions give two keys, and "swim" counts although its hint is null.
    table.Add(Name::Intern("jump"), second);
    table.Add(Name::Intern("swim"), nullptr);
    EXPECT_EQ(table.Find(Name::Intern("jump")), second);
    EXPECT_EQ(table.Count(), 2u);
  }
  EXPECT_EQ(deleted, 2);

  rules->GetHintTable()->Add(Name::Intern("jump"), new CountedHint(&deleted));
  EXPECT_EQ(GetCurrentHintTable(), rules->GetHintTable());
  session->DestroyRules();
  // The third deletion comes from the table that belongs to the rules: it goes with them, and its
  // hints with it.
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(GetCurrentHintTable(), nullptr);
}

namespace {

class HintScriptTest : public TeamTest {
protected:
  void SetUp() override {
    // The base fixture comes first because the hints are added to the table of the rules it
    // creates.
    TeamTest::SetUp();
    RegisterHintScriptFunctions();
    state = luaL_newstate();
    luaL_openlibs(state);
    RegisterScriptTable(state, g_gameScriptBindings);
    // The empty name is a hint like the others. It makes visible what a script call does when its
    // argument is not text.
    for (const char* name : {"jump", "swim", ""}) {
      auto* hint = new HintTable::Hint;
      rules->GetHintTable()->Add(Name::Intern(name), hint);
      // The table owns the hints; these pointers are for reading and setting flags and become
      // invalid when the rules are destroyed.
      hints.push_back(hint);
    }
  }
  void TearDown() override {
    lua_close(state);
    TeamTest::TearDown();
  }

  // Each hint as its three flags: "jump:100 swim:111 :000".
  std::string Flags() const {
    std::string text;
    // Must list the names in the order in which SetUp adds the hints, since both are matched by
    // index.
    const char* names[] = {"jump", "swim", ""};
    for (size_t i = 0; i < hints.size(); ++i) {
      if (!text.empty()) text += " ";
      text += std::string(names[i]) + ":" + std::to_string(hints[i]->enabled) + std::to_string(hints[i]->second) +
              std::to_string(hints[i]->activateOnce);
    }
    return text;
  }
  // Takes three digits per hint with no separators, so at least nine for the three hints.
  // "111011110" sets jump to 111, swim to 011 and the empty name to 110.
  void SetFlags(const std::string& flags) {
    for (size_t i = 0; i < hints.size(); ++i) {
      hints[i]->enabled = u8(flags[i * 3] - '0');
      hints[i]->second = u8(flags[i * 3 + 1] - '0');
      hints[i]->activateOnce = u8(flags[i * 3 + 2] - '0');
    }
  }
  // Runs the chunk; the number of its results, or -1 on an error.
  int Run(const char* chunk) {
    const int top = lua_gettop(state);
    // The call runs only if the chunk compiled. Either failure leaves its message on top of the
    // stack, where it is read before the stack is cut back.
    if (luaL_loadstring(state, chunk) != 0 || lua_pcall(state, 0, LUA_MULTRET, 0) != 0) {
      ADD_FAILURE() << chunk << ": " << lua_tostring(state, -1);
      lua_settop(state, top);
      return -1;
    }
    // The call has taken the chunk off the stack, so whatever lies above the old top is a result.
    // LUA_MULTRET keeps all of them, which lets a test see that a function returns none.
    const int results = lua_gettop(state) - top;
    lua_settop(state, top);
    return results;
  }

  lua_State* state = nullptr;
  std::vector<HintTable::Hint*> hints;
};

}  // namespace

TEST_F(HintScriptTest, HintFunctionsChangeOnlyTheNamedHintAndOnlyWithTheirArgumentCount) {
  struct Case {
    const char* before;
    const char* chunk;
    const char* after;
  };
  // Enabling sets the first flag alone, while disabling clears all three. ActivateHintOnce turns
  // jump from 100 into 101 but leaves swim at 010. A wrong number of arguments changes nothing,
  // even for DisableAllHints, where 'jump' is one too many.
  const Case cases[] = {
      {"000000000", "return game.EnableHint('swim')", "jump:000 swim:100 :000"},
      {"000000000", "return game.EnableHint('nowhere')", "jump:000 swim:000 :000"},
      {"000000000", "return game.EnableHint('swim', 1)", "jump:000 swim:000 :000"},
      {"000000000", "return game.EnableHint()", "jump:000 swim:000 :000"},
      // A name that is no text is the empty text.
      {"000000000", "return game.EnableHint(42)", "jump:000 swim:000 :100"},
      {"111111000", "return game.DisableHint('jump')", "jump:000 swim:111 :000"},
      {"111111000", "return game.DisableHint('nowhere')", "jump:111 swim:111 :000"},
      {"111111000", "return game.DisableHint()", "jump:111 swim:111 :000"},
      {"111011110", "return game.DisableAllHints()", "jump:000 swim:000 :000"},
      {"111011110", "return game.DisableAllHints('jump')", "jump:111 swim:011 :110"},
      {"100010000", "return game.ActivateHintOnce('jump')", "jump:101 swim:010 :000"},
      {"100010000", "return game.ActivateHintOnce('swim')", "jump:100 swim:010 :000"},
      {"100010000", "return game.ActivateHintOnce('jump', 'swim')", "jump:100 swim:010 :000"},
  };
  for (const Case& c : cases) {
    SetFlags(c.before);
    // Zero results, and not -1, also for unknown names and wrong argument counts: such calls are
    // ignored and raise no Lua error.
    EXPECT_EQ(Run(c.chunk), 0) << c.chunk;
    EXPECT_EQ(Flags(), c.after) << c.chunk;
  }
}

TEST_F(HintScriptTest, HintFunctionsDoNothingWithoutAGameOrWithAnEmptyTable) {
  session->DestroyRules();
  // The hints were deleted together with the rules, so the pointers must not be used again.
  hints.clear();
  for (const char* chunk : {"return game.EnableHint('jump')", "return game.DisableHint('jump')",
                            "return game.DisableAllHints()", "return game.ActivateHintOnce('jump')"})
    EXPECT_EQ(Run(chunk), 0) << chunk;

  // New rules start with an empty hint table, since the fixture adds its hints in SetUp alone.
  // This covers the second situation: a game is running but there is nothing to disable.
  rules = session->CreateRules();
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(Run("return game.DisableAllHints()"), 0);
  EXPECT_EQ(rules->GetHintTable()->Count(), 0u);
}
