/*
 * Supplies the object-model tests with a shared event log, recording component classes, a world
 * for each test and a way to install script tables. A file-scope object registers the component
 * types during static initialization. SetUp clears the log and creates the domains before the
 * world, and TearDown takes them down in the opposite order.
 */
#include "tests/object/object_test_support.h"

#include <cstring>

extern "C" {
#include <lua.h>
}

namespace objtest {

std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}

Recorder::~Recorder() {
  if (deletions != nullptr) ++*deletions;
}

std::string TagOf(Component* component) {
  // Component and Recorder are unrelated bases of a recording class, so crossing from one to the
  // other needs a dynamic_cast.
  auto* recorder = dynamic_cast<Recorder*>(component);
  return recorder != nullptr ? recorder->tag : "?";
}

#define KW_TEST_COMPONENT_TYPE(Class, Parent)                                                  \
  RTTIType* Class::GetStaticType() {                                                           \
    return StaticTypeRecord<Class>(&Parent::GetStaticType, &ClassFactory<Class>,               \
                                   &RTTIObject::GetAttributes, kMEMTAG_Object);                \
  }

KW_TEST_COMPONENT_TYPE(TestTransform, CoTransform)
KW_TEST_COMPONENT_TYPE(TestPhysics, CoTransform)
KW_TEST_COMPONENT_TYPE(TestPhysicsCharacter, TestPhysics)
KW_TEST_COMPONENT_TYPE(TestTeam, Component)
KW_TEST_COMPONENT_TYPE(TestController, Component)
KW_TEST_COMPONENT_TYPE(TestSkeleton, Component)
KW_TEST_COMPONENT_TYPE(TestGameplay, Component)

namespace {
// The entity looks the well-known classes up once, at its first
// AddComponent: they must be registered before any test runs.
struct Registration {
  Registration() {
    // TestPhysics has no line of its own here; it is named as the parent in this class's record.
    TestPhysicsCharacter::GetStaticType();
    TestTransform::GetStaticType();
    TestTeam::GetStaticType();
    TestController::GetStaticType();
    TestSkeleton::GetStaticType();
    TestGameplay::GetStaticType();
  }
} s_registration;
}  // namespace

Name N(const char* text) { return Name::Intern(text, kNAME_Copy); }

void ObjectModelTest::SetUp() {
  Events().clear();
  CreateKnownDomains();
  world = new SimWorld(WORLD_Game);
}

void ObjectModelTest::TearDown() {
  // The world goes first, because its entities were created in a known domain that must still
  // exist.
  delete world;
  world = nullptr;
  FlushReleasedDomains();
  ShutdownKnownDomains();
  FlushDestroyedComponents();
}

Entity* ObjectModelTest::NewEntity(const char* prototype) {
  return Entity::Create(N(prototype), world, GetKnownDomain(kKD_Player));
}

void OpenScriptTable(lua_State* state, const ScriptBindingTable& table) {
  bool globals = std::strcmp(table.namespaceName, "global_debug") == 0;
  if (!globals) lua_newtable(state);
  for (u32 i = 0; i < table.EntryCount(); ++i) {
    lua_pushcfunction(state, table.entries[i].function);
    if (globals)
      lua_setglobal(state, table.entries[i].name);
    else
      lua_setfield(state, -2, table.entries[i].name);
  }
  if (!globals) lua_setglobal(state, table.namespaceName);
}

}  // namespace objtest
