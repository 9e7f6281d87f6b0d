/*
 * Tests domains, which group entities under a name, both through the C++ interface and through the
 * functions that Lua scripts call. The fixture opens a Lua state for each test, and Run turns a
 * chunk's results into one string, so that no value (#0) and an explicit nil (#1,nil) can be told
 * apart. Scripts hold domains as bare pointers, so many cases check what happens once the domain
 * is gone. Destruction has two routes: a release that waits in a queue until it is flushed, and a
 * deletion at once. Entities of a deleted domain go later, with their world's flush.
 */
#include "object/entity/domain.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/enum_registry.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/type_identity.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/simulation_manager.h"
#include "object/script/script_binding_table.h"
#include "tests/object/object_test_support.h"

namespace objtest {
namespace {

// A real Lua 5.1 state with the "domain", "debug" and "game" tables opened
// as namespaces, the way the script host opens them.
class DomainTest : public ObjectModelTest {
protected:
  void SetUp() override {
    ObjectModelTest::SetUp();
    L = luaL_newstate();
    // The standard libraries already include a table named debug, so that name exists before the
    // debug bindings are opened.
    luaL_openlibs(L);
    for (ScriptBindingTable* table : {&g_domainScriptBindings, &g_debugScriptBindings, &g_gameScriptBindings})
      OpenScriptTable(L, *table);
  }
  void TearDown() override {
    lua_close(L);
    ObjectModelTest::TearDown();
  }

  // Runs a chunk and returns its results joined with "," (nil, strings,
  // numbers, "d:<name>" for a domain); "#n" leads with the result count.
  std::string Run(const std::string& chunk) {
    // Results are counted from this height, and both exits restore it, so repeated calls do not
    // grow the Lua stack.
    int top = lua_gettop(L);
    if (luaL_dostring(L, chunk.c_str()) != 0) {
      // The message is copied into a std::string before lua_settop pops the Lua value that holds
      // it.
      std::string error = lua_tostring(L, -1);
      lua_settop(L, top);
      return "error: " + error;
    }
    std::string out = "#" + std::to_string(lua_gettop(L) - top);
    for (int i = top + 1; i <= lua_gettop(L); ++i) {
      out += ",";
      switch (lua_type(L, i)) {
        case LUA_TNIL: out += "nil"; break;
        case LUA_TSTRING: out += lua_tostring(L, i); break;
        // std::to_string prints a double with six decimals, so a result of 12 would read
        // 12.000000.
        case LUA_TNUMBER: out += std::to_string(lua_tonumber(L, i)); break;
        case LUA_TLIGHTUSERDATA: {
          void* p = lua_touserdata(L, i);
          // Light userdata carries no type, so the pointer is only dereferenced after IsLiveDomain
          // has accepted it. A domain deleted in the meantime shows as "stale".
          out += IsLiveDomain(p) ? std::string("d:") + static_cast<Domain*>(p)->GetName().Text() : "stale";
          break;
        }
        default: out += lua_typename(L, lua_type(L, i));
      }
    }
    lua_settop(L, top);
    return out;
  }
  // Lua stores just the address and does not own the domain, so the global stays set after the
  // domain is deleted. Several tests depend on that.
  void SetGlobalDomain(const char* name, Domain* domain) {
    lua_pushlightuserdata(L, domain);
    lua_setglobal(L, name);
  }

  lua_State* L = nullptr;
};

TEST(ScriptBindingTable, EntriesPastTheCapacityAreCountedButNotWritten) {
  ScriptBindingEntry storage[2] = {};
  ScriptBindingTable table{"t", storage, 0, 2};
  auto fn = [](lua_State*) { return 0; };
  table.Append("a", fn);
  table.Append("b", fn);
  table.Append("c", fn);
  // count goes on to 3 while EntryCount stops at the capacity of 2, which is how the overflow
  // remains visible.
  EXPECT_EQ(table.count, 3u);
  EXPECT_TRUE(table.Overflowed());
  EXPECT_EQ(table.EntryCount(), 2u);
  EXPECT_STREQ(storage[1].name, "b");
}

TEST(ScriptBindingTable, TheDomainFunctionsAreInTheirTablesInOrder) {
  const struct {
    const ScriptBindingTable* table;
    u32 capacity;
    std::vector<std::string> names;
  } cases[] = {
      {&g_domainScriptBindings, 15,
       {"Find", "GetDomainFromEntity", "GetKnownDomain", "GetName", "GetParent", "GetChild", "Create",
        "CreateSubDomain", "Destroy", "DestroyByName", "CleanupDeletedDomains"}},
      {&g_debugScriptBindings, 512, {"GetDomainName", "FindDomain", "DeleteDomain", "GetKnownDomain"}},
      {&g_gameScriptBindings, 675, {"GetKnownDomain"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table->capacity, c.capacity) << c.table->namespaceName;
    // The domain table holds nothing else; the other two are shared, so
    // there the names only have to appear in this order.
    std::vector<std::string> found;
    // Bounded by EntryCount and not by count, which can run past the end of the entries array.
    for (u32 i = 0; i < c.table->EntryCount(); ++i) {
      std::string name = c.table->entries[i].name;
      // Matches are collected in table order, so the comparison below fails on a wrong order, a
      // missing name or a name registered twice.
      if (std::find(c.names.begin(), c.names.end(), name) != c.names.end()) found.push_back(name);
    }
    if (c.table == &g_domainScriptBindings) {
      // The filter above would hide an extra entry, so the total is compared as well.
      EXPECT_EQ(c.table->count, c.names.size());
    }
    EXPECT_EQ(found, c.names) << c.table->namespaceName;
  }
}

TEST_F(DomainTest, ScriptFunctionsGiveNoValueWhenTheArgumentCountIsWrong) {
  const char* calls[] = {
      "return domain.Find()",          "return domain.Find('Player', 1)",
      "return domain.GetKnownDomain()", "return domain.GetName()",
      "return domain.GetParent('Player', 2)", "return domain.GetChild('Player')",
      "return domain.Create()",        "return domain.CreateSubDomain('Player')",
      "return domain.Destroy()",       "return domain.DestroyByName()",
      "return domain.CleanupDeletedDomains(1)", "return debug.GetDomainName()",
      "return debug.FindDomain()",     "return debug.DeleteDomain('Player', 1)",
      "return debug.GetKnownDomain(1, 2)", "return game.GetKnownDomain()",
  };
  for (const char* call : calls) EXPECT_EQ(Run(call), "#0") << call;
  // Wrong calls must also have no side effects: Player was named in a DeleteDomain call with one
  // argument too many and still exists, and nothing was queued for release.
  EXPECT_NE(FindDomain(N("Player")), nullptr);
  EXPECT_EQ(GetReleaseQueueCount(), 0u);
}

TEST_F(DomainTest, KnownDomainsAreReachedFromAllThreeTables) {
  EXPECT_EQ(Run("return domain.GetKnownDomain(0), domain.GetKnownDomain(4)"), "#2,d:Player,d:Debug");
  EXPECT_EQ(Run("return debug.GetKnownDomain(1), game.GetKnownDomain(2)"), "#2,d:Terrain,d:WorldState");
  // Index 3 belongs to kKD_GameMission, whose slot is empty here, while 5 and -1 lie outside the
  // indexes 0 to 4. Each still gives one nil, unlike a wrong argument count, which gives no value.
  EXPECT_EQ(Run("return domain.GetKnownDomain(3), domain.GetKnownDomain(5), domain.GetKnownDomain(-1)"),
            "#3,nil,nil,nil");
  EXPECT_EQ(Run("return domain.GetKnownDomain('Player')"), "#1,nil");
}

TEST_F(DomainTest, ASecondDomainOfTheSameNameIsNotFoundByName) {
  Domain* first = new Domain(N("Scope"));
  Domain* second = new Domain(N("Scope"));
  EXPECT_EQ(FindDomain(N("Scope")), first);
  SetGlobalDomain("second", second);
  // The name leads to the first domain, so the second can only be reached by passing its pointer.
  EXPECT_EQ(Run("return domain.Find('Scope'), domain.Find(second)"), "#2,d:Scope,d:Scope");
  EXPECT_EQ(Run("return domain.Find(''), domain.Find('Nowhere'), domain.Find(7)"), "#3,nil,nil,nil");
  delete second;
  EXPECT_EQ(FindDomain(N("Scope")), first);  // the other's deletion leaves the entry
  delete first;
  EXPECT_EQ(FindDomain(N("Scope")), nullptr);
}

TEST_F(DomainTest, ReleasingTwiceQueuesOnceAndCleanupDeletesTheDomainAndItsEntities) {
  EXPECT_EQ(Run("return domain.Create('Mission')"), "#1,d:Mission");
  Domain* mission = FindDomain(N("Mission"));
  ASSERT_NE(mission, nullptr);
  Entity* e = Entity::Create(N("Candy"), world, mission);
  EntityRef ref = EntityRef::FromEntity(e);

  // A released domain stops being found by name at once, although it is not deleted until the
  // cleanup.
  EXPECT_EQ(Run("domain.Destroy('Mission'); return domain.Find('Mission')"), "#1,nil");
  SetGlobalDomain("mission", mission);
  // The second release has to go through the pointer because the name no longer resolves. The
  // queue count stays at 1, so the cleanup deletes the domain once.
  EXPECT_EQ(Run("domain.Destroy(mission)"), "#0");
  EXPECT_EQ(GetReleaseQueueCount(), 1u);
  EXPECT_TRUE(mission->IsReleased());

  EXPECT_EQ(Run("domain.CleanupDeletedDomains()"), "#0");
  EXPECT_EQ(GetReleaseQueueCount(), 0u);
  EXPECT_FALSE(IsLiveDomain(mission));
  // The entity is only queued; it goes with the world's next flush.
  ASSERT_EQ(ref.Get(), e);
  EXPECT_TRUE(e->IsDeleteQueued());
  EXPECT_TRUE(e->IsReleased());
  EXPECT_EQ(e->GetDomain(), nullptr);
  world->FlushDeletions();
  EXPECT_EQ(ref.Get(), nullptr);
  // The flush returns false when no released domain is waiting.
  EXPECT_FALSE(FlushReleasedDomains());
}

TEST_F(DomainTest, DestroyByNameReleasesTheDomainOfThatName) {
  // No pointer is kept, because the release queue takes over the domain and the flush at the end
  // deletes it.
  new Domain(N("Doomed"));
  EXPECT_EQ(Run("domain.DestroyByName('Doomed'); domain.DestroyByName('Nowhere')"), "#0");
  EXPECT_EQ(GetReleaseQueueCount(), 1u);
  EXPECT_TRUE(FlushReleasedDomains());
}

TEST_F(DomainTest, AddingAnEntityToASecondDomainTakesItFromTheFirst) {
  Domain* player = GetKnownDomain(kKD_Player);
  Domain* terrain = GetKnownDomain(kKD_Terrain);
  // Set before the move so that the entity's persistence has to change: it is persistent in player
  // and must lose that on joining terrain.
  terrain->SetContainsPersistentEntities(false);
  Entity* e = NewEntity();
  EXPECT_EQ(player->GetEntityCount(), 1u);
  EXPECT_TRUE(e->IsPersistent());

  terrain->AddEntity(e);
  EXPECT_EQ(player->GetEntityCount(), 0u);
  EXPECT_EQ(terrain->GetEntityCount(), 1u);
  EXPECT_EQ(terrain->GetEntity(0), e);
  EXPECT_EQ(e->GetDomain(), terrain);
  EXPECT_FALSE(e->IsPersistent());

  e->QueueDelete();
  world->FlushDeletions();
  // Deleting the entity also takes it out of its domain's list, so the domain keeps no dangling
  // pointer.
  EXPECT_EQ(terrain->GetEntityCount(), 0u);
}

TEST_F(DomainTest, ChildrenAreReachedByIndexAndOutOfRangeIndexesGiveNoValue) {
  Domain* parent = new Domain(N("Parent"));
  Domain* a = new Domain(N("ChildA"));
  Domain* b = new Domain(N("ChildB"));
  // Child indexes follow the order of the SetParent calls, which makes ChildA 0 and ChildB 1.
  a->SetParent(parent);
  b->SetParent(parent);
  EXPECT_EQ(Run("return domain.GetChild('Parent', 0), domain.GetChild('Parent', 1)"), "#2,d:ChildA,d:ChildB");
  EXPECT_EQ(Run("return domain.GetChild('Parent', -1)"), "#0");
  EXPECT_EQ(Run("return domain.GetChild('Parent', 2)"), "#0");
  EXPECT_EQ(Run("return domain.GetChild('Nowhere', 0)"), "#0");
  // A domain without a parent gives nil, whereas an unknown name gives no value at all.
  EXPECT_EQ(Run("return domain.GetParent('ChildA'), domain.GetParent('Parent')"), "#2,d:Parent,nil");
  EXPECT_EQ(Run("return domain.GetParent('Nowhere')"), "#0");
  // The second call comes last in the return list and yields nothing, so the whole chunk has one
  // result, not two.
  EXPECT_EQ(Run("return domain.GetName('ChildB'), domain.GetName('Nowhere')"), "#1,ChildB");

  // Moving a under b removes it from parent's list, and b shifts from index 1 to index 0.
  a->SetParent(b);
  EXPECT_EQ(parent->GetChildCount(), 1u);
  EXPECT_EQ(parent->GetChild(0), b);

  // Deleting a parent leaves its children alive and without parent.
  delete b;
  EXPECT_TRUE(IsLiveDomain(a));
  EXPECT_EQ(a->GetParent(), nullptr);
  // The deleted domain was itself a child, so it also had to leave its own parent's list.
  EXPECT_EQ(parent->GetChildCount(), 0u);
  delete a;
  delete parent;
}

TEST_F(DomainTest, CreateFindsOrMakesAndCreateSubDomainDoesNotLinkTheNewDomain) {
  // The name exists already, so the known domain is returned and no second Player is made.
  EXPECT_EQ(Run("return domain.Create('Player')"), "#1,d:Player");
  EXPECT_EQ(FindDomain(N("Player")), GetKnownDomain(kKD_Player));
  EXPECT_EQ(Run("return domain.CreateSubDomain('Player', 'Sub')"), "#1,d:Sub");
  Domain* sub = FindDomain(N("Sub"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetParent(), nullptr);
  EXPECT_EQ(GetKnownDomain(kKD_Player)->GetChildCount(), 0u);
  // The parent must exist even though the new domain is not linked to it; otherwise nothing is
  // created.
  EXPECT_EQ(Run("return domain.CreateSubDomain('Nowhere', 'Other')"), "#0");
  EXPECT_EQ(FindDomain(N("Other")), nullptr);
  EXPECT_EQ(Run("return domain.Create(12)"), "#0");
  delete sub;
}

TEST_F(DomainTest, DebugFunctionsNameFindAndDeleteDomainsAtOnce) {
  EXPECT_EQ(Run("return debug.GetDomainName('Terrain'), debug.GetDomainName('Nowhere')"),
            "#2,Terrain,No domain");
  EXPECT_EQ(Run("return debug.FindDomain('Debug')"), "#1,d:Debug");
  EXPECT_EQ(Run("return debug.FindDomain('Nowhere')"), "#0");

  Domain* scratch = new Domain(N("Scratch"));
  Entity* e = Entity::Create(N("Candy"), world, scratch);
  // Unlike domain.Destroy, this needs no cleanup call: the domain is gone when the chunk returns,
  // while its entity waits for the world's flush.
  EXPECT_EQ(Run("debug.DeleteDomain('Scratch')"), "#0");
  EXPECT_FALSE(IsLiveDomain(scratch));
  EXPECT_TRUE(e->IsDeleteQueued());
}

TEST_F(DomainTest, ADomainPointerAScriptKeptAfterTheDomainWasDeletedIsIgnored) {
  Domain* gone = new Domain(N("Gone"));
  SetGlobalDomain("gone", gone);
  delete gone;
  // The functions differ in how they answer a dead pointer: GetName gives no value, Find gives nil
  // and GetDomainName gives a fixed text.
  EXPECT_EQ(Run("return domain.GetName(gone)"), "#0");
  EXPECT_EQ(Run("return domain.Find(gone)"), "#1,nil");
  EXPECT_EQ(Run("return debug.GetDomainName(gone)"), "#1,No domain");
  EXPECT_EQ(Run("debug.DeleteDomain(gone); domain.Destroy(gone)"), "#0");
  EXPECT_EQ(GetReleaseQueueCount(), 0u);
  // Light userdata that was never a domain is ignored the same way.
  int notADomain = 0;
  SetGlobalDomain("bogus", reinterpret_cast<Domain*>(&notADomain));
  EXPECT_EQ(Run("return debug.GetDomainName(bogus)"), "#1,No domain");
}

TEST_F(DomainTest, DeletingADomainThatWaitsForReleaseDoesNotDeleteItTwice) {
  Domain* queued = new Domain(N("Queued"));
  Entity* e = Entity::Create(N("Candy"), world, queued);
  EXPECT_EQ(Run("domain.Destroy('Queued')"), "#0");
  // The pointer is needed because a released domain is no longer found by name.
  SetGlobalDomain("queued", queued);
  EXPECT_EQ(Run("debug.DeleteDomain(queued)"), "#0");
  // The direct deletion has to withdraw the domain from the release queue, or the next flush would
  // delete freed memory.
  EXPECT_EQ(GetReleaseQueueCount(), 0u);
  EXPECT_FALSE(FlushReleasedDomains());
  EXPECT_TRUE(e->IsDeleteQueued());
}

TEST_F(DomainTest, DeletingAKnownDomainEmptiesItsSlot) {
  EXPECT_EQ(Run("debug.DeleteDomain('Debug')"), "#0");
  EXPECT_EQ(GetKnownDomain(kKD_Debug), nullptr);
  EXPECT_EQ(Run("return domain.GetKnownDomain(4)"), "#1,nil");
}

TEST_F(DomainTest, TheCutsceneHookHearsOfEveryDomainBeingDestroyed) {
  // The static pointer lets the lambda reach the local vector without capturing it.
  static std::vector<std::string>* s_dropped = nullptr;
  std::vector<std::string> dropped;
  s_dropped = &dropped;
  SetCutsceneDomainHook([](Domain* d) { s_dropped->push_back(d->GetName().Text()); });
  delete new Domain(N("Cut"));
  // The hook must be cleared before the test ends, since s_dropped points to a local vector. Uncut
  // then shows that a null hook is simply skipped.
  SetCutsceneDomainHook(nullptr);
  delete new Domain(N("Uncut"));
  EXPECT_EQ(dropped, std::vector<std::string>{"Cut"});
}

TEST_F(DomainTest, SetNameMovesTheTableEntry) {
  Domain* d = new Domain(N("Before"));
  d->SetName(N("After"));
  EXPECT_EQ(FindDomain(N("Before")), nullptr);
  EXPECT_EQ(FindDomain(N("After")), d);
  Domain* byFactory = static_cast<Domain*>(Domain::GetStaticType()->CreateObject());
  // An object made by the type's factory carries a default name but gets no entry in the name
  // table.
  EXPECT_EQ(byFactory->GetName(), N("DefaultDomain"));
  EXPECT_EQ(FindDomain(N("DefaultDomain")), nullptr);
  delete byFactory;
  delete d;
}

TEST_F(DomainTest, GetDomainFromEntityFindsTheDomainOfALiveEntityByPointerOrName) {
  // Two worlds, each with an entity named "Lamp": a name finds the one in
  // the lower-numbered world.
  SimulationManager manager;
  SimWorld* first = new SimWorld(WORLD_Game);
  SimWorld* second = new SimWorld(WORLD_FX);
  manager.AddWorld(first);
  manager.AddWorld(second);
  SimulationManager::SetGlobal(&manager);

  // The entity in the higher-numbered world is made and named first, so creation order cannot
  // explain why 'Lamp' finds the other one.
  Entity* inSecond = Entity::Create(N("Candy"), second, GetKnownDomain(kKD_Terrain));
  inSecond->SetName(N("Lamp"));
  Entity* inFirst = Entity::Create(N("Candy"), first, GetKnownDomain(kKD_Player));
  inFirst->SetName(N("Lamp"));
  Entity* homeless = Entity::Create(N("Candy"), first, nullptr);
  Entity* gone = Entity::Create(N("Candy"), first, GetKnownDomain(kKD_Debug));
  // The casts only satisfy the helper's parameter type; what reaches Lua is the entity's plain
  // address.
  SetGlobalDomain("inSecond", reinterpret_cast<Domain*>(inSecond));
  SetGlobalDomain("homeless", reinterpret_cast<Domain*>(homeless));
  SetGlobalDomain("gone", reinterpret_cast<Domain*>(gone));
  int notAnEntity = 0;
  SetGlobalDomain("bogus", reinterpret_cast<Domain*>(&notAnEntity));
  // Checked while the entity is alive, so that the nil expected further down can only come from
  // its deletion.
  EXPECT_EQ(Run("return domain.GetDomainFromEntity(gone)"), "#1,d:Debug");
  gone->QueueDelete();
  first->FlushDeletions();

  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"return domain.GetDomainFromEntity(inSecond)", "#1,d:Terrain"},
      {"return domain.GetDomainFromEntity('Lamp')", "#1,d:Player"},
      {"return domain.GetDomainFromEntity(homeless)", "#1,nil"},
      {"return domain.GetDomainFromEntity(gone)", "#1,nil"},
      {"return domain.GetDomainFromEntity(bogus)", "#1,nil"},
      {"return domain.GetDomainFromEntity('Nowhere')", "#1,nil"},
      {"return domain.GetDomainFromEntity('')", "#1,nil"},
      {"return domain.GetDomainFromEntity(12)", "#1,nil"},
      {"return domain.GetDomainFromEntity(nil)", "#1,nil"},
      {"return domain.GetDomainFromEntity()", "#0"},
      {"return domain.GetDomainFromEntity(inSecond, 1)", "#0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.call), c.result) << c.call;

  // The manager is a local object, so the global pointer must be cleared before it goes out of
  // scope.
  SimulationManager::SetGlobal(nullptr);
  SetGlobalDomain("inSecond", nullptr);
}

// Uses no fixture, because the behaviour depends on the known domains not being set up.
// DeleteEntities then leaves the count at 1, and deleting the domain only detaches the entity,
// which the test has to delete itself because it has no world.
TEST(DomainLifetime, OutsideTheKnownDomainsADeletedDomainLeavesItsEntitiesAliveWithoutDomain) {
  ASSERT_FALSE(AreDomainsReady());
  Domain* d = new Domain(N("Loose"));
  Entity* e = Entity::Create(N("Candy"), nullptr, d);
  ASSERT_NE(e, nullptr);
  d->DeleteEntities();
  EXPECT_EQ(d->GetEntityCount(), 1u);
  delete d;
  EXPECT_FALSE(e->IsDeleteQueued());
  EXPECT_EQ(e->GetDomain(), nullptr);
  delete e;
}

}  // namespace
// Both enums use the values 0 to 3, so each lookup needs the type key as well as the name.
TEST_F(DomainTest, KnownDomainAndWorldTypeNamesAreRegisteredWithTheirIndexes) {
  RegisterKnownDomainEnum();
  RegisterWorldTypeEnum();
  const struct {
    EnumTypeKey type;
    const char* name;
    s32 value;
  } names[] = {
      {TypeIdentityOf<KnownDomain>(), "kKD_Player", 0},      {TypeIdentityOf<KnownDomain>(), "kKD_Terrain", 1},
      {TypeIdentityOf<KnownDomain>(), "kKD_WorldState", 2},  {TypeIdentityOf<KnownDomain>(), "kKD_GameMission", 3},
      {TypeIdentityOf<KnownDomain>(), "kKD_Debug", 4},       {TypeIdentityOf<WorldType>(), "WORLD_Game", 0},
      {TypeIdentityOf<WorldType>(), "WORLD_FX", 1},          {TypeIdentityOf<WorldType>(), "WORLD_Debug", 2},
      {TypeIdentityOf<WorldType>(), "WORLD_Anvilworks", 3},
  };
  for (const auto& n : names) {
    // Starts at -1, which no row expects, so a lookup that leaves it untouched cannot match.
    s32 value = -1;
    EXPECT_TRUE(EnumRegistry::FindValueByName(n.type, n.name, value)) << n.name;
    EXPECT_EQ(value, n.value) << n.name;
  }
}

TEST_F(DomainTest, FindDomainEntryGivesTheNamesSlotOrMinusOne) {
  // Only the sign is checked, since the slot a name gets is not part of what this test fixes.
  EXPECT_GE(FindDomainEntry(N("Terrain")), 0);
  EXPECT_EQ(FindDomainEntry(N("NoSuchDomainAnywhere")), -1);
}

}  // namespace objtest
