/*
 * Builds entities from one set of prototype texts along two paths, from the compiled record and by
 * reading the body directly, and expects the same outcome from both. SetUp parses the fixtures
 * once for each test, which then runs its checks with the compiled path on and off. Build takes
 * the path as its second argument, while tests that call Apply or CreateEntityFromPrototype
 * themselves set it first with SetCompiledPrototypesEnabled. That switch, the log and the
 * recording hooks are shared by the rounds of a test, so lists are cleared and counters compared
 * as differences.
 */
#include "object/prototype/entity_from_prototype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity_handle_table.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_world.h"
#include "tests/object/prototype/entity_build_support.h"

namespace {

using buildtest::BuildComponent;
using buildtest::BuildGlow;
using buildtest::BuildLight;
using buildtest::EntityBuildTest;

// Order matters here, since a parent has to be defined before the prototype that names it. Broken
// and Selfish still parse, because the content of a body is only examined when it is compiled or
// applied. Values pile up along the chain: Lamp adds the light with Radius 4, BigLamp overrides it
// to 9, and Reset clears it again with an empty value.
const char kBuildFixtures[] =
    "Prototype Lamp : BaseEntity\n"
    "{\n"
    "  Add CoTransform { }\n"
    "  Add CoBuildLight { Radius=4; Label=Warm; }\n"
    "}\n"
    "Prototype Glowing : BaseEntity { Add CoBuildGlow { Intensity=7; } }\n"
    "Prototype BigLamp : Lamp {\n"
    "  Override { CoBuildLight:Radius=9; CoBuildLight:Shape:Width=3; }\n"
    "  Add CoBuildGlow { Intensity=2; }\n"
    "}\n"
    "Prototype GlowLamp : Lamp { Apply Glowing { Override { CoBuildGlow:Intensity=8; } } }\n"
    "Prototype Dark : BigLamp { Override { Entity:CoBuildLight=; } }\n"
    "Prototype Reset : BigLamp { Override { CoBuildLight:Radius=; Entity:CoBuildLight:Label=Cold; } }\n"
    "Prototype Spawner : BaseEntity { Add CoBuildSpotLight { Spawn=Lamp; Angle=45; } }\n"
    "Prototype Meshy : Lamp { Add CoRenderMesh { Visible=0; } }\n"
    "Prototype DebugGlow : BaseEntity { Override { World=WORLD_Debug; } Add CoBuildGlow { } }\n"
    "Prototype Uncompiled : Lamp { Override { Compile=0; } Add CoBuildGlow { Intensity=3; } }\n"
    "Prototype Watched : Lamp { Override { RegisterForDebug=1; } }\n"
    "Prototype Abstract : Lamp { Override { Concrete=0; } }\n"
    "Prototype FromAbstract : Abstract { }\n"
    "Prototype Brighten : BaseEntity { Override { CoBuildGlow:Intensity=5; } }\n"
    "Prototype Broken : Lamp { Add CoBuildGlow { Intensity=1; } Apply Nowhere; }\n"
    "Prototype Selfish : Lamp { Apply Selfish; }\n"
    "Prototype NotedLamp : BaseEntity { Add CoBuildLight { Note=BuildNote { Page=1; }; } }\n"
    "Prototype Noted : NotedLamp { Override { CoBuildLight:Note:Page=7; } }\n";

class EntityFromPrototypeTest : public EntityBuildTest {
protected:
  // The base has to be set up before Parse can be used. A failed assertion here is fatal, so the
  // test body does not run against half-defined fixtures.
  void SetUp() override {
    EntityBuildTest::SetUp();
    ASSERT_TRUE(Parse(kBuildFixtures)) << log.All();
  }
  // Joins the class names in component order, so a comparison checks the order as well as the
  // presence of the components. An entity without components gives an empty text.
  static std::string ClassesOf(Entity* entity) {
    std::string text;
    for (u32 i = 0; i < entity->GetComponentCount(); ++i)
      text += std::string(text.empty() ? "" : ",") + entity->GetComponentAt(i)->GetType()->Name.Text();
    return text;
  }
};

// Each fixture built on both paths gives the same entity; the component
// classes say what both must hold.
TEST_F(EntityFromPrototypeTest, BothPathsBuildTheSameEntity) {
  // A false in compiles means that no record may exist, yet the build with the compiled path on
  // must still give an entity, by falling back to reading the body.
  struct Case {
    const char* prototype;
    const char* classes;
    bool compiles;
  };
  // Dark shows a component removed from a parent two steps up, GlowLamp one that arrives through
  // Apply, and FromAbstract that Concrete=0 on the parent is not passed on to the child.
  const Case cases[] = {
      {"Lamp", "CoTransform,CoBuildLight", true},
      {"BigLamp", "CoTransform,CoBuildLight,CoBuildGlow", true},
      {"GlowLamp", "CoTransform,CoBuildLight,CoBuildGlow", true},
      {"Dark", "CoTransform,CoBuildGlow", true},
      {"Reset", "CoTransform,CoBuildLight,CoBuildGlow", true},
      {"Spawner", "CoBuildSpotLight", true},
      {"Meshy", "CoTransform,CoBuildLight,CoRenderMesh", true},
      {"DebugGlow", "CoBuildGlow", true},
      {"Uncompiled", "CoTransform,CoBuildLight,CoBuildGlow", false},
      {"FromAbstract", "CoTransform,CoBuildLight", true},
      {"Noted", "CoBuildLight", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prototype);
    Entity* compiled = Build(c.prototype, true);
    // Asked between the two builds, while the compiled path is still on. With that path disabled
    // the lookup gives null even for a prototype that compiles, so moving this below the reading
    // build would break the check.
    EXPECT_EQ(GetCompiledPrototype(Find(c.prototype)) != nullptr, c.compiles) << log.All();
    Entity* read = Build(c.prototype, false);
    ASSERT_NE(compiled, nullptr) << log.All();
    ASSERT_NE(read, nullptr) << log.All();
    // Only the entity that was read is held against the list. The text comparison below ties the
    // compiled one to it, along with the attribute values.
    EXPECT_EQ(ClassesOf(read), c.classes);
    EXPECT_EQ(TextOf(compiled), TextOf(read));
    EXPECT_EQ(compiled->GetType(), Find(c.prototype)->OwnType);
    EXPECT_EQ(read->GetType(), Find(c.prototype)->OwnType);
    EXPECT_EQ(compiled->GetPrototypeName(), objtest::N(c.prototype));
    EXPECT_EQ(read->GetPrototypeName(), objtest::N(c.prototype));
    EXPECT_EQ(compiled->GetWorld(), read->GetWorld());
    EXPECT_FALSE(compiled->IsUnderConstruction());
  }
  // Uncompiled is among the cases, so this also says that opting out with Compile=0 is not
  // reported as an error.
  EXPECT_FALSE(log.Has("ERROR")) << log.All();
}

// Through the object base: an object of a prototype's own record names the
// prototype; components and objects of plain classes name none.
TEST_F(EntityFromPrototypeTest, AnObjectNamesThePrototypeItWasBuiltFromAndAPlainOneNone) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    Entity* lamp = Build("BigLamp", compiled);
    ASSERT_NE(lamp, nullptr) << log.All();
    const RTTIObject* object = lamp;
    EXPECT_EQ(object->GetPrototypeName(), objtest::N("BigLamp"));
    ASSERT_NE(lamp->GetComponent<BuildLight>(), nullptr);
    EXPECT_TRUE(static_cast<const RTTIObject*>(lamp->GetComponent<BuildLight>())->GetPrototypeName().IsEmpty());
  }
  RTTIObject plain;
  EXPECT_TRUE(plain.GetPrototypeName().IsEmpty());
  // A class record is not a prototype's even where a prototype of that
  // name existed.
  RTTIObject* transform = CoTransform::GetStaticType()->CreateObject();
  ASSERT_NE(transform, nullptr);
  EXPECT_TRUE(transform->GetPrototypeName().IsEmpty());
  // CreateObject hands the object to the caller. This transform never joins an entity, so nothing
  // else would delete it.
  delete transform;
}

// Follows single values through the chain. For BigLamp's light, Radius is 4 from Lamp's Add and
// then 9 from the override, while Label stays Warm because no later prototype touches it.
TEST_F(EntityFromPrototypeTest, ValuesComeFromParentsOverridesAndAppliedPrototypes) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    Entity* big = Build("BigLamp", compiled);
    auto* light = big->GetComponent<BuildLight>();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->Radius, 9.0f);
    EXPECT_EQ(light->Shape.Width, 3.0f);
    // No fixture sets Height, so 2 is the class default. An override of Shape:Width must write
    // that one member and not replace the whole nested record.
    EXPECT_EQ(light->Shape.Height, 2.0f);
    EXPECT_EQ(light->Label, objtest::N("Warm"));
    EXPECT_EQ(big->GetComponent<BuildGlow>()->Intensity, 2.0f);
    // Glowing adds the component with Intensity 7, and the Override inside GlowLamp's Apply raises
    // it to 8 afterwards.
    EXPECT_EQ(Build("GlowLamp", compiled)->GetComponent<BuildGlow>()->Intensity, 8.0f);
    Entity* reset = Build("Reset", compiled);
    // An empty value goes back to the class default of 1, neither to the 4 from Lamp's Add nor to
    // BigLamp's 9.
    EXPECT_EQ(reset->GetComponent<BuildLight>()->Radius, 1.0f);
    EXPECT_EQ(reset->GetComponent<BuildLight>()->Label, objtest::N("Cold"));
    // The component here is a CoBuildSpotLight, so asking for BuildLight has to find subclasses
    // too. Spawn holds a reference to the prototype itself; no lamp entity is built for it.
    EXPECT_EQ(Build("Spawner", compiled)->GetComponent<BuildLight>()->Spawn.Get(), Find("Lamp"));
    BuildLight* noted = Build("Noted", compiled)->GetComponent<BuildLight>();
    ASSERT_NE(noted->Note, nullptr);
    // The path runs through the object that Note points to. NotedLamp creates it with Page 1, and
    // the override in Noted then changes that object to 7.
    EXPECT_EQ(noted->Note->Page, 7);
  }
}

TEST_F(EntityFromPrototypeTest, ComponentsSeeThePrototypeBeingAppliedOnlyWhileItBuilds) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    // A parent's component is made while the child is the one applied.
    Entity* big = Build("BigLamp", compiled);
    EXPECT_EQ(big->GetComponent<BuildLight>()->madeBy, Find("BigLamp"));
    EXPECT_EQ(big->GetComponent<BuildGlow>()->madeBy, Find("BigLamp"));
    // Once a build has ended the current prototype must be cleared, or components created on their
    // own later would take themselves for part of BigLamp.
    EXPECT_EQ(GetPrototypeBeingApplied(), nullptr);
  }
  // Created outside a build, so there is no prototype for the component to pick up.
  auto* loose = static_cast<BuildGlow*>(BuildGlow::GetStaticType()->CreateObject());
  EXPECT_EQ(loose->madeBy, nullptr);
  delete loose;
}

// Dark's chain is Dark, BigLamp, Lamp. GlowLamp shares the parent Lamp but is not on that chain,
// and the empty name must match nothing.
TEST_F(EntityFromPrototypeTest, AnEntityIsOfItsPrototypeAndEveryParent) {
  Entity* dark = Build("Dark", false);
  struct Case {
    const char* name;
    bool is;
  } cases[] = {{"Dark", true}, {"BigLamp", true}, {"Lamp", true}, {"Glowing", false}, {"GlowLamp", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(dark->IsOfPrototype(objtest::N(c.name)), c.is) << c.name;
}

// Lamp's Add gives the light Radius 4 and BigLamp overrides it to 9. The value noted at attachment
// has to be 9 already; if overrides were written after attaching, a component that sets itself up
// from its attributes would start with 4.
TEST_F(EntityFromPrototypeTest, OverrideOfAParentsComponentIsThereBeforeItIsAttached) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    Entity* big = Build("BigLamp", compiled);
    EXPECT_EQ(big->GetComponent<BuildLight>()->attachedRadius, 9.0f);
  }
}

// Brighten adds no component, it only overrides one. The target is therefore the glow put on the
// entity by hand, which must be changed in place, leaving the count at 1.
TEST_F(EntityFromPrototypeTest, OverrideReachesAComponentTheEntityAlreadyHad) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    // Apply is called directly below, without Build, so the path has to be chosen here.
    SetCompiledPrototypesEnabled(compiled);
    Entity* entity = Entity::Create(objtest::N("Plain"), World(WORLD_Game), GetKnownDomain(kKD_Player));
    auto* glow = static_cast<BuildGlow*>(BuildGlow::GetStaticType()->CreateObject());
    entity->AddComponent(glow);
    ASSERT_TRUE(Find("Brighten")->Apply(entity, false, vec3(), quat(), 1.0f));
    EXPECT_EQ(glow->Intensity, 5.0f);
    EXPECT_EQ(entity->GetComponentCount(), 1u);
  }
}

TEST_F(EntityFromPrototypeTest, PlacementGoesToTheTransformAndAScaleToBodyAndMesh) {
  const vec3 position(1, 2, 3);
  // A unit quaternion, as 0.36 + 0.64 = 1, so normalising it would not move the y value compared
  // below.
  const quat rotation(0, 0.6f, 0, 0.8f);
  for (bool compiled : {true, false}) {
    for (f32 scale : {2.0f, 1.0f}) {
      SCOPED_TRACE(std::string(compiled ? "compiled" : "read") + (scale == 1.0f ? " scale 1" : " scale 2"));
      SetCompiledPrototypesEnabled(compiled);
      // The hook list keeps growing over the rounds. Without clearing it, the calls from scale 2
      // would still be there when scale 1 expects none.
      hooks.scales.clear();
      Entity* entity = Entity::Create(objtest::N("Meshy"), World(WORLD_Game), GetKnownDomain(kKD_Player));
      ASSERT_TRUE(Find("Meshy")->Apply(entity, true, position, rotation, scale));
      auto* transform = entity->GetComponent<CoTransform>();
      ASSERT_NE(transform, nullptr);
      EXPECT_EQ(transform->GetWorldPosition(), position);
      EXPECT_EQ(transform->GetWorldRotation().y, rotation.y);
      // A scale of 1 must cause no hook calls at all. For 2 the order is fixed, body before mesh,
      // and the light that sits between them in the component list gets no call.
      const std::vector<std::string> expected =
          scale == 1.0f ? std::vector<std::string>{}
                        : std::vector<std::string>{"body CoTransform:2", "mesh CoRenderMesh:2"};
      EXPECT_EQ(hooks.scales, expected);
    }
  }
}

TEST_F(EntityFromPrototypeTest, WorldlessEntityGoesToThePrototypesWorld) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    SetCompiledPrototypesEnabled(compiled);
    // With a null world the entity takes the World named in the prototype, here WORLD_Debug. The
    // domain still comes from the caller.
    Entity* entity = CreateEntityFromPrototype(nullptr, Find("DebugGlow"), GetKnownDomain(kKD_Debug), false,
                                               vec3(), quat());
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetWorld(), World(WORLD_Debug));
    EXPECT_EQ(entity->GetDomain(), GetKnownDomain(kKD_Debug));
    EXPECT_EQ(entity->GetComponentCount(), 1u);
  }
}

// A build that fails half way must not hand out the entity. It takes the components off at once
// and leaves the entity to the world's deletion queue.
TEST_F(EntityFromPrototypeTest, FailedBuildLeavesNoComponentsAndQueuesTheEntity) {
  for (const char* name : {"Broken", "Selfish"}) {
    // Neither prototype can be compiled, one because it applies an unknown name and the other
    // because it applies itself. The compiled round thus has no record to work from and must still
    // end with the same counts.
    for (bool compiled : {true, false}) {
      SCOPED_TRACE(std::string(name) + (compiled ? " compiled" : " read"));
      // Both numbers carry over from the earlier rounds, so only their growth is checked.
      const u32 pending = World(WORLD_Game)->GetPendingDeletions().Count();
      const int destroyed = BuildComponent::Destroyed();
      EXPECT_EQ(Build(name, compiled), nullptr);
      ASSERT_EQ(World(WORLD_Game)->GetPendingDeletions().Count(), pending + 1);
      // The newest entry is the entity of this build. The assertion above makes sure that one was
      // added, so Back does not return an older one or read an empty list.
      Entity* failed = World(WORLD_Game)->GetPendingDeletions().Back();
      EXPECT_TRUE(failed->IsDeleteQueued());
      EXPECT_EQ(failed->GetComponentCount(), 0u);
      // Has to come before the counter is read, because removed components are destroyed by this
      // flush. The transform is gone as well but is not part of the expected number.
      FlushDestroyedComponents();
      // The light, and for Broken the glow, were made and are gone.
      EXPECT_EQ(BuildComponent::Destroyed() - destroyed, std::string(name) == "Broken" ? 2 : 1);
    }
  }
}

// Without a world to flush its deletion, the entity of a failed build is
// deleted at once instead of waiting for ever.
TEST_F(EntityFromPrototypeTest, FailedWorldlessBuildLeavesNoEntityBehind) {
  Domain* domain = GetKnownDomain(kKD_WorldState);
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    SetCompiledPrototypesEnabled(compiled);
    // Membership in the domain and the live handle are two separate traces an entity could leave,
    // so both are counted before the build and compared after it.
    const u32 members = domain->GetEntityCount();
    const s32 live = EntityHandleTable::Get().GetLiveCount();
    EXPECT_EQ(CreateEntityFromPrototype(nullptr, Find("Broken"), domain, false, vec3(), quat()), nullptr);
    EXPECT_EQ(domain->GetEntityCount(), members);
    EXPECT_EQ(EntityHandleTable::Get().GetLiveCount(), live);
  }
}

TEST_F(EntityFromPrototypeTest, NoEntityWithoutDomainOrFromAnAbstractPrototype) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    SetCompiledPrototypesEnabled(compiled);
    EXPECT_EQ(CreateEntityFromPrototype(World(WORLD_Game), Find("Lamp"), nullptr, false, vec3(), quat()), nullptr);
    EXPECT_EQ(Build("Abstract", compiled), nullptr);
  }
  // Made abstract after it was compiled: the compiled path refuses it as
  // the reading path does.
  SetCompiledPrototypesEnabled(true);
  // The record has to exist before the flag is changed. Otherwise the later build would show only
  // that an abstract prototype is not compiled, not that an existing record is refused.
  ASSERT_NE(GetCompiledPrototype(Find("BigLamp")), nullptr);
  Find("BigLamp")->Concrete = false;
  EXPECT_EQ(Build("BigLamp", true), nullptr);
  EXPECT_EQ(Build("BigLamp", false), nullptr);
  Find("BigLamp")->Concrete = true;
}

TEST_F(EntityFromPrototypeTest, PostConstructionRunsOnceForEveryComponent) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    Entity* entity = Build("Meshy", compiled);
    ASSERT_NE(entity, nullptr);
    for (u32 i = 0; i < entity->GetComponentCount(); ++i) {
      // The entity also holds components outside the BuildComponent family, such as the transform.
      // They have no counter, so the cast gives null and they are passed over.
      auto* component = dynamic_cast<BuildComponent*>(entity->GetComponentAt(i));
      if (component != nullptr) {
        EXPECT_EQ(component->postConstructions, 1);
      }
    }
  }
}

TEST_F(EntityFromPrototypeTest, RegisterForDebugEntersTheEntityOnBothPaths) {
  for (bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "read");
    hooks.debugEntities.clear();
    Entity* entity = Build("Watched", compiled);
    // The whole list is compared, so a second registration of the same entity would fail as well.
    // Building the parent Lamp afterwards adds nothing, since the flag is set only on Watched.
    EXPECT_EQ(hooks.debugEntities, std::vector<Entity*>{entity});
    Build("Lamp", compiled);
    EXPECT_EQ(hooks.debugEntities.size(), 1u);
  }
}

// Applies a record to a component that stands alone, without an entity. The light gets Lamp's Add
// values and BigLamp's overrides in one call, so Radius ends at 9 and Label at Warm.
TEST_F(EntityFromPrototypeTest, CompiledRecordReappliesToAnExistingComponent) {
  SetCompiledPrototypesEnabled(true);
  CompiledPrototype* record = GetCompiledPrototype(Find("BigLamp"));
  ASSERT_NE(record, nullptr);
  auto* light = static_cast<BuildLight*>(BuildLight::GetStaticType()->CreateObject());
  EXPECT_TRUE(ApplyCompiledToComponent(light, *record));
  EXPECT_EQ(light->Radius, 9.0f);
  EXPECT_EQ(light->Label, objtest::N("Warm"));
  auto* mesh = static_cast<Component*>(buildtest::BuildRenderMesh::GetStaticType()->CreateObject());
  // BigLamp's chain adds no mesh, so the record has nothing for this class and the call says so
  // with false.
  EXPECT_FALSE(ApplyCompiledToComponent(mesh, *record));
  // Neither component was given to an entity, so the test still owns both.
  delete light;
  delete mesh;
}

}  // namespace
