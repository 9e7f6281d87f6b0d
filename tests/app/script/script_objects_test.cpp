// The namespaces of the main state and the readers that turn script values
// into entities, components, prototypes and resources, over real entities
// in two simulation worlds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/call_script_function.h"
#include "app/script/script_host.h"
#include "app/script/script_marshalling.h"
#include "app/script/script_namespaces.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "tests/app/script/script_test_support.h"

// Checks what the main Lua state offers to scripts and how script values are turned back into
// engine objects. The first tests compare the binding tables, the Lua tables made from them and
// the global constants; later ones hand light userdata, texts and Lua tables to the readers and
// compare the pointers that come back. The fixture holds two entities named Alpha in different
// worlds, a Lamp and one component, and makes its manager the global one before any test body
// runs. The component class adds no behaviour: it gives the readers a type distinct from Entity to
// match.
class ScriptObjectsTestComponent : public Component {
public:
  static constexpr const char* kTypeName = "ScriptObjectsTestComponent";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<ScriptObjectsTestComponent>(&Component::GetStaticType,
                                                        &ClassFactory<ScriptObjectsTestComponent>,
                                                        &RTTIObject::GetAttributes, kMEMTAG_Object);
  }
  // Returns the static record, so an object's runtime type is the same pointer that the tests pass
  // as the required type.
  RTTIType* GetType() const override { return GetStaticType(); }
};

namespace {

// Adds the text to the name table if needed, unlike the kNAME_Find lookups further down, which
// leave an unknown text unknown.
Name ScriptObjectsName(const char* text) { return Name::Intern(text, kNAME_Copy); }

class ScriptObjects : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    // Set before the worlds are created; TearDown sets it to 2 for whatever runs next.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    // The order of adding fixes the indices used everywhere below: the game world is 0 and the FX
    // world is 1. The fixture never deletes the worlds itself.
    manager.AddWorld(new SimWorld(WORLD_Game));
    manager.AddWorld(new SimWorld(WORLD_FX));
    SimulationManager::SetGlobal(&manager);
    Domain* player = GetKnownDomain(kKD_Player);
    // The FX entity is created first on purpose of the name test: if 'Alpha' then resolves to
    // inGame, the world's number decided it and not the order of creation.
    inFx = Entity::Create(ScriptObjectsName("Box"), manager.GetWorld(1), player);
    inGame = Entity::Create(ScriptObjectsName("Box"), manager.GetWorld(0), player);
    other = Entity::Create(ScriptObjectsName("Lamp"), manager.GetWorld(0), player);
    ASSERT_TRUE(inFx && inGame && other);
    // Both entities share one name, which makes a lookup by text ambiguous between the two worlds.
    inFx->SetName(ScriptObjectsName("Alpha"));
    inGame->SetName(ScriptObjectsName("Alpha"));
    component = inGame->AddComponentOfType(ScriptObjectsTestComponent::GetStaticType());
    ASSERT_NE(component, nullptr);
    RegisterScriptNamespaces(state);
  }
  // The state closes first, while the entities its light userdata point to still exist. The global
  // pointer is cleared before Shutdown, so nobody can reach the manager through it while its
  // worlds go away.
  void TearDown() override {
    ScriptStateTest::TearDown();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  // LuaToEntity of the value of `expression`.
  RTTIObject* Resolve(const std::string& expression, const RTTIType* required = nullptr) {
    const std::string chunk = "return " + expression;
    if (luaL_dostring(state, chunk.c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(state, -1);
      lua_settop(state, 0);
      return nullptr;
    }
    RTTIObject* object = LuaToEntity(-1, state, required);
    lua_settop(state, 0);
    return object;
  }
  // Light userdata is a bare pointer: Lua neither owns nor checks it, so a test can plant a forged
  // address as easily as a real entity.
  void SetPointer(const char* global, const void* pointer) {
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
    lua_setglobal(state, global);
  }

  SimulationManager manager;
  Entity* inFx = nullptr;
  Entity* inGame = nullptr;
  Entity* other = nullptr;
  Component* component = nullptr;
};

TEST_F(ScriptObjects, BindingTablesHaveTheirCapacities) {
  struct Case {
    const ScriptBindingTable& table;
    const char* name;
    // Number of entries that can be stored. The array is read at this index as well, so app with
    // 260 needs 261 slots.
    u32 capacity;
  };
  const Case cases[] = {
      {g_appScriptBindings, "app", 260},         {g_testScriptBindings, "test", 20},
      {g_inputScriptBindings, "input", 16},      {g_gameScriptBindings, "game", 675},
      {g_dialogScriptBindings, "dialog", 20},    {g_rsScriptBindings, "rs", 10},
      {g_debugScriptBindings, "debug", 512},     {g_animScriptBindings, "anim", 10},
      {g_soundScriptBindings, "sound", 25},      {g_musicScriptBindings, "music", 25},
      {g_domainScriptBindings, "domain", 15},    {g_hudScriptBindings, "hud", 25},
      {g_setupScriptBindings, "setup", 70},      {g_profileScriptBindings, "profile", 60},
      {g_sessionScriptBindings, "session", 50},  {g_cutscenesScriptBindings, "cutscenes", 40},
      {g_rttiScriptBindings, "rtti", 50},        {g_globalDebugScriptBindings, "global_debug", 5},
      {g_lvScriptBindings, "lv", 100},           {g_frontendScriptBindings, "frontend", 60},
      {g_flashScriptBindings, "flash", 50},      {g_leaderboardScriptBindings, "leaderboard", 50},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.table.namespaceName, c.name);
    EXPECT_EQ(c.table.capacity, c.capacity) << c.name;
    // The slot after the last storable entry ends the list.
    EXPECT_EQ(c.table.entries[c.capacity].name, nullptr) << c.name;
  }
}

TEST_F(ScriptObjects, NamespacesBecomeTablesWithEveryStoredEntryAndDebugKeepsItsLibrary) {
  // These 17 tables become Lua tables under their own names. The global_debug table is left out
  // because its entries turn into plain globals, which is checked separately below.
  const ScriptBindingTable* tables[] = {
      &g_appScriptBindings,   &g_testScriptBindings,    &g_inputScriptBindings,   &g_gameScriptBindings,
      &g_dialogScriptBindings, &g_rsScriptBindings,     &g_debugScriptBindings,   &g_animScriptBindings,
      &g_soundScriptBindings, &g_musicScriptBindings,   &g_domainScriptBindings,  &g_hudScriptBindings,
      &g_setupScriptBindings, &g_profileScriptBindings, &g_sessionScriptBindings, &g_cutscenesScriptBindings,
      &g_rttiScriptBindings};
  for (const ScriptBindingTable* table : tables) {
    ASSERT_EQ(Eval(std::string("type(") + table->namespaceName + ")"), "table") << table->namespaceName;
    // Walks the entries stored so far, which may be fewer than the capacity.
    for (u32 i = 0; i < table->EntryCount(); ++i)
      EXPECT_EQ(Eval(std::string("type(") + table->namespaceName + "['" + table->entries[i].name + "'])"),
                "function")
          << table->namespaceName << "." << table->entries[i].name;
  }
  for (u32 i = 0; i < g_globalDebugScriptBindings.EntryCount(); ++i)
    EXPECT_EQ(Eval(std::string("type(") + g_globalDebugScriptBindings.entries[i].name + ")"), "function");
  // The debug bindings share their name with Lua's own library, so registration has to add to the
  // existing table; replacing it would lose traceback.
  EXPECT_EQ(Eval("type(debug.traceback)"), "function");
  EXPECT_EQ(Eval("type(rtti.IterEntities)"), "function");
  // The first four have binding tables but RegisterScriptNamespaces gives them no Lua table, and
  // global_debug never appears as a name itself.
  for (const char* unregistered : {"lv", "frontend", "flash", "leaderboard", "global_debug"})
    EXPECT_EQ(Eval(std::string("type(") + unregistered + ")"), "nil") << unregistered;
}

TEST_F(ScriptObjects, TheNamespaceConstantsAreLightUserdataWithTheirValues) {
  struct Case {
    const char* name;
    int value;
  };
  const Case cases[] = {{"TL_Error", 0},      {"TL_Info", 2},           {"TL_Default", 2},
                        {"TT_Default", 2},    {"TT_VoiceEvent", 13},    {"TT_DebugEvent", 0},
                        {"TT_All", 28},       {"RG_CollisionQuery", 8}, {"RG_DynamicCollision", 6},
                        {"EG_LocalPlayerOnly", 0}, {"EG_TransformOnly", 8}, {"RM_Playback", 2},
                        {"INPUTSTREAM_LuaAll", 3}};
  for (const Case& c : cases) {
    lua_getglobal(state, c.name);
    // The constants are numbers stored in the pointer value, not Lua numbers. A value of 0, such
    // as TL_Error, is therefore a null light userdata, which is still not nil.
    EXPECT_EQ(lua_type(state, -1), LUA_TLIGHTUSERDATA) << c.name;
    EXPECT_EQ(LuaToInt(-1, state), c.value) << c.name;
    lua_pop(state, 1);
  }
}

TEST_F(ScriptObjects, IterEntitiesWalksLiveEntitiesInHandleOrderFilteredByClass) {
  // Counts the entities of one walk and asserts inside the loop that the index rises strictly.
  // Starting `last` at -1 allows a first index of 0, and a repeated entity would trip the
  // assertion.
  ASSERT_EQ(Run("function collect(class)\n"
                "  local n, last = 0, -1\n"
                "  for i, e in rtti.IterEntities(class) do\n"
                "    assert(i > last and type(e) == 'userdata') last = i n = n + 1\n"
                "  end\n"
                "  return n\n"
                "end"),
            "");
  EXPECT_EQ(Eval("collect()"), "3");
  EXPECT_EQ(Eval("collect('Entity')"), "3");
  // A known class that no entity has filters out everything, while a class name nobody knows, as
  // in the next line, filters nothing and gives all 3.
  EXPECT_EQ(Eval("collect('ScriptObjectsTestComponent')"), "0");
  EXPECT_EQ(Eval("collect('NoSuchClassAnywhere')"), "3");
  // Two arguments are one too many: the call returns no values at all, not even an iterator.
  EXPECT_EQ(Eval("select('#', rtti.IterEntities(1, 2))"), "0");
  EXPECT_EQ(Eval("select(2, rtti.IterEntities(5))"), "");
  // The third value is where a generic for starts its control variable; -1 lies below the first
  // index that collect accepts.
  EXPECT_EQ(Eval("select(3, rtti.IterEntities())"), "-1");
  // QueueDelete only marks the entity; the flush of world 0, where it lives, removes it, and the
  // count falls from 3 to 2.
  other->QueueDelete();
  manager.GetWorld(0)->FlushDeletions();
  EXPECT_EQ(Eval("collect()"), "2");
}

TEST_F(ScriptObjects, LuaToEntityResolvesEachFormItAccepts) {
  const RTTIType* entityType = Entity::GetStaticType();
  const RTTIType* componentType = ScriptObjectsTestComponent::GetStaticType();
  // Its address is readable memory that holds no engine object, so the reader has to recognise
  // real objects by more than a non-null pointer.
  int notAnObject = 0;
  SetPointer("E", inGame);
  SetPointer("C", component);
  SetPointer("FORGED", &notAnObject);
  // A plain number in pointer form, as the namespace constants are. The reader must turn it down
  // without following it as an address.
  SetPointer("NUMBERED", reinterpret_cast<void*>(intptr_t(0x12345)));
  SetPointer("NULL", nullptr);
  struct Case {
    const char* expression;
    // Null accepts an object of either class; otherwise the result must be of this type or the
    // reader gives null.
    const RTTIType* required;
    RTTIObject* expected;
  };
  // A __cpp_ref that is present decides the result, even when it is false: with it the component
  // lookup through __script isn't tried, and without it the same table finds the component. That
  // lookup needs __script to be a table holding a usable reference, so the text 'Alpha' isn't
  // enough there. The class named must belong to a component of that entity, so 'Entity' finds
  // nothing.
  const Case cases[] = {
      {"E", nullptr, inGame},
      {"E", entityType, inGame},
      {"E", componentType, nullptr},  // no component lookup from an entity
      {"C", componentType, component},
      {"C", entityType, nullptr},
      {"FORGED", nullptr, nullptr},
      {"NUMBERED", nullptr, nullptr},
      {"NULL", nullptr, nullptr},
      {"'Alpha'", nullptr, inGame},  // the lower-numbered world wins
      {"'Alpha'", entityType, inGame},
      {"'Alpha'", componentType, nullptr},
      {"'Nobody'", nullptr, nullptr},
      {"{__cpp_ref = E}", nullptr, inGame},
      {"{__cpp_ref = C}", componentType, component},
      {"{__cpp_ref = FORGED}", nullptr, nullptr},
      {"{__cpp_ref = false, __script = {__cpp_ref = E}, __component_class = 'ScriptObjectsTestComponent'}",
       nullptr, nullptr},
      {"{__script = {__cpp_ref = E}, __component_class = 'ScriptObjectsTestComponent'}", nullptr, component},
      {"{__script = {__cpp_ref = E}, __component_class = 'ScriptObjectsTestComponent'}", entityType, nullptr},
      {"{__script = {__cpp_ref = false}, __component_class = 'ScriptObjectsTestComponent'}", nullptr, nullptr},
      {"{__script = {__cpp_ref = E}, __component_class = 'Entity'}", nullptr, nullptr},
      {"{__script = 'Alpha', __component_class = 'ScriptObjectsTestComponent'}", nullptr, nullptr},
      {"setmetatable({}, {__index = {__cpp_ref = E}})", nullptr, nullptr},  // raw fields only
      {"7", nullptr, nullptr},
      {"nil", nullptr, nullptr},
      {"print", nullptr, nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Resolve(c.expression, c.required), c.expected)
        << c.expression << (c.required ? std::string(" as ") + c.required->Name.Text() : "");
}

TEST_F(ScriptObjects, AComponentClassNameIsLookedUpWithoutBeingInterned) {
  SetPointer("E", inGame);
  // The check below holds only while nothing else in the process interns this text, so it must not
  // be reused in another test.
  const char* unseen = "ScriptObjectsClassNeverSeenBefore";
  EXPECT_EQ(Resolve(std::string("{__script = {__cpp_ref = E}, __component_class = '") + unseen + "'}"), nullptr);
  // kNAME_Find gives an empty name for a text that isn't in the table, which shows that the failed
  // class lookup left no entry behind.
  EXPECT_TRUE(Name::Intern(unseen, kNAME_Find).IsEmpty());
  // A text naming an entity is interned.
  EXPECT_EQ(Resolve("'ScriptObjectsFreshEntityName'"), nullptr);
  EXPECT_FALSE(Name::Intern("ScriptObjectsFreshEntityName", kNAME_Find).IsEmpty());
}

TEST_F(ScriptObjects, TheEntityResultLetterUsesTheSameReader) {
  SetPointer("E", inGame);
  ASSERT_EQ(Run("function give(x) return x end"), "");
  RTTIObject* out = nullptr;
  int forged = 0;
  // The forged pointer comes second, when `out` still holds inGame from the first round. Expecting
  // null then shows that the result is written even if nothing resolves.
  for (const void* pointer : {static_cast<const void*>(inGame), static_cast<const void*>(&forged)}) {
    lua_getglobal(state, "give");
    const ScriptCallArg args[] = {ScriptCallArg::Pointer(pointer), ScriptCallArg::Out(&out)};
    // The letter before the slash belongs to the pointer argument and the one after it to the out
    // argument. The call succeeds for the forged pointer too: an unresolved entity is a null
    // result, not a failed call.
    EXPECT_TRUE(CallScriptFunction(kScriptNoSelf, args, 2, state, "u/e"));
    EXPECT_EQ(out, pointer == inGame ? static_cast<RTTIObject*>(inGame) : nullptr);
    lua_settop(state, 0);
  }
}

TEST_F(ScriptObjects, PrototypeAndResourceReferencesNeedTheirExactTag) {
  auto* prototype = static_cast<RTTIPrototype*>(Prototype::GetStaticType()->CreateObject());
  ASSERT_NE(prototype, nullptr);
  prototype->ClassType = Entity::GetStaticType();
  RegisterPrototypeType("ScriptObjectsProto", prototype);
  struct Case {
    const char* expression;
    bool prototypeFound;
    const char* resource;  // null: none
  };
  // Tags are compared with case, so 'proto' and 'resource' match nothing. A plain text serves both
  // readers: it is a resource name whether or not a prototype is registered under it, while a
  // tagged table answers only to its own kind.
  const Case cases[] = {
      {"'ScriptObjectsProto'", true, "ScriptObjectsProto"},
      {"{'Proto', 'ScriptObjectsProto'}", true, nullptr},
      {"{'proto', 'ScriptObjectsProto'}", false, nullptr},
      {"{'Resource', 'Data/Thing'}", false, "Data/Thing"},
      {"{'resource', 'Data/Thing'}", false, nullptr},
      {"{'Resource'}", false, nullptr},
      {"{'Proto', 5}", false, nullptr},
      {"'Unknown'", false, "Unknown"},
      {"12", false, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(luaL_dostring(state, (std::string("return ") + c.expression).c_str()), 0);
    EXPECT_EQ(LuaToPrototype(state, 1), c.prototypeFound ? prototype : nullptr) << c.expression;
    // Reads the same slot as LuaToPrototype did, so neither reader may pop or replace the value.
    const char* resource = LuaToResourceName(state, 1);
    // Null is mapped to a marker text on both sides, since a std::string can't be built from a
    // null pointer.
    EXPECT_EQ(resource != nullptr ? std::string(resource) : "<null>", c.resource ? c.resource : "<null>")
        << c.expression;
    lua_settop(state, 0);
  }
  // Unregistered before the reference is dropped, so the registry isn't left with a pointer to a
  // released prototype.
  UnregisterPrototypeType(prototype);
  prototype->Release();
}

TEST_F(ScriptObjects, TestEntitiesArePlainUnnamedEntitiesOfTheDebugDomain) {
  // The argument is a world index, so 1 puts the entity in the FX world.
  Entity* entity = CreateTestEntity(1);
  ASSERT_NE(entity, nullptr);
  EXPECT_STREQ(entity->GetPrototypeName().Text(), "Testing");
  EXPECT_TRUE(entity->IsUnnamed());
  EXPECT_EQ(entity->GetWorld(), manager.GetWorld(1));
  EXPECT_EQ(entity->GetComponentCount(), 0u);
  EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Debug));
}

// A session of two players whose answers the test sets through public fields between calls.
class ScriptObjectsSessionHooks : public SessionHooks {
public:
  bool HasLocalPlayer() override { return hasLocal; }
  s32 GetLocalPlayerIndex() override { return localIndex; }
  u32 GetPlayerCount() override { return 2; }
  // The index isn't checked here, so callers have to compare it with GetPlayerCount first. The
  // cases with 2, -1 and 5 below rely on that.
  Entity* GetPlayerEntity(u32 index) override { return players[index]; }
  bool hasLocal = true;
  s32 localIndex = 0;
  Entity* players[2] = {};
};

TEST_F(ScriptObjects, TheLocalPlayerIsTheConsolePlayerOrElseTheSessionsLocalOne) {
  ScriptObjectsSessionHooks session;
  session.players[0] = inGame;
  session.players[1] = other;
  SetSessionHooks(&session);
  // GetLocalPlayerEntity takes no state, so __currentPlayer is read from the one made current
  // here.
  SetCurrentScriptState(state);
  struct Case {
    bool hasLocal;
    s32 localIndex;
    const char* currentPlayer;  // Lua value of __currentPlayer
    Entity* expected;
  };
  // A number in __currentPlayer overrides the session's index, and one out of range gives null
  // instead of falling back. The text '1' is not taken as a number, so index 0 of the session
  // applies. Without a local player the result is null even if __currentPlayer names a valid one.
  const Case cases[] = {
      {true, 0, "nil", inGame},   {true, 1, "nil", other},   {true, 0, "1", other},
      {true, 1, "0", inGame},     {true, 0, "'1'", inGame},  {true, 0, "2", nullptr},
      {true, -1, "nil", nullptr}, {true, 5, "nil", nullptr}, {false, 0, "0", nullptr},
  };
  for (const Case& c : cases) {
    session.hasLocal = c.hasLocal;
    session.localIndex = c.localIndex;
    ASSERT_EQ(Run(std::string("__currentPlayer = ") + c.currentPlayer), "");
    EXPECT_EQ(GetLocalPlayerEntity(), c.expected) << c.localIndex << " " << c.currentPlayer;
  }
  // Both globals are cleared because the session is a local object and the state closes in
  // TearDown.
  SetCurrentScriptState(nullptr);
  SetSessionHooks(nullptr);
}

}  // namespace
