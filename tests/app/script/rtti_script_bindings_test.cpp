// The "rtti" namespace in a main state over real entities, components,
// messages and a state machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "app/script/rtti_script_bindings.h"
#include "app/script/script_namespaces.h"
#include "core/math/vector.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/action.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/simulation/state_machine.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "tests/app/script/script_test_support.h"

// The gap between 0 and 7 makes a mix-up of an enumerator's position with its value show.
enum RttiTestGait : s32 { kRTTIGAIT_Walk = 0, kRTTIGAIT_Run = 7 };
KW_TYPE_NAME(RttiTestGait, "RttiTestGait");

// A message and a component that counts what it receives.
class RttiTestPing : public Message {
public:
  static constexpr const char* kTypeName = "RttiTestPing";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RttiTestPing>(&Message::GetStaticType, &ClassFactory<RttiTestPing>,
                                          &Message::GetAttributes, kMEMTAG_Object);
  }
  RTTIType* GetType() const override { return GetStaticType(); }
};

class CoRttiTest : public Component {
public:
  static constexpr const char* kTypeName = "CoRttiTest";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<CoRttiTest>(&Component::GetStaticType, &ClassFactory<CoRttiTest>,
                                        &CoRttiTest::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes();
  RTTIType* GetType() const override { return GetStaticType(); }
  // IsA also accepts classes derived from the ping, and other messages leave the count alone. The
  // counter is how a test sees that a delivery really reached the component.
  void HandleMessage(Message* message) override {
    if (IsA(message->GetType(), RttiTestPing::GetStaticType())) ++pings;
  }

  // Each field has a different value type, so each one takes its own path through the script
  // conversions. pings is left out of the attribute list and is read from C++ alone.
  bool Flag = false;
  s32 Count = 0;
  u32 Mask = 0;
  f32 Speed = 0;
  vec2 Offset;
  vec3 Position;
  Euler Facing;
  Color Tint;
  Entity* Target = nullptr;
  Name Label;
  String Title;
  EntityRef Friend;
  RttiTestGait Gait = kRTTIGAIT_Walk;
  u64 Wide = 0;
  s32 pings = 0;
};

// A second class derived from the first, for class filters.
class CoRttiTestDerived : public CoRttiTest {
public:
  static constexpr const char* kTypeName = "CoRttiTestDerived";
  static RTTIType* GetStaticType() {
    // The attribute getter is the parent's, so this class adds no attributes of its own. Only its
    // type record differs, which is enough for tests that look up a component by its base class.
    return StaticTypeRecord<CoRttiTestDerived>(&CoRttiTest::GetStaticType, &ClassFactory<CoRttiTestDerived>,
                                               &CoRttiTest::GetAttributes, kMEMTAG_Object);
  }
  RTTIType* GetType() const override { return GetStaticType(); }
};

class RttiTestIdle : public KW::State {
public:
  static constexpr const char* kTypeName = "RttiTestIdle";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RttiTestIdle>(&KW::State::GetStaticType, &ClassFactory<RttiTestIdle>,
                                          &KW::State::GetAttributes, kMEMTAG_Entity);
  }
  RTTIType* GetType() const override { return GetStaticType(); }
};

class RttiTestWalk : public Action {
public:
  static constexpr const char* kTypeName = "RttiTestWalk";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<RttiTestWalk>(&Action::GetStaticType, &ClassFactory<RttiTestWalk>,
                                          &Action::GetAttributes, kMEMTAG_Entity);
  }
  RTTIType* GetType() const override { return GetStaticType(); }
};

template <class T>
void RttiTestMember(Array<Attribute*>& list, s32 offset, const char* name) {
  // The attribute stores the member's byte offset, not a pointer, so one list serves every
  // instance of the class.
  AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<T>(offset, name));
}

Array<Attribute*>* CoRttiTest::GetAttributes() {
  // Naming Component as the base ties this list to the parent's attributes. The names given here
  // are the strings that scripts pass to GetAttribute and SetAttribute, so renaming one breaks
  // those calls at run time and not at compile time.
  return ClassAttributeList<CoRttiTest, Component>([](Array<Attribute*>& list) {
    using C = CoRttiTest;
    RttiTestMember<bool>(list, KW_ATTRIBUTE_OFFSET(C, Flag), "Flag");
    RttiTestMember<s32>(list, KW_ATTRIBUTE_OFFSET(C, Count), "Count");
    RttiTestMember<u32>(list, KW_ATTRIBUTE_OFFSET(C, Mask), "Mask");
    RttiTestMember<f32>(list, KW_ATTRIBUTE_OFFSET(C, Speed), "Speed");
    RttiTestMember<vec2>(list, KW_ATTRIBUTE_OFFSET(C, Offset), "Offset");
    RttiTestMember<vec3>(list, KW_ATTRIBUTE_OFFSET(C, Position), "Position");
    RttiTestMember<Euler>(list, KW_ATTRIBUTE_OFFSET(C, Facing), "Facing");
    RttiTestMember<Color>(list, KW_ATTRIBUTE_OFFSET(C, Tint), "Tint");
    RttiTestMember<Entity*>(list, KW_ATTRIBUTE_OFFSET(C, Target), "Target");
    RttiTestMember<Name>(list, KW_ATTRIBUTE_OFFSET(C, Label), "Label");
    RttiTestMember<String>(list, KW_ATTRIBUTE_OFFSET(C, Title), "Title");
    RttiTestMember<EntityRef>(list, KW_ATTRIBUTE_OFFSET(C, Friend), "Friend");
    RttiTestMember<RttiTestGait>(list, KW_ATTRIBUTE_OFFSET(C, Gait), "Gait");
    RttiTestMember<u64>(list, KW_ATTRIBUTE_OFFSET(C, Wide), "Wide");
  });
}

namespace {

Name RttiTestName(const char* text) { return Name::Intern(text, kNAME_Copy); }

// Builds two worlds with one entity each and hands raw pointers to them to Lua as the globals
// HERO, LAMP and CO. The hero sits in world 0 with a name and a component; the lamp sits in world
// 1 with neither. That contrast lets one call be tried on an object that has the thing asked for
// and on one that lacks it.
class RttiBindings : public scripttest::ScriptStateTest {
protected:
  void SetUp() override {
    ScriptStateTest::SetUp();
    // Enumerator texts must be registered before a script can read or write Gait by name.
    EnumRegistry::Register(EnumKeyOf<RttiTestGait>(), "kRTTIGAIT_Walk", kRTTIGAIT_Walk);
    EnumRegistry::Register(EnumKeyOf<RttiTestGait>(), "kRTTIGAIT_Run", kRTTIGAIT_Run);
    // The calls are made for their side effect: they create the type records, so that scripts can
    // find these classes by name. CoRttiTest needs no line here, since AddComponentOfType below
    // asks for its record.
    CoRttiTestDerived::GetStaticType();
    RttiTestPing::GetStaticType();
    // With no workers the game world runs without extra threads. TearDown sets the count to 2
    // again for the tests that follow.
    SimWorld::SetGameWorldWorkerCount(0);
    manager.Init();
    // The order fixes the indices: the game world becomes 0 and the effects world 1, the numbers
    // that GetWorld and rtti.CreateEntity are given.
    manager.AddWorld(new SimWorld(WORLD_Game));
    manager.AddWorld(new SimWorld(WORLD_FX));
    // The bindings receive no manager as an argument, so the global must be set before any script
    // call looks up a world or an entity name.
    SimulationManager::SetGlobal(&manager);
    Domain* player = GetKnownDomain(kKD_Player);
    hero = Entity::Create(RttiTestName("HeroProto"), manager.GetWorld(0), player);
    lamp = Entity::Create(RttiTestName("LampProto"), manager.GetWorld(1), player);
    ASSERT_TRUE(hero && lamp);
    hero->SetName(RttiTestName("Hero"));
    component = static_cast<CoRttiTest*>(hero->AddComponentOfType(CoRttiTest::GetStaticType()));
    ASSERT_NE(component, nullptr);
    RegisterScriptNamespaces(state);
    SetPointer("HERO", hero);
    SetPointer("LAMP", lamp);
    SetPointer("CO", component);
  }
  // The base teardown runs first, while the entities behind the script's pointers still exist. The
  // global is cleared before the manager shuts down, so nothing can reach a manager that is being
  // taken apart, and the components destroyed by the shutdown are flushed after it.
  void TearDown() override {
    ScriptStateTest::TearDown();
    SimulationManager::SetGlobal(nullptr);
    manager.Shutdown();
    FlushDestroyedComponents();
    SimWorld::SetGameWorldWorkerCount(2);
  }
  // Light userdata is a bare address: Lua neither owns nor collects the object, and the global
  // does not notice when the object is destroyed.
  void SetPointer(const char* global, const void* pointer) {
    lua_pushlightuserdata(state, const_cast<void*>(pointer));
    lua_setglobal(state, global);
  }
  // Every result of the call, as tostring texts joined by " ".
  std::string Results(const std::string& call) {
    // The call runs once; its results are packed with their count.
    const std::string chunk = "local function pack(...) return {n = select('#', ...), ...} end local r = pack(" +
                              call + ") local out = {} for i = 1, r.n do out[i] = tostring(r[i]) end "
                              "return table.concat(out, ' ')";
    // The count from select keeps nil results that the length operator could lose. A call giving
    // 1, 2, 3 becomes "1 2 3", one nil becomes "nil", and no result becomes an empty text. A
    // single empty string also reads as empty, so the two cannot be told apart here.
    const int top = lua_gettop(state);
    std::string out;
    if (luaL_dostring(state, chunk.c_str()) != 0)
      out = std::string("error: ") + lua_tostring(state, -1);
    else
      out = lua_tostring(state, -1);
    // Restoring the height drops the results or the error message, so one fixture state can serve
    // many calls in a row.
    lua_settop(state, top);
    return out;
  }
  // Used where tostring would give an address that changes from run to run. A Lua error and a
  // value that is no userdata both come back as null.
  void* PointerOf(const std::string& expression) {
    const int top = lua_gettop(state);
    void* pointer = nullptr;
    if (luaL_dostring(state, ("return " + expression).c_str()) == 0) pointer = lua_touserdata(state, -1);
    lua_settop(state, top);
    return pointer;
  }

  SimulationManager manager;
  Entity* hero = nullptr;
  Entity* lamp = nullptr;
  CoRttiTest* component = nullptr;
};

TEST_F(RttiBindings, TheNamespaceHoldsItsThirtyFunctions) {
  const char* names[] = {"GetRTTIPointer", "GetName", "GetPrototypeName", "GetClassName", "IsA",
                         "GetAttributeNames", "GetAttribute", "SetAttribute", "IterEntities", "CreateEntity",
                         "DestroySimpleOrComplexEntity", "DestroyEntity", "SetName", "GetEntityNamed",
                         "GetEntityPointer", "CreateComponent", "AddComponent", "AddExistingComponent",
                         "RemoveComponent", "HasComponent", "GetComponent", "GetEnumAsNumber",
                         "GetNumberAsEnum", "IterComponents", "GetComponentOwner", "CreateMessage",
                         "SendMessage", "GetCurrentState", "GetCurrentAction", "GetActions"};
  // The count and the name list work together: thirty entries and thirty different names that all
  // resolve leave no room for an unlisted function. A new binding has to be added to both.
  EXPECT_EQ(g_rttiScriptBindings.EntryCount(), 30u);
  EXPECT_FALSE(g_rttiScriptBindings.Overflowed());
  for (const char* name : names) EXPECT_EQ(Eval(std::string("type(rtti.") + name + ")"), "function") << name;
}

TEST_F(RttiBindings, WrongArgumentCountsGiveNoResult) {
  const char* calls[] = {"rtti.GetRTTIPointer()", "rtti.GetName(HERO, 1)", "rtti.GetClassName()",
                         "rtti.IsA(HERO)", "rtti.GetAttributeNames()", "rtti.GetAttribute(CO)",
                         "rtti.GetAttribute(CO, 'Count', 1, 2)", "rtti.SetAttribute(CO, 'Count')",
                         "rtti.CreateEntity()", "rtti.CreateEntity(0, 'P', 1)", "rtti.GetEntityNamed()",
                         "rtti.CreateComponent()", "rtti.AddComponent(HERO)", "rtti.HasComponent(HERO)",
                         "rtti.GetComponent(HERO)", "rtti.GetEnumAsNumber()", "rtti.GetNumberAsEnum()",
                         "rtti.IterComponents()", "rtti.GetComponentOwner()", "rtti.CreateMessage()",
                         "rtti.GetCurrentState()", "rtti.GetActions(CO, 1)", "rtti.IterEntities(1, 2)"};
  // An error would show up as a text starting with "error: ", so an empty result also proves that
  // a wrong count does not raise.
  for (const char* call : calls) EXPECT_EQ(Results(call), "") << call;
  // Objects that do not resolve give nothing either.
  EXPECT_EQ(Results("rtti.GetClassName('NobodyCalledThis')"), "");
  // A component is a valid object but has no entity name.
  EXPECT_EQ(Results("rtti.GetName(CO)"), "");
  // The reverse case: an entity is a valid object but has no state machine to ask.
  EXPECT_EQ(Results("rtti.GetCurrentState(HERO)"), "");
}

TEST_F(RttiBindings, IdentityAndClassOfObjects) {
  // An object may be given as an entity name, as a light userdata or, as on the next line, as a
  // table that carries the pointer in __cpp_ref.
  EXPECT_EQ(PointerOf("rtti.GetRTTIPointer('Hero')"), hero);
  EXPECT_EQ(PointerOf("rtti.GetRTTIPointer({__cpp_ref = CO})"), component);
  EXPECT_EQ(PointerOf("rtti.GetEntityPointer('Hero')"), hero);
  // The pointer resolves, but to a component, and this function answers for entities alone.
  EXPECT_EQ(Results("rtti.GetEntityPointer(CO)"), "");
  EXPECT_EQ(Results("rtti.GetName('Hero')"), "Hero");
  // The lamp was created with a prototype name but never given a name, and the prototype does not
  // stand in for it.
  EXPECT_EQ(Results("rtti.GetName(LAMP)"), "");
  EXPECT_EQ(Results("rtti.GetClassName(CO)"), "CoRttiTest");
  EXPECT_EQ(Results("rtti.GetClassName(HERO)"), "Entity");
  EXPECT_EQ(Results("rtti.IsA(CO, 'Component')"), "true");
  EXPECT_EQ(Results("rtti.IsA(CO, 'CoRttiTest')"), "true");
  EXPECT_EQ(Results("rtti.IsA(CO, 'Entity')"), "false");
  // The number is cut toward zero and carried as a pointer-sized value: -7.9 goes in as -7 and
  // comes back as -7, so the sign survives the trip.
  EXPECT_EQ(Results("rtti.GetEnumAsNumber(rtti.GetNumberAsEnum(-7.9))"), "-7");
  // A string is no enum value and reads as 0 instead of raising an error.
  EXPECT_EQ(Results("rtti.GetEnumAsNumber('x')"), "0");
}

TEST_F(RttiBindings, IsANeverInternsTheClassName) {
  const char* text = "RttiClassNameNobodyInterned";
  EXPECT_EQ(Results(std::string("rtti.IsA(CO, '") + text + "')"), "false");
  // The Find mode looks a name up without adding it, so an empty answer shows that the call above
  // left the name table alone. Using any interning helper on this text earlier in the test would
  // spoil the check.
  EXPECT_TRUE(Name::Intern(text, kNAME_Find).IsEmpty());
}

TEST_F(RttiBindings, GetAttributeNamesListsEveryAttributeWithItsTypeName) {
  // The answer is a single table keyed by attribute name, with the type's name as the value.
  EXPECT_EQ(Eval("rtti.GetAttributeNames(CO).Tint"), "Color");
  EXPECT_EQ(Eval("rtti.GetAttributeNames(CO).Friend"), "EntityRef");
  EXPECT_EQ(Eval("rtti.GetAttributeNames(CO).Gait"), "RttiTestGait");
  EXPECT_EQ(Eval("rtti.GetAttributeNames(HERO).Tint"), "nil");
}

TEST_F(RttiBindings, GetAttributeConvertsEachValueType) {
  // The fractions used here, 2.5 and 0.5, are exact in binary, so their texts are short and can be
  // compared literally.
  component->Flag = true;
  component->Count = -12;
  component->Mask = 40000;
  component->Speed = 2.5f;
  component->Offset = vec2{1, 2};
  component->Position = vec3{1, 2, 3};
  component->Facing = Euler(10, 20, 30);
  component->Tint.r = 0.5f;
  component->Tint.a = 1.0f;
  component->Target = lamp;
  component->Label = RttiTestName("Brave");
  component->Title = String("A title");
  component->Gait = kRTTIGAIT_Run;
  component->Wide = 77;
  struct Case {
    const char* attribute;
    const char* results;
  };
  const Case cases[] = {
      {"Flag", "true"},          {"Count", "-12"},          {"Mask", "40000"},
      {"Speed", "2.5"},          {"Position", "1 2 3"},     {"Facing", "10 20 30"},
      {"Tint", "0.5 0 0 1"},     {"Label", "Brave"},        {"Title", "A title"},
      {"Friend", "nil"},         {"Gait", "kRTTIGAIT_Run"}, {"Wide", "77"},
      {"NoSuchAttribute", ""},
  };
  // Position gives three results and Tint four, joined by spaces. Tint's g and b were never set
  // and read as 0. An unset Friend gives one nil, while an unknown attribute gives no result at
  // all.
  for (const Case& c : cases)
    EXPECT_EQ(Results(std::string("rtti.GetAttribute(CO, '") + c.attribute + "')"), c.results) << c.attribute;
  // vec2 has no row of its own: it falls to the text form.
  EXPECT_EQ(Eval("type(rtti.GetAttribute(CO, 'Offset'))"), "string");
  // Pointers are compared as addresses, apart from the table above, because their text is not
  // predictable.
  EXPECT_EQ(PointerOf("rtti.GetAttribute(CO, 'Target')"), lamp);
  component->Friend.Assign(lamp);
  // A third argument is accepted without changing the answer; a fourth makes the call give
  // nothing, as the argument count test shows.
  EXPECT_EQ(PointerOf("rtti.GetAttribute(CO, 'Friend', 'ignored')"), lamp);
  // The reference is dropped while the lamp still exists, before TearDown destroys the entities.
  component->Friend.Release();
  component->Target = nullptr;
  // A null pointer is still a value of the attribute, so the script sees nil and not an empty
  // result.
  EXPECT_EQ(Results("rtti.GetAttribute(CO, 'Target')"), "nil");
}

TEST_F(RttiBindings, SetAttributeAppliesTheFirstRowWhoseTypesAndCountFit) {
  struct Case {
    const char* arguments;  // after CO
    const char* attribute;
    const char* readBack;
  };
  // Count is cut toward zero, from -3.9 to -3. Mask uses 4000000000 because it is above the signed
  // limit of 2147483647 but below the unsigned one of 4294967295, so a detour through a signed
  // integer would show.
  const Case cases[] = {
      {"'Flag', true", "Flag", "true"},
      {"'Count', -3.9", "Count", "-3"},
      {"'Mask', 4000000000", "Mask", "4000000000"},
      {"'Speed', 0.25", "Speed", "0.25"},
      {"'Position', 4, 5, 6", "Position", "4 5 6"},
      {"'Facing', 90, 0, 45", "Facing", "90 0 45"},
      {"'Tint', 0.25, 0.5, 0.75, 1", "Tint", "0.25 0.5 0.75 1"},
      {"'Label', 'Bold'", "Label", "Bold"},
      {"'Title', 'New title'", "Title", "New title"},
      {"'Gait', 'kRTTIGAIT_Run'", "Gait", "kRTTIGAIT_Run"},
      // Anything else is parsed from its text.
      {"'Wide', '123456789012'", "Wide", "123456789012"},
      {"'Wide', 99", "Wide", "99"},
  };
  // Each case writes and then reads through the script side, so both directions have to agree. The
  // write itself returns nothing, which is why its result must be empty.
  for (const Case& c : cases) {
    ASSERT_EQ(Results(std::string("rtti.SetAttribute(CO, ") + c.arguments + ")"), "") << c.arguments;
    EXPECT_EQ(Results(std::string("rtti.GetAttribute(CO, '") + c.attribute + "')"), c.readBack) << c.arguments;
  }
  EXPECT_EQ(Results("rtti.SetAttribute(CO, 'Offset', 7, 8)"), "");
  // Read from C++, because GetAttribute returns a vec2 as one text and not as two numbers.
  EXPECT_EQ(component->Offset.x, 7.0f);
  EXPECT_EQ(component->Offset.y, 8.0f);
  // The third form for an enum is the light userdata that script constants use. Walk is 0 and so
  // becomes a null pointer, which must still count as a value. The table above left Gait at Run,
  // so the change is visible.
  lua_pushlightuserdata(state, reinterpret_cast<void*>(intptr_t(kRTTIGAIT_Walk)));
  lua_setglobal(state, "WALK");
  EXPECT_EQ(Results("rtti.SetAttribute(CO, 'Gait', WALK)"), "");
  EXPECT_EQ(component->Gait, kRTTIGAIT_Walk);
}

TEST_F(RttiBindings, SetAttributeLeavesTheValueWhenNoRowFits) {
  LogCapture log;  // the text reader reports what it cannot take
  component->Tint.r = 0.5f;
  component->Gait = kRTTIGAIT_Run;
  component->Position = vec3{1, 2, 3};
  component->Label = RttiTestName("Kept");
  const char* calls[] = {
      "rtti.SetAttribute(CO, 'Tint', 1, 1, 1)",           // too few numbers
      "rtti.SetAttribute(CO, 'Tint', 1, 1, 1, 1, 9)",     // more than six arguments
      "rtti.SetAttribute(CO, 'Gait', 'kRTTIGAIT_Fly')",   // no such enumerator
      "rtti.SetAttribute(CO, 'Gait', 7)",                 // a number is no enum form
      "rtti.SetAttribute(CO, 'Position', 1, 2, 3, 4)",    // too many numbers
      "rtti.SetAttribute(CO, 'Label', {})",               // neither text nor number
      "rtti.SetAttribute(CO, 'NoSuchAttribute', 1)",
      "rtti.SetAttribute(LAMP, 'Tint', 1, 1, 1, 1)",      // the entity has no such attribute
  };
  // A refused write looks just like a successful one to the script: both return nothing. Only the
  // field checks below tell them apart.
  for (const char* call : calls) EXPECT_EQ(Results(call), "") << call;
  EXPECT_EQ(component->Tint.r, 0.5f);
  EXPECT_EQ(component->Gait, kRTTIGAIT_Run);
  EXPECT_EQ(component->Position.x, 1.0f);
  EXPECT_EQ(component->Position.z, 3.0f);
  EXPECT_STREQ(component->Label.Text(), "Kept");
}

TEST_F(RttiBindings, ABoolTakesABooleanDirectlyAndANumberThroughItsText) {
  LogCapture log;
  // The values alternate so that every call has to change the flag: it starts false, then goes
  // true, false, true and false again. A call that did nothing would fail the check after it.
  EXPECT_EQ(Results("rtti.SetAttribute(CO, 'Flag', 1)"), "");
  EXPECT_TRUE(component->Flag);
  EXPECT_EQ(Results("rtti.SetAttribute(CO, 'Flag', 0)"), "");
  EXPECT_FALSE(component->Flag);
  EXPECT_EQ(Results("rtti.SetAttribute(CO, 'Flag', true)"), "");
  EXPECT_TRUE(component->Flag);
  // A text is no boolean: it is read by the attribute's reader.
  EXPECT_EQ(Results("rtti.SetAttribute(CO, 'Flag', 'false')"), "");
  EXPECT_FALSE(component->Flag);
}

TEST_F(RttiBindings, CreateEntityMakesAnUnnamedPlainEntityInTheDebugDomain) {
  void* made = PointerOf("rtti.CreateEntity(1, 'Crate')");
  ASSERT_NE(made, nullptr);
  auto* entity = static_cast<Entity*>(made);
  // The first argument is the world index, and the lamp's world was chosen so that a fixed index
  // of 0 would be noticed.
  EXPECT_EQ(entity->GetWorld(), manager.GetWorld(1));
  EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Debug));
  EXPECT_EQ(entity->GetComponentCount(), 0u);
  EXPECT_STREQ(entity->GetPrototypeName().Text(), "Crate");
  SetPointer("MADE", made);
  // The second argument set only the prototype name, so the entity cannot be found by name until
  // SetName is called.
  EXPECT_EQ(Results("rtti.GetName(MADE)"), "");
  EXPECT_EQ(Results("rtti.SetName(MADE, 'Crate1')"), "");
  EXPECT_EQ(PointerOf("rtti.GetEntityNamed('Crate1')"), made);
  // The prototype name may be left out.
  EXPECT_TRUE(PointerOf("rtti.CreateEntity(0)") != nullptr);
  // No world has index 9. The arguments are well formed, so the answer is nil, unlike a wrong
  // argument count, which gives nothing.
  EXPECT_EQ(Results("rtti.CreateEntity(9)"), "nil");
  EXPECT_EQ(Results("rtti.GetEntityNamed('NobodyHasThisName')"), "nil");
}

TEST_F(RttiBindings, DestroyingEntitiesQueuesThemOnce) {
  // With nil as the second argument the call does nothing; the same call with a component pointer
  // there queues the lamp.
  EXPECT_EQ(Results("rtti.DestroySimpleOrComplexEntity(LAMP, nil)"), "");
  EXPECT_FALSE(lamp->IsDeleteQueued());
  EXPECT_EQ(Results("rtti.DestroySimpleOrComplexEntity(LAMP, CO)"), "");
  EXPECT_TRUE(lamp->IsDeleteQueued());
  EXPECT_EQ(Results("rtti.DestroyEntity(HERO)"), "");
  EXPECT_EQ(Results("rtti.DestroyEntity(HERO)"), "");
  EXPECT_TRUE(hero->IsDeleteQueued());
  // Two calls for the hero leave one entry. The lamp was queued as well, but it belongs to world 1
  // and so does not count here.
  EXPECT_EQ(manager.GetWorld(0)->GetPendingDeletions().Count(), 1u);
}

TEST_F(RttiBindings, ComponentsAreMadeAddedFoundAndRemovedByClassName) {
  EXPECT_EQ(Results("rtti.HasComponent(HERO, 'CoRttiTest')"), "true");
  EXPECT_EQ(Results("rtti.HasComponent(LAMP, 'CoRttiTest')"), "false");
  EXPECT_EQ(PointerOf("rtti.GetComponent(HERO, 'CoRttiTest')"), component);
  EXPECT_EQ(PointerOf("rtti.GetComponentOwner(CO)"), hero);
  // Classes that are no components, or unknown, make nothing.
  EXPECT_EQ(Results("rtti.CreateComponent('Entity')"), "");
  EXPECT_EQ(Results("rtti.AddComponent(LAMP, 'NoSuchClassHere')"), "");
  // Component passes the test for being a component class, yet no object comes out of it, so the
  // script gets nil instead of nothing.
  EXPECT_EQ(Results("rtti.CreateComponent('Component')"), "nil");

  void* added = PointerOf("rtti.AddComponent(LAMP, 'CoRttiTestDerived')");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(static_cast<Component*>(added)->GetOwner(), lamp);
  // The lamp holds the derived class, and asking for the base class finds it. RemoveComponent
  // below matches in the same way, so removing by a base name also takes a derived component.
  EXPECT_EQ(Results("rtti.HasComponent(LAMP, 'CoRttiTest')"), "true");
  EXPECT_EQ(Results("rtti.RemoveComponent(LAMP, 'CoRttiTest')"), "");
  EXPECT_EQ(Results("rtti.HasComponent(LAMP, 'CoRttiTest')"), "false");

  // A component made on its own has no owner until an entity takes it.
  ASSERT_EQ(Run("loose = rtti.CreateComponent('CoRttiTestDerived')"), "");
  EXPECT_EQ(Results("rtti.GetComponentOwner(loose)"), "nil");
  // Success returns the component that was passed in, so a script can tell it from a refusal,
  // which returns nothing.
  EXPECT_EQ(Results("rtti.AddExistingComponent(LAMP, loose) == loose"), "true");
  EXPECT_EQ(PointerOf("rtti.GetComponentOwner(loose)"), lamp);
  // Another entity's component stays where it is.
  EXPECT_EQ(Results("rtti.AddExistingComponent(LAMP, CO)"), "");
  EXPECT_EQ(component->GetOwner(), hero);
}

TEST_F(RttiBindings, IterComponentsKeepsTheLaterOfTwoComponentsOfOneClass) {
  // Made directly from the type record, to give the hero a second component of a class it already
  // has.
  auto* extra = static_cast<Component*>(CoRttiTest::GetStaticType()->CreateObject());
  ASSERT_NE(extra, nullptr);
  hero->AddComponent(extra);
  ASSERT_EQ(Run("found = {} count = 0\n"
                "for class, c in rtti.IterComponents(HERO) do found[class] = c count = count + 1 end"),
            "");
  // The loop body ran once for two components, so the merging happens in the iterator and not
  // merely in the script's own table.
  EXPECT_EQ(Eval("count"), "1");
  EXPECT_EQ(PointerOf("found.CoRttiTest"), extra);
}

TEST_F(RttiBindings, AScriptMessageIsSentOnceAndOnlyToATarget) {
  ASSERT_EQ(Run("ping = rtti.CreateMessage('RttiTestPing')"), "");
  // Kept as a bare address. After the delivery it serves only to ask whether the message is still
  // registered, and it must not be dereferenced.
  void* ping = PointerOf("ping");
  ASSERT_NE(ping, nullptr);
  EXPECT_TRUE(IsScriptCreatedMessage(ping));
  EXPECT_EQ(Results("rtti.CreateMessage('CoRttiTest')"), "");
  // The base class is a message class but yields no object, so the answer is nil, while a class
  // that is no message gives nothing.
  EXPECT_EQ(Results("rtti.CreateMessage('Message')"), "nil");

  // Swapped arguments, and an unresolved target, do nothing.
  EXPECT_EQ(Results("rtti.SendMessage(HERO, ping)"), "");
  EXPECT_EQ(Results("rtti.SendMessage(ping, 'NobodyByThatName')"), "");
  EXPECT_EQ(component->pings, 0);
  // A send that finds no target leaves the message registered, so the script can try again with
  // the same pointer.
  EXPECT_TRUE(IsScriptCreatedMessage(ping));

  EXPECT_EQ(Results("rtti.SendMessage(ping, HERO)"), "");
  // The count is already up when the call returns: the component is reached during the send and
  // not in a later update.
  EXPECT_EQ(component->pings, 1);
  EXPECT_FALSE(IsScriptCreatedMessage(ping));
  // The message was freed by its delivery: a second send must not touch it.
  EXPECT_EQ(Results("rtti.SendMessage(ping, HERO)"), "");
  EXPECT_EQ(component->pings, 1);
}

TEST_F(RttiBindings, StateMachineViewShowsTheStateAndTheActionInProgress) {
  EXPECT_EQ(Results("rtti.GetCurrentState(CO)"), "");
  // The component has no state yet, but GetActions still returns a table. next on an empty table
  // gives nil; on a missing one it would raise an error.
  EXPECT_EQ(Results("next(rtti.GetActions(CO))"), "nil");
  auto* idle = static_cast<KW::State*>(RttiTestIdle::GetStaticType()->CreateObject());
  component->AddState(idle);
  // The state is found by its type name, so it has to be added to the component before it can be
  // made current.
  component->GetStateMachine()->SetState(RttiTestName("RttiTestIdle"));
  EXPECT_EQ(Results("rtti.GetCurrentState(CO)"), "RttiTestIdle");
  // A state without actions has no current action, which gives no result.
  EXPECT_EQ(Results("rtti.GetCurrentAction(CO)"), "");

  auto* walk = static_cast<Action*>(RttiTestWalk::GetStaticType()->CreateObject());
  idle->QueueAction(walk);
  // Queuing alone does not put the action in progress for this test; the status is set by hand,
  // since no simulation step runs here.
  walk->SetStatus(Action::kSTATUS_Running);
  EXPECT_EQ(Results("rtti.GetCurrentAction(CO)"), "RttiTestWalk");
  // The table maps the action's class name to a text for its status.
  EXPECT_EQ(Eval("rtti.GetActions(CO).RttiTestWalk"), "InProgress");

  walk->SetStatus(Action::kSTATUS_Succeeded);
  EXPECT_EQ(Results("rtti.GetCurrentAction(CO)"), "");
  // The action was never taken out of the queue, so it is its status that hides it from the view.
  EXPECT_EQ(Results("next(rtti.GetActions(CO))"), "nil");
  // An entity gives no table at all, unlike a component without running actions.
  EXPECT_EQ(Results("rtti.GetActions(HERO)"), "");
}

}  // namespace
