// Small component classes for the object-model tests, registered under the
// names of the well-known component classes that do not exist yet, and a
// fixture that brings up the known domains and one world.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "object/simulation/simulation_world.h"

namespace objtest {

// Every hook of a recording component appends "<tag>.<hook>[:<peer tag>]".
std::vector<std::string>& Events();

// The tag and deletion counter of a recording component.
class Recorder {
public:
  virtual ~Recorder();
  std::string tag = "?";
  // Set by tests that count deletions.
  int* deletions = nullptr;
};

// The tag of a recording component ("?" for any other).
std::string TagOf(Component* component);

// Records the lifecycle hooks of a component class.
template <class Base>
class Recording : public Base, public Recorder {
public:
  void OnAttached() override { Events().push_back(tag + ".attached"); }
  void OnDetached() override { Events().push_back(tag + ".detached"); }
  void OnPeerAdded(Component* peer) override { Events().push_back(tag + ".peerAdded:" + TagOf(peer)); }
  void OnPeerRemoved(Component* peer) override {
    Events().push_back(tag + ".peerRemoved:" + TagOf(peer));
  }
  void OnPostConstruction() override { Events().push_back(tag + ".post"); }
  void HandleMessage(Message*) override { Events().push_back(tag + ".message"); }
};

// A plain C++ helper base without a record of its own, so that each test
// class below sits directly under Component, as the real classes do.
class RecordingComponent : public Recording<Component> {};

// Stand-ins for the well-known classes: CoTransform <- CoPhysics <-
// CoPhysicsCharacter, one transform subclass, and one class each for the
// other slots except CoInventory, which stays unregistered.
class TestTransform : public Recording<CoTransform> {
public:
  static constexpr const char* kTypeName = "TestTransform";
  static RTTIType* GetStaticType();
};
class TestPhysics : public Recording<CoTransform> {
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
