// Placed objects and occluders instantiated into the headless game world
// from fixture prototypes.
#include "world/level/placed_objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "render/environment/co_occluder.h"
#include "tests/world/scope/scope_world_support.h"

namespace {

using scopetest::ScopeLink;
using scopetest::ScopeWorldTest;

// The two link prototypes name their target by object name, so the reference can only be met by an
// object placed under that name. PlacedProbe runs whatever action the test has set while the
// entity is being built.
const char kPlacedFixtures[] =
    "Prototype PlacedCrate : BaseEntity { Add CoTransform { } }\n"
    "Prototype PlacedLinkToPoint : BaseEntity { Add CoTransform { } Add CoScopeLink { Target=@NAV_Point; } }\n"
    "Prototype PlacedLinkToTwin : BaseEntity { Add CoTransform { } Add CoScopeLink { Target=@Twin; } }\n"
    "Prototype PlacedProbe : BaseEntity { Add CoTransform { } Add CoScopeProbe { } }\n";

// Spawns into a domain of its own, so that its members can be counted apart from other entities in
// the world.
class PlacedObjectsTest : public ScopeWorldTest {
protected:
  void SetUp() override {
    ScopeWorldTest::SetUp();
    ASSERT_TRUE(Parse(kPlacedFixtures));
    domain = new Domain(Name::Intern("PlacedTest"));
  }
  void TearDown() override {
    // The hook is global and would otherwise run in the next test. The domain is released and
    // flushed before the base class takes the world down. It can be null here, because this also
    // runs when parsing the fixtures failed in SetUp.
    SetObjectsSpawnedHook(nullptr);
    if (domain != nullptr) domain->Release();
    FlushReleasedDomains();
    ScopeWorldTest::TearDown();
  }
  static Entity* TargetOf(Entity* entity) {
    // Accepts null so that the result of a look-up by name can be passed straight in; an entity
    // without a link gives null as well.
    if (entity == nullptr) return nullptr;
    ScopeLink* link = entity->GetComponent<ScopeLink>();
    return link != nullptr ? link->Target.Get() : nullptr;
  }
  // How many members of the test's domain carry that name.
  u32 CountNamed(const char* name) {
    // Needed where a name is repeated, since a look-up by name gives a single entity. Empty places
    // in the domain are passed over.
    u32 count = 0;
    for (u32 i = 0; i < domain->GetEntityCount(); ++i)
      if (Entity* entity = domain->GetEntity(i); entity != nullptr && entity->GetName() == Name::Intern(name)) ++count;
    return count;
  }

  Domain* domain = nullptr;
};

int g_spawnedHookCalls = 0;

// Bit 0x2 alone makes an entity persistent: 0x1D sets the other four of the low five bits and
// leaves it off. An empty name still makes an entity, an unnamed one, while a missing prototype
// makes none.
TEST_F(PlacedObjectsTest, EachPlacementWithAPrototypeBecomesANamedPlacedEntity) {
  struct Case {
    const char* name;
    const char* prototype;
    u32 id;
    vec3 position;
    u32 flags;
    bool made;
    bool persistent;
  };
  const Case cases[] = {
      {"Crate", "PlacedCrate", 11, {1, 2, 3}, 0x0, true, false},
      {"Kept", "PlacedCrate", 12, {-4, 0, 8}, 0x2, true, true},
      {"Flags", "PlacedCrate", 13, {0, 0, 0}, 0x1D, true, false},
      {"", "PlacedCrate", 14, {5, 5, 5}, 0x2, true, true},
      {"NoPrototype", nullptr, 15, {0, 0, 0}, 0x2, false, false},
  };
  ObjectData* data = NewData();
  for (const Case& c : cases) Place(*data, c.name, c.prototype, c.id, c.position, c.flags);
  Array<EntityRef> handles(kMEMTAG_Container);
  SpawnPlacedObjects(data->prototypes, vec3(100, 0, -100), domain, WORLD_Game, &handles);
  // The name table exists only while a spawn is running, so nothing is left to look up in
  // afterwards.
  EXPECT_EQ(CurrentSpawnTable(), nullptr);

  ASSERT_EQ(handles.Count(), 4u);  // in list order, only the entities made
  u32 next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    if (!c.made) {
      EXPECT_EQ(Named(c.name), nullptr);
      continue;
    }
    // The index moves on only for entities that were made, because a placement without a prototype
    // leaves no gap in the handles.
    Entity* entity = handles[next++].Get();
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->GetPlacementId(), s32(c.id));
    EXPECT_EQ(entity->IsPersistent(), c.persistent);
    EXPECT_EQ(entity->GetDomain(), domain);
    EXPECT_EQ(entity->GetWorld(), manager.GetWorld(WORLD_Game));
    EXPECT_EQ(entity->IsUnnamed(), c.name[0] == 0);
    if (c.name[0] != 0) {
      EXPECT_EQ(Named(c.name), entity);
    }
    const vec3 at = entity->GetComponent<CoTransform>()->GetWorldPosition();
    // The offset is added to the placed position: for Crate, 100 + 1 = 101 in x and -100 + 3 = -97
    // in z.
    EXPECT_FLOAT_EQ(at.x, 100 + c.position.x);
    EXPECT_FLOAT_EQ(at.y, c.position.y);
    EXPECT_FLOAT_EQ(at.z, -100 + c.position.z);
  }
}

// An object whose name starts with NAV_ is passed over unless something refers to it. First asks
// for NAV_Point before the list gets there, so it is made early; its own turn and the reference
// from Second must then reuse that entity, not make another.
TEST_F(PlacedObjectsTest, NavigationObjectsAreMadeOnlyWhenReferencedAndOnce) {
  ObjectData* data = NewData();
  Place(*data, "NAV_Unused", "PlacedCrate", 1);
  Place(*data, "First", "PlacedLinkToPoint", 2);
  Place(*data, "NAV_Point", "PlacedCrate", 3, vec3(7, 0, 7));
  Place(*data, "Second", "PlacedLinkToPoint", 4);
  Array<EntityRef> handles(kMEMTAG_Container);
  SpawnPlacedObjects(data->prototypes, vec3(0, 0, 0), domain, WORLD_Game, &handles);

  EXPECT_EQ(CountNamed("NAV_Unused"), 0u);
  EXPECT_EQ(CountNamed("NAV_Point"), 1u);
  Entity* point = Named("NAV_Point");
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->GetPlacementId(), 3);
  EXPECT_EQ(TargetOf(Named("First")), point);
  EXPECT_EQ(TargetOf(Named("Second")), point);
  // The handles follow the list, not the order of creation.
  ASSERT_EQ(handles.Count(), 3u);
  EXPECT_EQ(handles[0].Get(), Named("First"));
  EXPECT_EQ(handles[1].Get(), point);
  EXPECT_EQ(handles[2].Get(), Named("Second"));
}

// Both twins come before the linker in the list, so the reference could settle on either. The
// placement id 22 shows that the later one took over the name.
TEST_F(PlacedObjectsTest, ARepeatedNameMakesBothAndReferencesFindTheLaterOne) {
  ObjectData* data = NewData();
  Place(*data, "Twin", "PlacedCrate", 21);
  Place(*data, "Twin", "PlacedCrate", 22);
  Place(*data, "Linker", "PlacedLinkToTwin", 23);
  SpawnPlacedObjects(data->prototypes, vec3(0, 0, 0), domain, WORLD_Game);

  EXPECT_EQ(CountNamed("Twin"), 2u);
  Entity* target = TargetOf(Named("Linker"));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->GetPlacementId(), 22);
}

TEST_F(PlacedObjectsTest, ANestedSpawnGivesTheOuterCallItsNameTableBack) {
  // The first outer object spawns a list of its own while it is built;
  // the outer list's later reference to "NAV_Point" must still find it.
  ObjectData* inner = NewData();
  Place(*inner, "InnerCrate", "PlacedCrate", 31);
  ObjectData* outer = NewData();
  Place(*outer, "Nester", "PlacedProbe", 32);
  Place(*outer, "Linker", "PlacedLinkToPoint", 33);
  Place(*outer, "NAV_Point", "PlacedCrate", 34);
  std::vector<std::string> contexts;
  // Runs while Nester is being built, in the middle of the outer spawn. The inner list holds only
  // a plain crate, so the action does not start itself again.
  scopetest::ProbeAction() = [&](Entity*) {
    contexts.push_back(Log::GetContext(Log::GetContextCount() - 1));
    SpawnPlacedObjects(inner->prototypes, vec3(0, 0, 0), domain, WORLD_Game);
  };
  SpawnPlacedObjects(outer->prototypes, vec3(0, 0, 0), domain, WORLD_Game);

  EXPECT_NE(Named("InnerCrate"), nullptr);
  // NAV_Point is made only through the reference from Linker, which is built after the inner
  // spawn. Had the outer name table been lost by then, this would be null.
  Entity* point = Named("NAV_Point");
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(TargetOf(Named("Linker")), point);
  EXPECT_EQ(CurrentSpawnTable(), nullptr);
  // The entity was built inside its own log context.
  EXPECT_EQ(contexts, std::vector<std::string>{"Create level entity Nester"});
  // Each context opened during the two spawns has been closed again.
  EXPECT_EQ(Log::GetContextCount(), 0);
}

TEST_F(PlacedObjectsTest, TheObjectsSpawnedHookRunsOncePerSpawn) {
  ObjectData* data = NewData();
  Place(*data, "Crate", "PlacedCrate", 41);
  // The counter outlives a single test, so it is reset before use. The first spawn runs with no
  // hook set and must leave it at zero.
  g_spawnedHookCalls = 0;
  SpawnPlacedObjects(data->prototypes, vec3(0, 0, 0), domain, WORLD_Game);
  EXPECT_EQ(g_spawnedHookCalls, 0);

  SetObjectsSpawnedHook([] {
    ++g_spawnedHookCalls;
    // The entities exist when the rules hear of them.
    EXPECT_NE(SimulationManager::Get()->FindEntityByName(Name::Intern("Crate2")), nullptr);
  });
  ObjectData* second = NewData();
  Place(*second, "Crate2", "PlacedCrate", 42);
  SpawnPlacedObjects(second->prototypes, vec3(0, 0, 0), domain, WORLD_Game);
  EXPECT_EQ(g_spawnedHookCalls, 1);
}

// Bit 0x8 makes an object occluder and 0x10 a shadow occluder, independently of each other. 0x1B
// contains both, and its two lowest bits change neither result.
TEST_F(PlacedObjectsTest, OccludersBecomeUnnamedBoxEntitiesWithTheirKindsFromTheFlags) {
  struct Case {
    u32 flags;
    bool objects;
    bool shadows;
  };
  const Case cases[] = {{0x0, false, false}, {0x8, true, false}, {0x10, false, true}, {0x1B, true, true}};
  ObjectData* data = NewData();
  for (u32 i = 0; i < 4; ++i) {
    OccluderPlacement& occluder = data->occluders[data->occluders.AddDefault(1)];
    occluder.header.flags = cases[i].flags;
    occluder.header.placementId = 50 + i;
    occluder.header.position[0] = f32(i);
    // Element 12 of the flat matrix is row 3, column 0, the x translation of the box. It gets
    // values unlike those of the header position, so that a mix-up of the two would show.
    occluder.matrix[12] = 9.0f + f32(i);
    occluder.halfExtents[1] = 2.5f;
  }
  Array<EntityRef> handles(kMEMTAG_Container);
  // The return value is the number of entities made, and the handles come back in the order of the
  // list.
  EXPECT_EQ(SpawnOccluders(WORLD_Game, data->occluders, vec3(10, 20, 30), domain, &handles), 4u);
  ASSERT_EQ(handles.Count(), 4u);
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    Entity* entity = handles[i].Get();
    ASSERT_NE(entity, nullptr);
    EXPECT_TRUE(entity->IsUnnamed());
    EXPECT_STREQ(entity->GetPrototypeName().Text(), "Occluder");
    EXPECT_EQ(entity->GetPlacementId(), s32(50 + i));
    EXPECT_EQ(entity->GetDomain(), domain);
    const vec3 at = entity->GetComponent<CoTransform>()->GetWorldPosition();
    // The spawn offset and the header position go into the entity's transform: 10 + i in x and 30
    // + 0 in z.
    EXPECT_FLOAT_EQ(at.x, 10.0f + f32(i));
    EXPECT_FLOAT_EQ(at.z, 30.0f);
    CoOccluder* occluder = entity->GetComponent<CoOccluder>();
    ASSERT_NE(occluder, nullptr);
    EXPECT_EQ(occluder->ObjectOccluder, cases[i].objects);
    EXPECT_EQ(occluder->ShadowOccluder, cases[i].shadows);
    // The box keeps its matrix as placed, 9 + i without the offset of 10, because the offset is
    // carried by the entity's transform alone.
    EXPECT_FLOAT_EQ(occluder->OBB.transform.m[3][0], 9.0f + f32(i));
    EXPECT_FLOAT_EQ(occluder->OBB.halfExtents.y, 2.5f);
  }
}

}  // namespace
