// Small component classes for the object-model tests, registered under the
// names of the well-known component classes that do not exist yet, and a
// fixture that brings up the known domains and one world.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"

namespace objtest {

// Every hook of a RecordingComponent appends "<tag>.<hook>[:<peer tag>]".
std::vector<std::string>& Events();

// A plain C++ helper base without a record of its own, so that each test
// class below sits directly under Component, as the real classes do.
class RecordingComponent : public Component {
public:
  std::string tag = "?";
  void OnAttached() override;
  void OnDetached() override;
  void OnPeerAdded(Component* peer) override;
  void OnPeerRemoved(Component* peer) override;
  void OnPostConstruction() override;
  void HandleMessage(Message* message) override;

  // Set by tests that count deletions.
  int* deletions = nullptr;
  ~RecordingComponent() override;
};

// Stand-ins for the well-known classes: Component <- CoTransform <- CoPhysics <-
// CoPhysicsCharacter, and one class each for the other slots except
// CoInventory, which stays unregistered.
class TestTransform : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "CoTransform";
  static RTTIType* GetStaticType();
};
class TestPhysics : public TestTransform {
public:
  static constexpr const char* kTypeName = "CoPhysics";
  static RTTIType* GetStaticType();
};
class TestPhysicsCharacter : public TestPhysics {
public:
  static constexpr const char* kTypeName = "CoPhysicsCharacter";
  static constexpr EntitySlot kEntitySlot = kSLOT_Physics;
  static RTTIType* GetStaticType();
};
class TestTeam : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "CoTeam";
  static RTTIType* GetStaticType();
};
class TestController : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "CoController";
  static RTTIType* GetStaticType();
};
class TestSkeleton : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "CoSkeleton";
  static RTTIType* GetStaticType();
};
// A gameplay component with no list or slot of its own.
class TestGameplay : public RecordingComponent {
public:
  static constexpr const char* kTypeName = "TestGameplayComponent";
  static RTTIType* GetStaticType();
};

// A component made through its class's factory, as data makes them.
template <class T>
T* Make(const char* tag = "?") {
  auto* component = static_cast<T*>(T::GetStaticType()->CreateObject());
  component->tag = tag;
  return component;
}

Name N(const char* text);

// The known domains and one game world for the test; both go at the end,
// with every entity of the world.
class ObjectModelTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  Entity* NewEntity(const char* prototype = "Candy");

  SimWorld* world = nullptr;
};

// Opens a binding table in a Lua state the way the script host does: as a
// namespace table of that name, or, for "global_debug", as globals.
void OpenScriptTable(lua_State* state, const ScriptBindingTable& table);

}  // namespace objtest
