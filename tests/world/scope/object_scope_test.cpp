// Object scopes over object data stored in a scratch folder and fetched
// through the resource system, instantiated into the headless worlds.
#include "world/scope/object_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <lauxlib.h>
#include <lua.h>

#include <algorithm>
#include <vector>

#include "audio/sound_service.h"
#include "tests/audio/test_audio.h"
#include "effects/co_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/script/script_binding_table.h"
#include "physics/collision_shape.h"
#include "physics/collision_shape_elements.h"
#include "physics/co_dummy_physics.h"
#include "physics/physics_world.h"
#include "physics/rigid_body.h"
#include "physics/sampled_height_field_shape.h"
#include "render/environment/co_light.h"
#include "render/environment/co_occluder.h"
#include "tests/world/tiles/scene_command_log.h"
#include "resource/names/rs_name_resolver.h"
#include "tests/support/log_capture.h"
#include "tests/world/scope/scope_world_support.h"
#include "world/level/placed_objects.h"

namespace {

using scopetest::ScopeWorldTest;

// Parsed before each test of the fixture. The crate carries a transform because the placed-object
// test reads the spawned entity's world position from that component.
const char kScopeFixtures[] = "Prototype ScopeCrate : BaseEntity { Add CoTransform { } }\n";

class ObjectScopeTest : public ScopeWorldTest {
protected:
  SceneCommandLog log;
  std::unique_ptr<TestAudio> audio;
  // The base set-up must come first, since parsing needs the builtin prototypes it registers. The
  // scene queue is cleared afterwards, so the command counts in the tests start from zero. The
  // three cues listed are the ones the tests place by name; a test that uses another cue needs it
  // added here.
  void SetUp() override {
    ScopeWorldTest::SetUp();
    ASSERT_TRUE(Parse(kScopeFixtures));
    ClearQueuedSceneCommands();
    audio = std::make_unique<TestAudio>(std::initializer_list<TestSound>{
        {"Birds", 1.0f, false, true}, {"Wind", 1.0f, false, true}, {"Rain", 1.0f, false, true}});
  }
  // Runs in the reverse order of set-up. Domains that a test released are flushed here, before the
  // base tear-down shuts the simulation manager down.
  void TearDown() override {
    ClearQueuedSceneCommands();
    audio.reset();
    FlushReleasedDomains();
    ScopeWorldTest::TearDown();
  }
  // AddDefault returns the index of the record it appended, which is then filled in place. Leaving
  // visualType at -1 means the record names no visual type, and the spawned component then gets
  // its own value (6 in the spawn test). The scale is fixed at 2 so that a test can tell it was
  // carried over.
  static void AddEffect(ObjectData& data, u32 id, vec3 position, s32 visualType = -1) {
    EffectPlacement& effect = data.effects[data.effects.AddDefault(1)];
    effect.header.placementId = id;
    effect.header.position[0] = position.x;
    effect.header.position[1] = position.y;
    effect.header.position[2] = position.z;
    effect.header.scale = 2.0f;
    effect.visualType = visualType;
  }
  // The default handle of -16 stands for a record without a texture, and the texture decides which
  // kind of light is spawned. Radius and diameter are given different values, 6 and 3, so a test
  // can tell which one a light took.
  static void AddLight(ObjectData& data, u32 id, s32 texture = -16) {
    LightPlacement& light = data.lights[data.lights.AddDefault(1)];
    light.header.placementId = id;
    light.Texture = LightTextureRef(texture);
    light.OuterRadius = 6.0f;
    light.Diameter = 3.0f;
    light.Brightness = 0.5f;
  }
  static void AddSound(ObjectData& data, u32 id, const char* cue, vec3 position) {
    SoundPlacement& sound = data.sounds[data.sounds.AddDefault(1)];
    sound.header.placementId = id;
    sound.cue = Name::Intern(cue);
    sound.header.position[0] = position.x;
    sound.header.position[1] = position.y;
    sound.header.position[2] = position.z;
  }
  // Counts over a copy of the queue and leaves the queue itself in place, so a test can count
  // first and still inspect single commands later. The count covers everything queued since the
  // last clear.
  static u32 CountCommands(SceneCommandKind kind) {
    const std::vector<LoggedSceneCommand> commands = GetQueuedSceneCommands();
    return u32(
        std::count_if(commands.begin(), commands.end(), [&](const LoggedSceneCommand& c) { return c.kind == kind; }));
  }
};

TEST_F(ObjectScopeTest, TheSceneKeyTellsNamedFromUnnamedScopesAndCarriesTheDataRow) {
  // A scope built without data or name has -128 in both halves of its key.
  const ObjectScope plain;
  EXPECT_EQ(plain.GetSceneKey()[0], -128);
  EXPECT_EQ(plain.GetSceneKey()[1], -128);
  const RsRef<ObjectData> data = RsRef<ObjectData>::FromRow(37);
  struct Case {
    const char* name;
    s32 first;
  };
  // The name decides only the first half of the key, and the second half is the data row, 37, in
  // both cases.
  for (const Case& c : {Case{"Tile", -12}, Case{"", -128}}) {
    const ObjectScope scope(data, Name::Intern(c.name));
    EXPECT_EQ(scope.GetSceneKey()[0], c.first) << c.name;
    EXPECT_EQ(scope.GetSceneKey()[1], 37) << c.name;
  }
}

// Follows one scope through spawn, repeated spawn, release, repeated release and respawn. The
// repeated calls must change nothing, which the counts after them show.
TEST_F(ObjectScopeTest, EffectsLightsAndSoundsSpawnOnceAndReleaseOnce) {
  ObjectData* data = NewData();
  AddEffect(*data, 7, vec3(1, 2, 3));
  AddEffect(*data, 8, vec3(0, 0, 0), 9);
  AddLight(*data, 3);
  AddSound(*data, 5, "Birds", vec3(0, 1, 0));
  const RsRef<ObjectData> handle = Store("Effects", *data);
  ASSERT_TRUE(handle.IsValid());

  // The scope's name becomes the suffix of the entities it spawns: placement 7 of the effects is
  // found as "FX7_Grove", light 3 as "Light3_Grove".
  ObjectScope scope(handle, Name::Intern("Grove"));
  scope.SetPosition(vec3(100, 0, 200));
  scope.SpawnVisualsAndEffects();
  // The second call must be a no-op. Otherwise there would be four effects, two lights, two
  // playing sounds and two attach commands below.
  scope.SpawnVisualsAndEffects();
  EXPECT_TRUE(scope.AreEffectsSpawned());
  EXPECT_EQ(scope.GetEffects().Count(), 2u);
  EXPECT_EQ(scope.GetLights().Count(), 1u);
  EXPECT_EQ(GetPlayingSoundCount(), 1u);
  EXPECT_EQ(CountCommands(kSCENECMD_AttachInstance), 1u);

  Entity* fx = Named("FX7_Grove", WORLD_FX);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->GetDomain(), GetKnownDomain(kKD_Terrain));
  const vec3 at = fx->GetComponent<CoTransform>()->GetWorldPosition();
  // Placement positions are relative to the scope: 100 + 1 gives 101 for x, and 200 + 3 gives 203
  // for z.
  EXPECT_FLOAT_EQ(at.x, 101.0f);
  EXPECT_FLOAT_EQ(at.z, 203.0f);
  CoEffect* effect = fx->GetComponent<CoEffect>();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->behaviour, kEB_LoopOnComplete);
  EXPECT_FLOAT_EQ(effect->scale, 2.0f);
  // Effect 7 was stored with -1 and ends up with 6, while effect 8 was stored with 9 and keeps it.
  EXPECT_EQ(effect->visualType, 6);
  EXPECT_EQ(Named("FX8_Grove", WORLD_FX)->GetComponent<CoEffect>()->visualType, 9);
  // Looked up in the game world, the default of Named, whereas the effects above live in the
  // effects world.
  EXPECT_NE(Named("Light3_Grove"), nullptr);

  // The sound table holds pool handles, not pointers, so the entry for placement 5 has to be
  // resolved before its fields can be read.
  const SoundInstance* sound = SoundInstance::Resolve(*scope.GetSounds().Find(5));
  ASSERT_NE(sound, nullptr);
  EXPECT_STREQ(sound->cue.Name.Text(), "Birds");
  EXPECT_FLOAT_EQ(sound->position.y, 1.0f);
  EXPECT_FLOAT_EQ(sound->position.z, 200.0f);

  const std::vector<LoggedSceneCommand> commands = GetQueuedSceneCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands[0].kind, kSCENECMD_AddObject);
  // The command carries the scene key of a named scope: -12 first, then the row of the object
  // data. Its position is that of the scope itself, not of a placement.
  EXPECT_EQ(commands[0].id[0], -12);
  EXPECT_EQ(commands[0].id[1], s32(handle.Row()));
  EXPECT_FLOAT_EQ(commands[0].position.x, 100.0f);

  scope.ReleaseEffects();
  scope.ReleaseEffects();
  EXPECT_FALSE(scope.AreEffectsSpawned());
  // Release only queues the deletion, so fx can still be read here. It must not be used after the
  // flush below.
  EXPECT_TRUE(fx->IsDeleteQueued());
  EXPECT_EQ(scope.GetEffects().Count(), 0u);
  EXPECT_EQ(GetPlayingSoundCount(), 0u);
  EXPECT_EQ(CountCommands(kSCENECMD_DetachInstance), 1u);
  Flush();

  // Released effects may come back.
  scope.SpawnEffects(scope.GetName(), GetKnownDomain(kKD_Terrain));
  EXPECT_NE(Named("FX7_Grove", WORLD_FX), nullptr);
  EXPECT_EQ(GetPlayingSoundCount(), 1u);
}

// One record of each kind goes through the same spawn call, and each resulting entity must have
// the one light component and lack the other.
TEST_F(ObjectScopeTest, ALightWithATextureIsProjectedAndOneWithoutIsAPointLight) {
  ObjectData* data = NewData();
  AddLight(*data, 1, 0x21);
  AddLight(*data, 2);
  ScopeEntityTable lights;
  // The same table serves as the old and the new one. It starts empty, so there is nothing to
  // carry over and both lights count as newly made.
  EXPECT_EQ(SpawnScopeLights(data->lights, GetKnownDomain(kKD_Terrain), Name::Intern("Lamps"), vec3(0, 0, 0), lights,
                             lights, WORLD_Game),
            2u);
  Entity* projected = lights.Find(1)->Get();
  Entity* point = lights.Find(2)->Get();
  ASSERT_NE(projected, nullptr);
  ASSERT_NE(point, nullptr);
  // The lookup is by exact runtime type and yields a component pointer, so the static cast is
  // valid once the result is known not to be null.
  auto* spot = static_cast<CoProjectedLight*>(projected->GetComponentOfType(CoProjectedLight::GetStaticType()));
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->Texture.Handle(), 0x21);
  EXPECT_FLOAT_EQ(spot->Diameter, 3.0f);
  EXPECT_FLOAT_EQ(spot->Brightness, 0.5f);
  // Built from the records: the light's fields at their start values, the
  // values the file does not carry at the records' defaults.
  EXPECT_EQ(spot->worldType, CoLight::kUnknownWorldType);
  EXPECT_TRUE(spot->dirty);
  EXPECT_EQ(spot->tint, vec3(1, 1, 1));
  EXPECT_FLOAT_EQ(spot->ShadowAttenuation, 1.0f);
  EXPECT_FLOAT_EQ(spot->FadeInDistance, 1.0f);
  EXPECT_EQ(spot->shader, nullptr);
  EXPECT_EQ(projected->GetComponentOfType(CoPointLight::GetStaticType()), nullptr);
  auto* bulb = static_cast<CoPointLight*>(point->GetComponentOfType(CoPointLight::GetStaticType()));
  ASSERT_NE(bulb, nullptr);
  // The point light takes its radius from OuterRadius, 6, and not from the diameter of 3 that the
  // projected light uses.
  EXPECT_FLOAT_EQ(bulb->Radius, 6.0f);
  EXPECT_EQ(bulb->worldType, CoLight::kUnknownWorldType);
  EXPECT_TRUE(bulb->enabled);
  EXPECT_EQ(point->GetComponentOfType(CoProjectedLight::GetStaticType()), nullptr);
}

TEST_F(ObjectScopeTest, MovingBetweenTablesKeepsWhatSharesAPlacementId) {
  // A far view leaves one tile for the next: effects and sounds under an
  // id both tiles have stay; the others are made anew.
  Domain* terrain = GetKnownDomain(kKD_Terrain);
  // The same scope name is used for both tiles, so the names built from placement ids cannot tell
  // a kept entity from a new one. The test compares pointers and handles instead.
  const Name name = Name::Intern("Far");
  ObjectData* first = NewData();
  AddEffect(*first, 7, vec3(0, 0, 0));
  AddEffect(*first, 8, vec3(0, 0, 0));
  AddSound(*first, 7, "Wind", vec3(0, 0, 0));
  ObjectData* second = NewData();
  AddEffect(*second, 7, vec3(0, 0, 0));
  AddEffect(*second, 9, vec3(0, 0, 0));
  AddSound(*second, 7, "Wind", vec3(0, 0, 0));
  AddSound(*second, 9, "Rain", vec3(0, 0, 0));

  ScopeEntityTable oldEffects, newEffects;
  ScopeSoundTable oldSounds, newSounds;
  // With one table in both roles this is a plain first spawn. The return value is the number of
  // things made, 2 here, not the size of the table.
  EXPECT_EQ(SpawnScopeFX(first->effects, terrain, name, vec3(0, 0, 0), oldEffects, oldEffects, WORLD_FX), 2u);
  EXPECT_EQ(SpawnScopeSounds(first->sounds, vec3(0, 0, 0), oldSounds, oldSounds, 0), 1u);
  Entity* shared = oldEffects.Find(7)->Get();
  // Copied by value, because the next spawn is meant to move the entry out of the old table.
  const PoolHandle sharedSound = *oldSounds.Find(7);

  // Only placement 9 is made, hence 1. Placement 7 moves from the old table to the new one, and 8
  // has no counterpart in the second tile, so it stays behind in the old table.
  EXPECT_EQ(SpawnScopeFX(second->effects, terrain, name, vec3(0, 0, 0), oldEffects, newEffects, WORLD_FX), 1u);
  EXPECT_EQ(SpawnScopeSounds(second->sounds, vec3(0, 0, 0), oldSounds, newSounds, 0), 1u);
  EXPECT_EQ(newEffects.Find(7)->Get(), shared);
  EXPECT_EQ(oldEffects.Find(7), nullptr);
  ASSERT_NE(oldEffects.Find(8), nullptr);  // left for its owner to delete
  EXPECT_NE(newEffects.Find(9), nullptr);
  // Both parts of the handle must match. An equal index alone could be a new sound in a reused
  // slot, which the generation would reveal.
  EXPECT_EQ(newSounds.Find(7)->index, sharedSound.index);
  EXPECT_EQ(newSounds.Find(7)->generation, sharedSound.generation);

  // An entity that went in the meantime is made again.
  newEffects.Find(9)->Get()->QueueDelete();
  Flush();
  ScopeEntityTable third;
  // Placement 9 still has an entry in newEffects, but its reference no longer leads to an entity,
  // so it counts as missing and is made again. Placement 7 moves on a second time unchanged.
  EXPECT_EQ(SpawnScopeFX(second->effects, terrain, name, vec3(0, 0, 0), newEffects, third, WORLD_FX), 1u);
  EXPECT_EQ(third.Find(7)->Get(), shared);
}

TEST_F(ObjectScopeTest, PlacedObjectsAndOccludersGoIntoADomainNamedAfterTheScope) {
  ObjectData* data = NewData();
  Place(*data, "Barrel", "ScopeCrate", 61, vec3(1, 0, 1));
  // The occluders become entities too: two of them plus the barrel give the count of 3 checked
  // below.
  data->occluders.AddDefault(2);
  const RsRef<ObjectData> handle = Store("Placed", *data);
  // Allocated on the heap so the test can end the scope's life at a chosen point and then look at
  // what became of its domain.
  auto* scope = new ObjectScope(handle, Name::Intern("Yard"));
  scope->SetPosition(vec3(50, 5, 50));
  scope->CreatePlacedObjects();
  Domain* domain = scope->GetDomain();
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(FindDomain(Name::Intern("Yard")), domain);
  EXPECT_EQ(domain->GetEntityCount(), 3u);
  Entity* barrel = Named("Barrel");
  ASSERT_NE(barrel, nullptr);
  EXPECT_EQ(barrel->GetDomain(), domain);
  // Scope x of 50 plus placement x of 1.
  EXPECT_FLOAT_EQ(barrel->GetComponent<CoTransform>()->GetWorldPosition().x, 51.0f);

  delete scope;
  // Deleting the scope marks its domain as released and takes it out of the lookup by name. The
  // domain object is still read here, and the flush in TearDown comes later.
  EXPECT_TRUE(domain->IsReleased());
  EXPECT_EQ(FindDomain(Name::Intern("Yard")), nullptr);
}

TEST_F(ObjectScopeTest, DataThatCannotBeHadSpawnsNothing) {
  // The explicit length of 6 is needed because the bytes contain zeros, and a string built from
  // the bare literal would end at the first one.
  PutFile("Scopes/Broken.ObjDt", std::string("\x01\0\0\0dj", 6));
  const RsRef<ObjectData> broken(ResolveResourceIdLocked("Scopes/Broken.ObjDt", RsTypeOf<ObjectData>::Descriptor()));
  // Resolving the name succeeds although the contents are unusable. The failure therefore has to
  // be handled when the scope asks for the data, not by a check of the handle.
  ASSERT_TRUE(broken.IsValid());
  LogCapture quiet;
  // Covers both ways of having no data: a null handle, and a valid handle whose file cannot be
  // read. Neither may leave a domain or a spawned flag behind.
  for (RsRef<ObjectData> handle : {RsRef<ObjectData>(), broken}) {
    ObjectScope scope(handle, Name::Intern("Nothing"));
    scope.CreatePlacedObjects();
    scope.SpawnEffects(scope.GetName(), GetKnownDomain(kKD_Terrain));
    scope.SpawnStaticObjectsFromData();
    EXPECT_EQ(scope.GetDomain(), nullptr);
    EXPECT_FALSE(scope.AreEffectsSpawned());
    EXPECT_FALSE(scope.AreStaticsSpawned());
  }
  EXPECT_EQ(CountCommands(kSCENECMD_AttachInstance), 0u);
}

// Source and target are placement ids. The test computes the difference, applies it, and then
// counts what lives in the domain.
TEST_F(ObjectScopeTest, ObjectDifferenceCreatesNewIdsAndDeletesTheEntitiesOfGoneOnes) {
  struct Case {
    std::vector<u32> source;
    std::vector<u32> target;
    std::vector<u32> created;
    std::vector<s32> deleted;
  };
  // In the third case id 2 is in both lists, so it is kept, and its repeat in the target creates
  // nothing. Id 4 is new, and 1 and 3 have gone. The order of the source ids does not matter.
  const Case cases[] = {
      {{}, {1, 2}, {1, 2}, {}},
      {{1, 2}, {1, 2}, {}, {}},
      {{3, 1, 2}, {2, 4, 2}, {4}, {1, 3}},
      {{1, 2}, {}, {}, {1, 2}},
  };
  Domain* domain = new Domain(Name::Intern("Difference"));
  for (const Case& c : cases) {
    // A case without source ids passes null instead of empty data, so the difference must accept a
    // missing source. The loop below then has no ids to place and does not dereference the
    // pointer.
    ObjectData* source = c.source.empty() ? nullptr : NewData();
    ObjectData* target = NewData();
    for (u32 id : c.source) Place(*source, nullptr, "ScopeCrate", id);
    for (u32 id : c.target) Place(*target, nullptr, "ScopeCrate", id);
    Array<EntityRef> existing(kMEMTAG_Container);
    if (source != nullptr) SpawnPlacedObjects(source->prototypes, vec3(0, 0, 0), domain, WORLD_Game, &existing);

    Array<EntityRef> toDelete(kMEMTAG_Container);
    Array<PrototypePlacement*> toCreate(kMEMTAG_Container);
    ComputeDataDifference(source, target, toDelete, toCreate, existing);
    std::vector<u32> created;
    for (PrototypePlacement* placement : toCreate) created.push_back(placement->header.placementId);
    std::vector<s32> deleted;
    for (EntityRef& ref : toDelete) deleted.push_back(ref.Get()->GetPlacementId());
    // The expected deletions are listed in ascending order, so the result is sorted to keep the
    // test independent of the order they are found in. Created placements are compared in the
    // order they come.
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(created, c.created);
    EXPECT_EQ(deleted, c.deleted);

    Entity* doomed = toDelete.Count() != 0 ? toDelete[0].Get() : nullptr;
    ApplyObjectDifference(toDelete, toCreate, domain, vec3(0, 0, 0));
    if (doomed != nullptr) {
      // Once the difference is applied, the reference must read as null. The pointer taken
      // beforehand only records that there was something to delete and is not dereferenced.
      EXPECT_EQ(toDelete[0].Get(), nullptr);
    }
    u32 live = 0;
    // A domain slot may hold null, so the slots are checked one by one and not merely counted.
    for (u32 i = 0; i < domain->GetEntityCount(); ++i) live += domain->GetEntity(i) != nullptr;
    // In the third case this is 3 - 2 + 1 = 2: the kept id 2 and the new id 4.
    EXPECT_EQ(live, c.source.size() - c.deleted.size() + c.created.size());
    // The domain is shared by the cases, so it is emptied and flushed to let the next one start
    // without live entities.
    domain->DeleteEntities();
    Flush();
  }
  domain->Release();
}

// A collision resource made in memory and entered in the instance table:
// `node` (null: no shape tree) is the caller's; the table frees the object
// when its last lock goes (collision shapes unload), releasing only the
// node's root shape.
RsRef<CollisionShape> EnterCollision(Rs_InstanceMgr* table, CollisionShapeNode* node, CollisionShape** out) {
  // Placed in a MemAlloc block because the table takes over the object and frees it. The caller
  // must not delete it.
  auto* collision = new (MemAlloc(sizeof(CollisionShape), 16, kMEMTAG_Level)) CollisionShape();
  collision->shape = node;
  *out = collision;
  // The table hands back the row of the new entry, and the reference is built from that row
  // without resolving a name.
  return RsRef<CollisionShape>::FromRow(table->AddExternalInstance(RsTypeOf<CollisionShape>::Descriptor(), collision));
}

TEST_F(ObjectScopeTest, StaticBodiesLiveInOneEntityAndComeAndGoOnce) {
  auto* samples = static_cast<u16*>(MemAlloc(4 * sizeof(u16), 16, kMEMTAG_TitleMisc));
  for (u32 i = 0; i < 4; ++i) samples[i] = 0;
  KWSampledHeightFieldShape* ground = KWSampledHeightFieldShape::Create(samples, 3, 3, 10, 0, 0);
  ASSERT_NE(ground, nullptr);
  // The node lives on the stack of this test, so the resource must let go of it before the table
  // frees the resource.
  CollisionShapeNode node;
  // Each offset uses a different axis and length, so a swapped body or a mixed-up axis would show
  // in the positions below.
  const vec3 offsets[] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  for (const vec3& offset : offsets) {
    CollisionShapeElement element;
    element.transform.origin = offset;
    // The three elements share one shape. It has to outlive the bodies built from it, so it is
    // deleted at the very end.
    element.shape = ground->GetCollisionShape();
    node.elements.PushBack(element);
  }
  CollisionShape* collision = nullptr;
  const RsRef<CollisionShape> handle = EnterCollision(table, &node, &collision);
  PhysicsWorld* physics = manager.GetWorld(WORLD_Game)->GetPhysicsWorld();
  ASSERT_NE(physics, nullptr);

  ObjectScope scope(RsRef<ObjectData>(), Name::Intern("Yard"));
  scope.SetPosition(vec3(100, 0, 50));
  for (int i = 0; i < 2; ++i)
    scope.SpawnStaticObjects(handle, WORLD_Game, GetKnownDomain(kKD_Terrain), scope.GetName());
  ASSERT_TRUE(scope.AreStaticsSpawned());
  // Two spawn calls leave one lock. A second one would keep the resource loaded after the release.
  EXPECT_EQ(table->GetPinCount(handle.Row()), 1u);
  Entity* holder = Named("StaticObjs_Yard");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(scope.GetStaticEntity(), holder);
  EXPECT_FLOAT_EQ(holder->GetComponent<CoTransform>()->GetWorldPosition().x, 100.0f);
  auto* dummy = static_cast<CoDummyPhysics*>(holder->GetComponentOfType(CoDummyPhysics::GetStaticType()));
  ASSERT_NE(dummy, nullptr);
  ASSERT_EQ(dummy->GetBodyCount(), 3u);
  ASSERT_EQ(scope.GetStaticBodies().Count(), 3u);
  EXPECT_EQ(physics->GetRigidBodyCount(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    btRigidBody* body = scope.GetStaticBodies()[i];
    EXPECT_EQ(dummy->GetBody(i), body);
    EXPECT_EQ(GetRigidBodyOwner(body), dummy);
    EXPECT_EQ(GetRigidBodyCollisionFlags(body) & 0x8001u, 0x8001u);
    s32 group = -1, mask = -1;
    ASSERT_TRUE(physics->GetRigidBodyFilter(body, &group, &mask));
    EXPECT_EQ(group, 0);
    EXPECT_EQ(mask, 10);
    const BodyTransform placed = GetRigidBodyTransform(body);
    // The scope stands at (100, 0, 50), so the bodies end up at (101, 0, 50), (100, 2, 50) and
    // (100, 0, 53).
    EXPECT_FLOAT_EQ(placed.origin.x, 100.0f + offsets[i].x);
    EXPECT_FLOAT_EQ(placed.origin.y, offsets[i].y);
    EXPECT_FLOAT_EQ(placed.origin.z, 50.0f + offsets[i].z);
  }

  // Collision shapes unload with their last lock: the release frees the
  // resource, so the node goes back to this test first.
  collision->shape = nullptr;
  // The second release must do nothing. The resource is gone after the first, so collision must
  // not be used from here on.
  for (int i = 0; i < 2; ++i) scope.ReleaseStaticObjects();
  EXPECT_FALSE(scope.AreStaticsSpawned());
  EXPECT_EQ(physics->GetRigidBodyCount(), 0u);
  // The holder's deletion is only queued, so its component can still be read to show that it gave
  // up its bodies.
  EXPECT_EQ(dummy->GetBodyCount(), 0u);
  EXPECT_TRUE(holder->IsDeleteQueued());
  EXPECT_EQ(table->GetPinCount(handle.Row()), 0u);
  delete ground;
}

TEST_F(ObjectScopeTest, CollisionWithoutElementsSpawnsNoStaticsAndStaysUnlocked) {
  CollisionShapeNode empty;
  CollisionShape* bare = nullptr;
  CollisionShape* hollow = nullptr;
  // Covers a resource with no shape tree at all and one whose tree has no elements.
  for (const RsRef<CollisionShape> handle :
       {EnterCollision(table, nullptr, &bare), EnterCollision(table, &empty, &hollow)}) {
    ObjectScope scope(RsRef<ObjectData>(), Name::Intern("Bare"));
    scope.SpawnStaticObjects(handle, WORLD_Game, GetKnownDomain(kKD_Terrain), scope.GetName());
    EXPECT_FALSE(scope.AreStaticsSpawned());
    EXPECT_EQ(Named("StaticObjs_Bare"), nullptr);
    // The scope has to lock the resource to look inside it, and must give that lock back when it
    // finds nothing to spawn.
    EXPECT_EQ(table->GetPinCount(handle.Row()), 0u);
  }
  // Both unloaded with their one lock; neither had a tree to release.
  (void)bare;
  (void)hollow;
}

// Counts destructor runs through a pointer to the test's own counter, so a deletion can be
// observed without reading the deleted scope. The counter must outlive the scope.
class CountedScope : public ObjectScope {
public:
  explicit CountedScope(int* deletions) : m_deletions(deletions) {}
  ~CountedScope() override { ++*m_deletions; }

private:
  int* m_deletions;
};

TEST_F(ObjectScopeTest, TheDebugFunctionDeletesOnlyAScopeThatExists) {
  RegisterObjectScopeScriptBindings();
  ScriptFunction destroy = nullptr;
  // The binding is looked up by its script name. Wrapping the name in a string makes the
  // comparison one of text, not of pointers.
  for (u32 i = 0; i < g_debugScriptBindings.EntryCount(); ++i)
    if (std::string(g_debugScriptBindings.entries[i].name) == "DestroyObjectScope")
      destroy = g_debugScriptBindings.entries[i].function;
  ASSERT_NE(destroy, nullptr);

  int deletions = 0;
  auto* scope = new CountedScope(&deletions);
  // Its address is a well-formed pointer that is not a scope, so the function has to check the
  // pointer against the scopes that exist before it uses it.
  int notAScope = 0;
  lua_State* state = luaL_newstate();
  struct Call {
    void* first;
    int arguments;
  };
  // Three calls that must delete nothing: a pointer that is no scope, a scope with one argument
  // too many, and no argument at all.
  for (const Call& call : {Call{&notAScope, 1}, Call{scope, 2}, Call{scope, 0}}) {
    // The function is called directly and not through Lua, so its arguments are whatever is on the
    // stack. Leftovers of the previous call would change the argument count.
    lua_settop(state, 0);
    for (int i = 0; i < call.arguments; ++i) lua_pushlightuserdata(state, call.first);
    destroy(state);
  }
  EXPECT_EQ(deletions, 0);
  lua_settop(state, 0);
  lua_pushlightuserdata(state, scope);
  destroy(state);
  EXPECT_EQ(deletions, 1);
  // The same pointer again names nothing now.
  destroy(state);
  EXPECT_EQ(deletions, 1);
  lua_close(state);
}

}  // namespace
