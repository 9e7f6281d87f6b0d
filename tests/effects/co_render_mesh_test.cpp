/*
 * Checks the component that puts a mesh into the scene: its listing with the scene graph, how it
 * follows its transform, its bounds and shadow, and the attributes that set it up. The fixture
 * places one such mesh beside a transform on an entity whose world has a fake ground. Most tests
 * change the transform or a setting, call SyncTransform or RefreshTransform, and read what reached
 * the component and its mesh instance. Shadow lengths also need a ground height, which comes from
 * the world's physics through a cache shared by the meshes, so tests that count questions depend
 * on that cache starting empty.
 */
#include "effects/co_render_mesh.h"
#include "effects/co_render_foliage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/math/quat.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/reflection/any.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/entity/message.h"
#include "object/values/resource_handle_name.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"
#include "render/device/materials/material.h"
#include "render/scene/frame/render_mesh_tasks.h"
#include "render/scene/frame/shadow_cascades.h"
#include "render/scene/lighting_environment.h"
#include "render/scene/scene_frame.h"
#include "render/scene/scene_graph.h"
#include "tests/render/scene/scene_resources.h"
#include "tests/support/log_capture.h"
#include "tests/render/scene/test_camera.h"

namespace {

// Ground at a fixed height everywhere, or nowhere; counts the questions.
class FlatGround : public PhysicsWorld {
public:
  // Each question is counted, answered or not. A miss still writes the asker's own height before
  // answering false, so a caller has to go by the answer and not by the height.
  bool GetGroundHeight(const vec3& position, f32* height, bool, u32 word) override {
    ++queries;
    lastWord = word;
    *height = position.y;
    if (!hasGround) return false;
    *height = level;
    return true;
  }
  f32 level = 0.0f;
  bool hasGround = true;
  u32 queries = 0;
  u32 lastWord = 0;
};

// A render mesh on an entity with a transform, in the game world, with the
// global scene graph and a resource table for mesh sets in place.
class CoRenderMeshTest : public SceneResourceTest {
protected:
  void SetUp() override {
    SceneResourceTest::SetUp();
    // The scene graph must exist before the mesh is added to the entity, because the mesh enters
    // the graph's list as it is attached.
    ASSERT_NE(CreateSceneGraph(0), nullptr);
    CreateKnownDomains();
    // The cache is static and outlives a test, so heights from an earlier ground would otherwise
    // answer for this one.
    RenderMeshes::ResetGroundCache();
    // The world only points at the ground, which is a member of the fixture and so outlives the
    // world deleted in TearDown.
    world = new SimWorld(WORLD_Game, &ground);
    entity = Entity::Create(Name::Intern("Hero"), world, GetKnownDomain(kKD_Player));
    ASSERT_NE(entity, nullptr);
    transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject());
    ASSERT_NE(transform, nullptr);
    ASSERT_NE(mesh, nullptr);
    entity->AddComponent(transform);
    entity->AddComponent(mesh);
  }
  void TearDown() override {
    // The world and the components pending destruction go before the scene graph, so that meshes
    // can still leave its list.
    delete world;
    FlushReleasedDomains();
    ShutdownKnownDomains();
    FlushDestroyedComponents();
    DestroySceneGraph();
    SceneResourceTest::TearDown();
  }
  bool Registered(const RenderComponent* component) const {
    for (const RenderComponent* c : SceneGraph::Get()->GetRenderMeshes())
      if (c == component) return true;
    return false;
  }

  // A caster with a loaded set of the given radius, refreshed at `at`.
  void MakeCaster(f32 radius, const vec3& at) {
    MeshSet* set = nullptr;
    // AddSet hands back the set itself through the pointer, and the radius is changed there before
    // RefreshTransform copies the bounds. A radius set after the refresh would not reach the mesh
    // until its bounds are taken again.
    mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
    set->boundingSphere.radius = radius;
    mesh->SetShadowCaster(true);
    transform->SetLocalPosition(at);
    ASSERT_TRUE(mesh->RefreshTransform());
  }

  FlatGround ground;
  SimWorld* world = nullptr;
  Entity* entity = nullptr;
  CoTransform* transform = nullptr;
  CoRenderMesh* mesh = nullptr;
};

}  // namespace

TEST_F(CoRenderMeshTest, AttachedItIsListedWithTheSceneGraphAndDetachedItLeaves) {
  EXPECT_TRUE(Registered(mesh));
  EXPECT_EQ(SceneGraph::Get()->GetRenderMeshes().Count(), 1u);
  // RemoveComponent detaches the mesh without destroying it, so it can be inspected and attached
  // again.
  entity->RemoveComponent(mesh);
  EXPECT_FALSE(Registered(mesh));
  EXPECT_EQ(mesh->instance.GetRequestedLOD(), -1);
  // Attached again, it is listed once more.
  entity->AddComponent(mesh);
  EXPECT_TRUE(Registered(mesh));
  EXPECT_EQ(SceneGraph::Get()->GetRenderMeshes().Count(), 1u);
}

TEST_F(CoRenderMeshTest, DetachedItGivesBackItsRequestedAndItsCurrentLevel) {
  MeshSet* set = nullptr;
  mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
  // SetLOD requests the level and ApplyLOD makes it the current one. Each holds its own count on
  // the level, which is why two are expected below and why detaching has to give back both.
  mesh->instance.SetLOD(0);
  mesh->instance.ApplyLOD(0);
  // The mask leaves out the top bit, so only the low 31 bits are compared as the count.
  ASSERT_EQ(set->lods[0].residentCount & 0x7FFFFFFFu, 2u) << "requested and current";
  ASSERT_EQ(ResidencyManager::GetRefListCount(), 1u);
  entity->RemoveComponent(mesh);
  EXPECT_EQ(mesh->instance.GetRequestedLOD(), -1);
  EXPECT_EQ(mesh->instance.GetCurrentLOD(), -1);
  EXPECT_EQ(set->lods[0].residentCount & 0x7FFFFFFFu, 0u);
  EXPECT_EQ(ResidencyManager::GetRefListCount(), 0u) << "the texture set is let go";
  EXPECT_TRUE(mesh->GetMeshSet().IsValid()) << "the set is kept";
  // TearDown has no delete for a mesh left detached, so it goes back to its entity and is cleaned
  // up with it.
  entity->AddComponent(mesh);
}

TEST_F(CoRenderMeshTest, WithALoadedSetItCopiesTheBoundsAndFlagsOncePerMove) {
  MeshSet* set = nullptr;
  mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
  // A box from -1 to 1 on an entity at x = 10 must end up from 9 to 11 in the world, while the
  // radius stays at 2.
  set->boundingBox = Box3(vec3(-1, -1, -1), vec3(1, 1, 1));
  set->boundingSphere.radius = 2.0f;
  mesh->SetFlag(CoRenderMesh::kFlagShadowCaster, true);
  transform->SetLocalPosition(vec3(10, 0, 0));
  ASSERT_TRUE(mesh->SyncTransform());
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagHasBounds, RenderComponent::kFlagHasBounds);
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagCastsShadows, RenderComponent::kFlagCastsShadows);
  EXPECT_FLOAT_EQ(mesh->worldSphere.centre.x, 10.0f);
  EXPECT_FLOAT_EQ(mesh->worldSphere.radius, 2.0f);
  EXPECT_FLOAT_EQ(mesh->worldBox.min.x, 9.0f);
  EXPECT_FLOAT_EQ(mesh->worldBox.max.x, 11.0f);
  EXPECT_FLOAT_EQ(mesh->sweptCapsule.radius, 2.0f);
  // The component keeps its own copy of the number of levels, taken in the same step as the
  // bounds.
  EXPECT_EQ(mesh->meshSetLODCount, 1u);
  // Unmoved, nothing is copied again.
  EXPECT_FALSE(mesh->SyncTransform());
  // A caster no more: the next move clears the shadow flag.
  mesh->SetFlag(CoRenderMesh::kFlagShadowCaster, false);
  // Clearing the flag does not mark the bounds as out of date, so without this move SyncTransform
  // would do nothing and the old shadow flag would stay.
  transform->SetLocalPosition(vec3(20, 0, 0));
  ASSERT_TRUE(mesh->SyncTransform());
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagCastsShadows, 0u);
  EXPECT_FLOAT_EQ(mesh->worldBox.min.x, 19.0f);
}

TEST_F(CoRenderMeshTest, ATransformAddedAfterTheMeshIsFollowedFromTheNextBuild) {
  MeshSet* set = nullptr;
  mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
  entity->RemoveComponent(transform);
  EXPECT_FALSE(mesh->SyncTransform()) << "no transform: nothing to follow";
  // Moved while it is on no entity, so the mesh can only learn of the position from the first sync
  // after the transform is back.
  transform->SetLocalPosition(vec3(0, 5, 0));
  entity->AddComponent(transform);
  ASSERT_TRUE(mesh->SyncTransform());
  // The last row of the matrix holds the translation, so this is the height of 5.
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[3][1], 5.0f);
  EXPECT_FALSE(mesh->SyncTransform());
}

TEST_F(CoRenderMeshTest, FollowsItsTransformOnlyWhenItMovedWithTheInstanceScaleInTheRotationRows) {
  // With no rotation the scale stands alone on the diagonal: 2 in each rotation row, while the
  // position 3, 4, 5 in the last row is not scaled.
  mesh->instance.scale = 2.0f;
  transform->SetLocalTransform(vec3(3, 4, 5), quat::Identity());
  // The first build takes the transform.
  EXPECT_TRUE(mesh->SyncTransform());
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[1][1], 2.0f);
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[2][2], 2.0f);
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[3][0], 3.0f);
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[3][1], 4.0f);
  EXPECT_FLOAT_EQ(mesh->instance.worldMatrix.m[3][2], 5.0f);
  // Without a loaded mesh set there are no bounds: it is retried, never
  // drawn.
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagHasBounds, 0u);
  EXPECT_EQ(mesh->GetOwnerWorld(), s32(WORLD_Game));
  // The component itself stores only the marker for "the owner's world"; GetOwnerWorld looks up
  // the actual one.
  EXPECT_EQ(mesh->world, RenderComponent::kOwnersWorld);
  EXPECT_EQ(mesh->GetMeshSource().instance, &mesh->instance);
}

TEST_F(CoRenderMeshTest, HiddenItIsNotVisibleAndDoesNotFollow) {
  EXPECT_TRUE(mesh->IsVisible());
  mesh->Active = false;
  EXPECT_FALSE(mesh->IsVisible());
  transform->SetLocalPosition(vec3(1, 0, 0));
  EXPECT_FALSE(mesh->SyncTransform());
  // Hiding does not take the mesh off the scene graph's list. Being listed goes with being
  // attached, so code that walks the list has to check visibility itself.
  EXPECT_TRUE(Registered(mesh));
}

TEST_F(CoRenderMeshTest, AMeshHangingOnAnotherEntitysMeshFindsItAsItsRootWhileThatParentLives) {
  Entity* parent = Entity::Create(Name::Intern("Cart"), world, GetKnownDomain(kKD_Player));
  ASSERT_NE(parent, nullptr);
  auto* parentTransform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  auto* parentMesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject());
  parent->AddComponent(parentTransform);
  parent->AddComponent(parentMesh);
  EXPECT_EQ(mesh->FindRootRenderMesh(), nullptr);
  EXPECT_FALSE(mesh->HasLiveParent());
  // The link is made between the transforms alone; the mesh finds the other mesh through it, as
  // the entity that owns the parent transform carries one.
  transform->SetParent(parentTransform);
  EXPECT_EQ(mesh->FindRootRenderMesh(), parentMesh);
  EXPECT_EQ(mesh->GetMeshSource().root, &parentMesh->instance);
  EXPECT_TRUE(mesh->HasLiveParent());
  // Cutting the link is enough: the parent entity still exists, yet the mesh no longer counts as
  // having a live parent.
  transform->SetParent(nullptr);
  EXPECT_FALSE(mesh->HasLiveParent());
}

TEST_F(CoRenderMeshTest, TheShadowCasterAttributeSetsTheCasterPairAndMarksTheBoundsForRecomputing) {
  Attribute* caster = FindAttribute(Name::Intern("ShadowCaster"), *CoRenderMesh::GetAttributes());
  ASSERT_NE(caster, nullptr);
  MeshSet* set = nullptr;
  mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
  set->boundingSphere.radius = 0.5f;
  // The first sync uses up the pending work of the new set, so that the second can show that
  // nothing is left to do. Otherwise the sync after the attribute is read would prove nothing.
  ASSERT_TRUE(mesh->SyncTransform());
  ASSERT_FALSE(mesh->SyncTransform()) << "unmoved";
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagCastsShadows, 0u);

  TextInputDataStream on("{ShadowCaster=1;}");
  ReadAttributes(mesh->AttributeBase(), *CoRenderMesh::GetAttributes(), on, mesh);
  EXPECT_TRUE(mesh->IsShadowCaster());
  // Switching on sets bit 17 and clears bit 16. The cleared bit is what makes the next sync do
  // work although the mesh has not moved.
  EXPECT_TRUE(mesh->HasFlag(1u << 17));
  EXPECT_FALSE(mesh->HasFlag(1u << 16)) << "the bounds are to be recomputed";
  // Unmoved, the next build recomputes the bounds and takes the caster.
  ASSERT_TRUE(mesh->SyncTransform());
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagCastsShadows, RenderComponent::kFlagCastsShadows);
  TextOutputDataStream out;
  caster->WriteValue(mesh->AttributeBase(), out);
  // Only a text other than "0" is asked for, so the test does not depend on how the attribute
  // writes true.
  EXPECT_NE(std::string(out.CopyText().CStr()), "0");

  TextInputDataStream off("{ShadowCaster=0;}");
  ReadAttributes(mesh->AttributeBase(), *CoRenderMesh::GetAttributes(), off, mesh);
  EXPECT_FALSE(mesh->IsShadowCaster());
  EXPECT_TRUE(mesh->HasFlag(1u << 16)) << "clearing keeps the bounds";
  // Clearing the caster left the bounds valid, so a move is needed before a sync runs and drops
  // the shadow flag from the render component.
  transform->SetLocalPosition(vec3(1, 0, 0));
  ASSERT_TRUE(mesh->SyncTransform());
  EXPECT_EQ(mesh->flags & RenderComponent::kFlagCastsShadows, 0u);
}

TEST_F(CoRenderMeshTest, ACharacterThatCastsShadowsIsDrawnIntoTheNearCascade) {
  // A character-sized mesh 6 m in front of a camera at the origin that
  // looks down -Z, the morning sun low behind it: the frame's mesh task
  // makes its snapshot with a shadow record, and the record passes the
  // first cascade's keys; its shadow, swept along the sunlight, reaches
  // past 8 m into the second cascade, which draws it too. Without the
  // attribute no record is made.
  MeshSet* set = nullptr;
  mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
  // A box 1.8 high standing on the mesh's origin, with the sphere's centre halfway up at 0.9. That
  // centre height is what enters the shadow length below.
  set->boundingBox = Box3(vec3(-0.25f, 0, -0.25f), vec3(0.25f, 1.8f, 0.25f));
  set->boundingSphere.centre = vec3(0, 0.9f, 0);
  set->boundingSphere.radius = 0.95f;
  set->lodCount = 1;
  set->maxVisibleLOD = 4;
  // The feet are at -1.5, which is also the ground's level, so the centre stands 0.9 above the
  // ground.
  transform->SetLocalPosition(vec3(0, -1.5f, -6));
  // The ground under the feet.
  ground.level = -1.5f;

  // The same scene is built twice, and only the caster setting differs. That ties the shadow
  // record to the setting and to nothing else in the scene.
  for (const bool casts : {false, true}) {
    SCOPED_TRACE(casts ? "caster" : "not a caster");
    mesh->SetShadowCaster(casts);
    const vec3 sun = vec3(0.3f, -0.6f, -1.0f).Normalized();
    // Set on the scene graph before the frame is filled, as the frame takes a copy of this
    // lighting and would not see a later change.
    SceneGraph::Get()->GetLightingEnvironment().sunDirection = sun;
    auto frame = std::make_unique<SceneFrame>();
    SceneViewCamera camera = PerspectiveTestCamera(1280, 720, 0.5f, 1000.0f, 50.0f);
    // The corners are worked out from the inverse projection before the views are built, because
    // both Build calls are handed this camera.
    camera.cameraFrustum = Frustum::ComputeCorners(camera.inverseProjection);
    frame->renderView.Build(camera);
    frame->cullingView.Build(camera);
    // The frame's copy of the scene's lighting, as the build takes it.
    frame->lighting = SceneGraph::Get()->GetLightingEnvironment();
    frame->shadows.sunDirection = sun;
    frame->shadows.strength = 0.66f;
    // The cascades are laid out from the culling view, so that view and the sun direction must be
    // in place before this call.
    SetupShadowCascades(frame->shadows, frame->cullingView, true);
    ASSERT_TRUE(frame->shadows.ready);

    Array<RenderComponent*> components;
    components.PushBack(mesh);
    u32 count = 0;
    ASSERT_NE(ScheduleRenderMeshUpdates(frame.get(), components, count), nullptr);
    ASSERT_EQ(frame->dynamicMeshes.Count(), 1u);
    const DynamicMeshSnapshot* snapshot = frame->dynamicMeshes[0];
    if (!casts) {
      EXPECT_EQ(snapshot->shadowRecord, nullptr);
      // The frame is reset on both ways out of the loop body, before the pointer lets it go.
      frame->Reset();
      continue;
    }
    ASSERT_NE(snapshot->shadowRecord, nullptr);
    const auto& record = *static_cast<const ShadowCasterRecord*>(snapshot->shadowRecord);
    // The same record as above, seen once as const and once as writable. Gathering goes through
    // the writable one, and the checks on `record` then see what it left there.
    auto& gathered = *static_cast<ShadowCasterRecord*>(snapshot->shadowRecord);
    EXPECT_EQ(gathered.owner, snapshot);
    // The snapshot is prepared on the render thread before the gathering.
    const_cast<DynamicMeshSnapshot*>(snapshot)->flags &= ~kSNAP_AlphaBelowOne;
    // Comes before the cascade checks, since they look at the capsule of the record.
    ASSERT_TRUE(GatherShadowCasterCapsule(gathered, *frame));
    EXPECT_TRUE(ShadowCasterInCascade(record, frame->shadows, 0)) << "near cascade from "
                                                                 << frame->shadows.cascades[0].start;
    // (radius 0.95 + 0.9 above the feet) x the factor of a shadow falling
    // straight down, 3.5.
    EXPECT_NEAR(record.length, (0.95f + 0.9f) * 3.5f, 1e-3f);
    EXPECT_NEAR(vec3::Dot(record.direction, sun), 1.0f, 1e-5f);
    // The length is 1.85 x 3.5 = 6.475. The sunlight's part along -Z is 1 / 1.204 = 0.83, so the
    // shadow runs about 5.4 m further from the camera than the mesh at 6 m: to some 11.4 m, past 8
    // and well short of 25.
    EXPECT_TRUE(ShadowCasterInCascade(record, frame->shadows, 1)) << "the shadow past 8 m";
    EXPECT_FALSE(ShadowCasterInCascade(record, frame->shadows, 2)) << "nothing past 25 m";
    frame->Reset();
  }
}

TEST_F(CoRenderMeshTest, TheShadowReachesFromTheGroundUnderTheMeshTimesTheFactorAndShadowScale) {
  struct Case {
    const char* what;
    f32 groundLevel;
    f32 shadowScale;
    f32 expected;  // radius 1, centre y 2, factor 3
  };
  // The length is (radius + height of the centre above the ground) x factor x ShadowScale. The
  // cases give 6, 3 and 3; in the last the ground lies 3 above the centre, and that negative
  // height counts as zero instead of shortening the shadow.
  const Case cases[] = {
      {"ground 1 below the centre", 1.0f, 1.0f, (1.0f + 1.0f) * 3.0f},
      {"ShadowScale halves it", 1.0f, 0.5f, (1.0f + 1.0f) * 3.0f * 0.5f},
      {"centre under the ground: the radius alone", 5.0f, 1.0f, 1.0f * 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one position and so one ground cell. Without the reset the third would get
    // the first one's height from the cache.
    RenderMeshes::ResetGroundCache();
    ground.level = c.groundLevel;
    mesh->ShadowScale = c.shadowScale;
    // The mesh also remembers that it has a height for its cell, so it must be told to ask again,
    // or the cleared cache would not matter.
    mesh->groundValid = false;
    MakeCaster(1.0f, vec3(0.5f, 2.0f, 0.5f));
    ASSERT_TRUE(mesh->UpdateShadow(3.0f));
    EXPECT_FLOAT_EQ(mesh->instance.shadowLength, c.expected);
    EXPECT_EQ(ground.lastWord, 21u);
  }
  mesh->SetShadowCaster(false);
  EXPECT_FALSE(mesh->UpdateShadow(3.0f)) << "not a caster";
}

TEST_F(CoRenderMeshTest, AMeshStandingStillFollowsTheSunFromFrameToFrame) {
  MakeCaster(1.0f, vec3(0.5f, 2.0f, 0.5f));
  LightingEnvironment& lighting = SceneGraph::Get()->GetLightingEnvironment();
  // The last direction repeats the first, so the length has to come back to its old value and not
  // merely change once.
  const vec3 directions[] = {vec3(0.0f, -1.0f, 0.0f), vec3(0.6f, -0.8f, 0.0f), vec3(0.0f, -1.0f, 0.0f)};
  for (const vec3& direction : directions) {
    // Both directions are set alike, so the expected length does not depend on which of them the
    // mesh reads.
    lighting.shadowDirection = direction;
    lighting.sunDirection = direction;
    // The answer is not checked, as the mesh has not moved. What counts is that the shadow length
    // is brought up to date all the same.
    mesh->SyncTransform();
    // The radius of 1 plus the centre's height of 2 over a ground at 0 makes 3, times the factor
    // of the current direction.
    EXPECT_FLOAT_EQ(mesh->instance.shadowLength, (1.0f + 2.0f) * ShadowLengthFactor(direction))
        << "direction " << direction.x << ", " << direction.y;
  }
}

TEST_F(CoRenderMeshTest, TheGroundIsAskedOncePerThreeUnitCellAndCachedForOtherMeshes) {
  MakeCaster(1.0f, vec3(0.5f, 2.0f, 0.5f));
  struct Step {
    vec3 at;
    // A running total over the steps, so a step that repeats the number before it must have been
    // answered without asking the ground.
    u32 queries;  // total so far
    s32 cellX;
  };
  // The cell is x / 3 cut towards zero: 2.9 and -2.9 both give 0, 3.1 gives 1 and -3.1 gives -1.
  // Cell 0 is therefore six units wide, from -3 to 3, and the others are three.
  const Step steps[] = {
      {vec3(0.5f, 2.0f, 0.5f), 1, 0},
      {vec3(2.9f, 2.0f, 0.5f), 1, 0},    // the same cell
      {vec3(-2.9f, 2.0f, 0.5f), 1, 0},   // towards zero: still cell 0
      {vec3(3.1f, 2.0f, 0.5f), 2, 1},    // the next cell
      {vec3(-3.1f, 2.0f, 0.5f), 3, -1},  // and the one below zero
      {vec3(0.5f, 2.0f, 0.5f), 3, 0},    // back: from the cache
  };
  for (const Step& step : steps) {
    transform->SetLocalPosition(step.at);
    ASSERT_TRUE(mesh->RefreshTransform());
    ASSERT_TRUE(mesh->UpdateShadow(1.0f));
    EXPECT_EQ(mesh->gridCell[0], step.cellX) << step.at.x;
    EXPECT_EQ(ground.queries, step.queries) << step.at.x;
  }
  // One entry each for the cells 0, 1 and -1; going back to the first cell added none.
  EXPECT_EQ(RenderMeshes::GetGroundCacheCount(), 3u);
  // No ground: the old height stays and the next frame asks again.
  ground.hasGround = false;
  // x = 30 is cell 10, which no step has visited, so the cache can't answer for it.
  transform->SetLocalPosition(vec3(30, 2, 0));
  ASSERT_TRUE(mesh->RefreshTransform());
  mesh->UpdateShadow(1.0f);
  mesh->UpdateShadow(1.0f);
  // Each of the two updates asked, which makes 3 + 2. A miss is not stored, neither in the cache
  // nor as a valid height on the mesh, so the ground can still answer in a later frame.
  EXPECT_EQ(ground.queries, 5u);
  EXPECT_EQ(RenderMeshes::GetGroundCacheCount(), 3u);
}

TEST_F(CoRenderMeshTest, TheGroundCacheStopsAtItsLimitAndATrimFreesAPartOfIt) {
  RenderMeshes::ResetGroundCache();
  EXPECT_GE(RenderMeshes::GetGroundCacheCapacity(), 8192u);
  // The keys (i, -i) differ for each i, so each call adds an entry until the limit is reached.
  for (s32 i = 0; RenderMeshes::GetGroundCacheCount() < RenderMeshes::kGroundCacheLimit; ++i)
    ASSERT_TRUE(RenderMeshes::SetGroundCacheEntry(i, -i, f32(i)));
  // No entry has the key (-1, -1), as the first part was never negative above. The refusal is thus
  // about a new entry in a full cache, not about changing an old one.
  EXPECT_FALSE(RenderMeshes::SetGroundCacheEntry(-1, -1, 0.0f)) << "full";
  u32 trimmedTotal = 0;
  // Each trim removes fewer than 2730 entries, and only while full.
  for (int round = 0; round < 8; ++round) {
    const u32 before = RenderMeshes::GetGroundCacheCount();
    RenderMeshes::TrimGroundCache();
    const u32 after = RenderMeshes::GetGroundCacheCount();
    EXPECT_LE(after, before);
    EXPECT_LT(before - after, 2730u);
    if (before < RenderMeshes::kGroundCacheLimit) {
      EXPECT_EQ(after, before);
    }
    trimmedTotal += before - after;
    // Fills the cache up again, so that each round trims a full one. The second key part is 7
    // while the first fill used zero and below, and the growing count gives each new entry a key
    // of its own.
    while (RenderMeshes::GetGroundCacheCount() < RenderMeshes::kGroundCacheLimit)
      RenderMeshes::SetGroundCacheEntry(100000 + round * 10000 + s32(RenderMeshes::GetGroundCacheCount()), 7, 1.0f);
  }
  // A single trim may free nothing, so only the sum over the eight rounds has to be above zero.
  EXPECT_GT(trimmedTotal, 0u);
  // Leaves the shared cache empty for whatever test runs next.
  RenderMeshes::ResetGroundCache();
  EXPECT_EQ(RenderMeshes::GetGroundCacheCount(), 0u);
}

TEST_F(CoRenderMeshTest, HideAndShowMessagesSwitchActiveAndShowingAVisibleMeshChangesNothing) {
  MakeCaster(1.0f, vec3(0, 0, 0));
  Message* show = new UnhideMessage();
  SendMessage(&show, entity);
  EXPECT_TRUE(mesh->Active);
  // Showing a mesh that is already shown must not disturb its bounds, or this refresh would have
  // nothing valid to work with.
  EXPECT_TRUE(mesh->RefreshTransform()) << "still active with valid bounds";
  Message* hide = new HideMessage();
  SendMessage(&hide, entity);
  EXPECT_FALSE(mesh->Active);
  // While hidden, both the refresh and the shadow update answer false, although the set, the
  // bounds and the caster setting are all still there.
  EXPECT_FALSE(mesh->RefreshTransform());
  EXPECT_FALSE(mesh->UpdateShadow(1.0f));
  // A new message for the second showing, as the first one was handed to SendMessage and is not
  // used again.
  show = new UnhideMessage();
  SendMessage(&show, entity);
  EXPECT_TRUE(mesh->Active);
}

TEST_F(CoRenderMeshTest, TheVisualTypeOverrideSticksToNewSetsAndModifierAlphaNeedsModifiers) {
  const Array<Attribute*>& list = *CoRenderMesh::GetAttributes();
  TextInputDataStream in("{VisualType=kVT_Landmark;MaterialModifierAlpha=0.5;ShadowScale=2;}");
  ReadAttributes(mesh->AttributeBase(), list, in, mesh);
  // The name in the text arrives on the mesh instance as the number 5, and the check below shows
  // that binding a new set does not replace it.
  EXPECT_EQ(mesh->instance.visualType, 5);
  EXPECT_EQ(mesh->GetMaterialModifierAlpha(), 1.0f) << "ignored without modifiers";
  EXPECT_EQ(mesh->ShadowScale, 2.0f);
  mesh->SetMeshSet(AddSet({{AddMaterial()}}));
  EXPECT_EQ(mesh->instance.visualType, 5);
}

TEST(CoRenderFoliage, ItStartsFromTheWindDefaultsReadsParamsAndFieldsAndHandsThemToTheFrame) {
  // Made on the stack and never attached, so the test needs neither a world nor a scene graph:
  // defaults and attributes work without them.
  CoRenderFoliage foliage;
  EXPECT_EQ(foliage.params.windDirection.x, 1.0f);
  EXPECT_EQ(foliage.params.LeafFlutter, 1.5f);
  EXPECT_EQ(foliage.params.LeafBendRange.x, -0.2f);
  // The text reaches the same parameters in two ways: LeafFreq through the nested Params object,
  // and the branch values through attributes of their own. Params comes first, and the fields
  // after it must change only what they name.
  TextInputDataStream in(
      "{Params=FoliageInstance::SimParams{LeafFreq=2;};BranchFlutter=4;BranchBendRange=<-2,2>;ShadowScale=3;}");
  ReadAttributes(foliage.AttributeBase(), *CoRenderFoliage::GetAttributes(), in, &foliage);
  EXPECT_EQ(foliage.params.LeafFreq, 2.0f);
  EXPECT_EQ(foliage.params.LeafFlutter, 1.5f) << "not named: the default";
  EXPECT_EQ(foliage.params.BranchFlutter, 4.0f);
  EXPECT_EQ(foliage.params.BranchBendRange.y, 2.0f);
  EXPECT_EQ(foliage.ShadowScale, 3.0f) << "the render mesh's attributes too";
  // The frame is given the address of the component's own parameters, not a copy, so the source is
  // only good for as long as the component lives.
  EXPECT_EQ(foliage.GetMeshSource().foliage, &foliage.params);
  EXPECT_TRUE(IsA(foliage.GetType(), CoRenderMesh::GetStaticType()));
}

namespace {

// The modifier is made on the heap and the test deletes none itself; once a map with it has been
// given to the mesh, letting it go is the mesh's part.
FloatAttributeModifier* Incandescence(f32 value) {
  auto* modifier = new FloatAttributeModifier();
  modifier->AttributeName = Name::Intern("Incandescence");
  modifier->Value = value;
  return modifier;
}

}  // namespace

TEST_F(CoRenderMeshTest, MaterialModifiersKeepTheMapInMaterialOrderAndSkipUnknownMaterialsAndEmptyPlaces) {
  RegisterMeshInstanceTypes();
  LogCapture log;
  Attribute* attribute = FindAttribute(Name::Intern("MaterialModifiers"), *CoRenderMesh::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(mesh->GetMaterialModifierAlpha(), 1.0f) << "no modifier set yet";
  const RsRef<Material> first = AddMaterial();
  const RsRef<Material> second = AddMaterial();
  // The order of the handles is the material order that the map is checked for. `second` is
  // inserted before `first` below, so the expected order can't simply be the order of insertion.
  ASSERT_LT(first.Handle(), second.Handle());
  FloatAttributeModifier* kept = Incandescence(2.0f);
  MaterialModifierMap map(kMEMTAG_SceneGraph);
  map.Insert(second, Array<AttributeModifier*>(kMEMTAG_SceneGraph));
  map.Find(second)->PushBack(kept);
  map.Find(second)->PushBack(nullptr);  // a place whose object was of a wrong class
  map.Insert(first, Array<AttributeModifier*>(kMEMTAG_SceneGraph));
  map.Find(first)->PushBack(Incandescence(1.0f));
  map.Insert(RsRef<Material>(), Array<AttributeModifier*>(kMEMTAG_SceneGraph));  // a name nothing knows
  map.Find(RsRef<Material>())->PushBack(Incandescence(9.0f));
  // Goes in through the attribute, the way values read from data arrive, and not through
  // SetMaterialModifiers, which the end of the test covers.
  attribute->FromAny(mesh->AttributeBase(), Any::From<MaterialModifierMap>(map));

  // Of the three materials entered, the null one is reported once and left out, so two remain.
  EXPECT_EQ(log.CountContaining("unknown material"), 1);
  const MaterialModifierMap held = mesh->GetMaterialModifiers();
  ASSERT_EQ(held.Count(), 2u);
  EXPECT_EQ(held[0].a, first);
  EXPECT_EQ(held[1].a, second);
  ASSERT_EQ(held[1].b.Count(), 1u) << "the empty place is dropped";
  // Compared by address: the mesh holds the very object that was given to it, not a clone.
  EXPECT_EQ(held[1].b[0], kept);
  const MeshInstance::ModifierRecord* built = mesh->instance.GetModifiers();
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->table.Count(), 2u) << "the instance's modifiers are bound from the map";
  // The mesh has modifiers now, so the alpha is taken; without them the getter stays at 1.
  mesh->SetMaterialModifierAlpha(0.25f);
  EXPECT_EQ(mesh->GetMaterialModifierAlpha(), 0.25f);

  // The map read back and written again keeps its objects; a new map
  // lets go of those it no longer lists (the sanitizer sees the rest).
  mesh->SetMaterialModifiers(mesh->GetMaterialModifiers());
  // Setting the map it already holds must not free the objects in it, although the old map is
  // being replaced at that moment.
  EXPECT_EQ(mesh->GetMaterialModifiers()[1].b[0], kept);
  // Lists only `second`, with the same object as before. The modifier of `first` is dropped by
  // this, while `kept` is in both the old and the new map and must survive the change.
  MaterialModifierMap smaller(kMEMTAG_SceneGraph);
  smaller.Insert(second, Array<AttributeModifier*>(kMEMTAG_SceneGraph));
  smaller.Find(second)->PushBack(kept);
  mesh->SetMaterialModifiers(smaller);
  ASSERT_EQ(mesh->GetMaterialModifiers().Count(), 1u);
  // The instance's own table follows the map down to one entry, so nothing there is left pointing
  // at the dropped modifier.
  EXPECT_EQ(mesh->instance.GetModifiers()->table.Count(), 1u);
}

TEST_F(CoRenderMeshTest, TheMaterialRemapSetEntersItsPairsAndSkipsUnknownMaterials) {
  LogCapture log;
  const RsRef<Material> original = AddMaterial();
  const RsRef<Material> replacement = AddMaterial();
  MaterialOverrides set(kMEMTAG_SceneGraph);
  set.Insert(original, replacement);
  // A null original stands for a name that was not found. It is reported and skipped, so one of
  // the two pairs is held.
  set.Insert(RsRef<Material>(), replacement);
  Attribute* attribute = FindAttribute(Name::Intern("MaterialRemapSet"), *CoRenderMesh::GetAttributes());
  ASSERT_NE(attribute, nullptr);
  attribute->FromAny(mesh->AttributeBase(), Any::From<MaterialOverrides>(set));
  EXPECT_EQ(log.CountContaining("unknown material"), 1);
  const MaterialOverrides held = mesh->GetMaterialRemapSet();
  ASSERT_EQ(held.Count(), 1u);
  EXPECT_EQ(*held.Find(original), replacement);
  // Null on the other side of the pair means something else: the original is known, and its
  // replacement is taken away. Setting therefore changes the pairs it names and does not start
  // from an empty set.
  MaterialOverrides removal(kMEMTAG_SceneGraph);
  removal.Insert(original, RsRef<Material>());
  mesh->SetMaterialRemapSet(removal);
  EXPECT_EQ(mesh->GetMaterialRemapSet().Count(), 0u) << "a null replacement removes the material's one";
}

namespace {

// A stand-in for the animation's skeleton component and its binding.
class BoneHolder : public Component {
public:
  static constexpr const char* kTypeName = "TestBoneHolder";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<BoneHolder>(&Component::GetStaticType, &ClassFactory<BoneHolder>,
                                        &BoneHolder::GetAttributes, kMEMTAG_Gameplay);
  }
  // Passing null for its own attributes leaves the class with just those of Component.
  static Array<Attribute*>* GetAttributes() { return ClassAttributeList<BoneHolder, Component>(nullptr); }
  // The tests make this object with a plain `new`, so the constructor sets the type that the
  // binding's IsA check reads.
  BoneHolder() { Type = GetStaticType(); }
  // The level arrives as an unsigned byte, so -1 can only mean that none was handed over.
  s32 level = -1;
};

// The answer tells whether the peer is a skeleton at all. The level may be null, as when the mesh
// has no set bound; the peer is then recognised or not, and its level stays untouched.
bool BindBoneHolder(Component* peer, const u8* blendShapeLevel) {
  if (peer == nullptr || !IsA(peer->GetType(), BoneHolder::GetStaticType())) return false;
  if (blendShapeLevel != nullptr) static_cast<BoneHolder*>(peer)->level = *blendShapeLevel;
  return true;
}

}  // namespace

TEST_F(CoRenderMeshTest, ASkeletonJoiningABoundMeshTakesTheSetsBlendShapeLevelAndSkinsIt) {
  // The binding is global and not part of the fixture, so the test sets it to null again further
  // down, and later tests run without it.
  SetRenderMeshSkeletonBinding(&BindBoneHolder);
  auto* unbound = new BoneHolder();
  entity->AddComponent(unbound);
  EXPECT_EQ(unbound->level, -1) << "no set bound: nothing handed over";
  EXPECT_FALSE(mesh->HasFlag(CoRenderMesh::kFlagSkinned));
  entity->DestroyComponent(unbound);

  MeshSet* set = nullptr;
  mesh->SetMeshSet(AddSet({{AddMaterial()}}, &set));
  // Written after the set was bound but before the skeleton joins, which shows that the level is
  // read from the set at the moment of joining.
  set->blendShapeLOD = 2;
  auto* skeleton = new BoneHolder();
  entity->AddComponent(skeleton);
  EXPECT_EQ(skeleton->level, 2);
  EXPECT_TRUE(mesh->HasFlag(CoRenderMesh::kFlagSkinned));
  // Only removed, not destroyed, because the same object joins again once the binding is gone.
  entity->RemoveComponent(skeleton);
  EXPECT_FALSE(mesh->HasFlag(CoRenderMesh::kFlagSkinned)) << "the skeleton left";
  SetRenderMeshSkeletonBinding(nullptr);
  entity->AddComponent(skeleton);
  EXPECT_FALSE(mesh->HasFlag(CoRenderMesh::kFlagSkinned)) << "without the animation no peer is a skeleton";
  entity->DestroyComponent(skeleton);
}

TEST_F(CoRenderMeshTest, TheTintAndShaderScalarsReachTheFramesDrawValues) {
  // A copy taken before the changes, so it shows the defaults: a tint of 1 and shader scalars of
  // 0.
  RenderMeshSource plain = mesh->GetMeshSource();
  EXPECT_EQ(plain.drawValues.diffuse[0], 1.0f);
  EXPECT_EQ(plain.drawValues.customVector2[3], 0.0f);
  mesh->SetOpacity(0.5f);
  mesh->SetTint(Color{0.25f, 0.5f, 0.75f, 0.5f});
  // Scalar i gets the value i + 1. The first four fill customVector1 and the other four
  // customVector2, so index 4 with the value 5 becomes the first entry of the second vector.
  for (u32 i = 0; i < 8; ++i) mesh->SetCustomShaderScalar(i, f32(i + 1));
  mesh->SetCustomShaderScalar(8, 100.0f);  // past the eight: ignored
  const RenderMeshSource source = mesh->GetMeshSource();
  EXPECT_EQ(source.drawValues.diffuse[0], 0.25f);
  EXPECT_EQ(source.drawValues.diffuse[2], 0.75f);
  // 0.5 x 0.5 = 0.25. The tint's alpha goes into the opacity, while its colour goes into the
  // diffuse values.
  EXPECT_EQ(source.opacity, 0.25f) << "the opacity times the tint's alpha";
  EXPECT_EQ(source.drawValues.customVector1[0], 1.0f);
  EXPECT_EQ(source.drawValues.customVector1[3], 4.0f);
  EXPECT_EQ(source.drawValues.customVector2[0], 5.0f);
  // Still 8, so the write to index 8 did not spill into the last of the eight.
  EXPECT_EQ(source.drawValues.customVector2[3], 8.0f);
}
