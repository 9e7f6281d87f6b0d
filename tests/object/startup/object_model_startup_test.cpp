#include "object/startup/object_model_startup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/text/name.h"
#include "object/reflection/rtti_object.h"
#include "object/reflection/rtti_type.h"
#include "object/script/script_binding_table.h"

namespace {

// The classes whose records exist from start-up on.
const char* const kStartupRecordNames[] = {
    "RTTIObject",
    "Message",
    "RTTIPrototype",
    "AbstractPrototypeBase",
    "AttributeModifier",
    "FloatAttributeModifier",
    "Vec2AttributeModifier",
    "Vec3AttributeModifier",
    "Vec4AttributeModifier",
    "NameAttributeModifier",
    "StringAttributeModifier",
    "BoolAttributeModifier",
    "CoTransform",
    "DummyMessage",
    "Prototype",
    "Entity",
    "State",
    "Component",
    "SimulationStatusMessage",
    "KilledMessage",
    "TeamChangedMessage",
    "TeamMateAddedMessage",
    "TeamMateRemovedMessage",
    "PhysicsStateChanged",
    "PhysicsStopRootMotion",
    "HideMessage",
    "UnhideMessage",
    "ResourceChangedMessage",
    "InteractionMessage",
    "BeginImpactReflexMessage",
    "EndImpactReflexMessage",
    "Action",
    "Domain",
};

RTTIType* StartupTestFindRecord(const char* name) {
  return RTTIType::FindByName(Name::Intern(name, kNAME_Find));
}

// Exit code 0 when every record and each record of its parent chain is
// registered and the chain ends at RTTIObject; the missing ones on stderr.
int StartupTestCheckRecords() {
  int missing = 0;
  RTTIType* root = StartupTestFindRecord("RTTIObject");
  for (const char* name : kStartupRecordNames) {
    RTTIType* record = StartupTestFindRecord(name);
    if (record == nullptr) {
      std::fprintf(stderr, "no record: %s\n", name);
      ++missing;
      continue;
    }
    RTTIType* last = record;
    for (RTTIType* up = record->Parent; up != nullptr; up = up->Parent) {
      if (RTTIType::FindByName(up->Name) != up) {
        std::fprintf(stderr, "parent of %s not registered: %s\n", name, up->Name.Text());
        ++missing;
      }
      last = up;
    }
    if (last != root) {
      std::fprintf(stderr, "%s does not descend from RTTIObject\n", name);
      ++missing;
    }
  }
  return missing == 0 ? 0 : 1;
}

// A class no other code names, so its record is built on first use here.
class StartupTestLateClass : public RTTIObject {
public:
  static constexpr const char* kTypeName = "StartupTestLateClass";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<StartupTestLateClass>(&RTTIObject::GetStaticType, nullptr, nullptr,
                                                  kMEMTAG_Object);
  }
};

// Exit handlers that report what still exists when they run.
void StartupTestBeforeLateRecordGoes() {
  if (StartupTestFindRecord("StartupTestLateClass") != nullptr) std::fputs("late-alive;", stderr);
}
void StartupTestAfterLateRecordWent() {
  bool lateGone = StartupTestFindRecord("StartupTestLateClass") == nullptr;
  bool startupAlive = StartupTestFindRecord("Domain") != nullptr && StartupTestFindRecord("Entity") != nullptr;
  bool defaultDomain = !Name::Intern("DefaultDomain", kNAME_Find).IsEmpty();
  if (lateGone && startupAlive && defaultDomain) std::fputs("late-gone,startup-alive;", stderr);
}

// Each check runs in a fresh copy of the program, so it sees what the
// start-up registration built and nothing that earlier tests built.
class ObjectModelStartup : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ObjectModelStartup, TheWellKnownRecordsAndTheirParentChainsExistBeforeAnyTestRuns) {
  EXPECT_EXIT(std::exit(StartupTestCheckRecords()), ::testing::ExitedWithCode(0), "");
}

TEST_F(ObjectModelStartup, AtExitRecordsBuiltDuringTheRunGoBeforeThoseBuiltAtStartUp) {
  EXPECT_EXIT(
      {
        std::atexit(&StartupTestAfterLateRecordWent);
        ASSERT_EQ(StartupTestFindRecord("StartupTestLateClass"), nullptr);
        StartupTestLateClass::GetStaticType();
        std::atexit(&StartupTestBeforeLateRecordGoes);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "late-alive;late-gone,startup-alive;");
}

TEST(ObjectModelStartupCall, ASecondCallAppendsNoScriptEntriesAgain) {
  const u32 before[] = {g_domainScriptBindings.count, g_debugScriptBindings.count, g_gameScriptBindings.count};
  RegisterObjectModel();
  const u32 after[] = {g_domainScriptBindings.count, g_debugScriptBindings.count, g_gameScriptBindings.count};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after[i], before[i]);
  EXPECT_EQ(g_domainScriptBindings.count, 11u);
}

}  // namespace
