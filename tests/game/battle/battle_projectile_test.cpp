/*
 * Launches projectiles with LaunchBattleProjectile and checks how the clip's root motion is
 * stretched to the target, which launches are refused, and what removes a projectile. The fixture
 * builds clips and a rig in memory, so no animation files are loaded. A test makes a clip, hands
 * it to a new projectile entity, launches that, then reads the blend node the launch left on the
 * skeleton. The count of projectiles in flight is checked beside the deletion mark on the entity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>

#include "anim/co_skeleton.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_stack.h"
#include "anim/resource/anim_resource.h"
#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "game/battle/battle_projectile.h"
#include "game/battle/co_battle_projectile.h"
#include "anim/anim_enums.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/game/battle/battle_fixture.h"
#include "tests/game/session/scratch_resources.h"

namespace battletest {
namespace {

class ProjectileFlight : public BattleFixture {
protected:
  void SetUp() override {
    BattleFixture::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    resources = new ScratchResources();
    RegisterRigType();
    RegisterAnimResourceType();
    // Called for its side effect, before the prototype text below names the component.
    CoBattleProjectile::GetStaticType();
    DefinePrototypes(
        "Prototype TestMudBall : BaseEntity { Add CoTransform { } Add CoBattleProjectile { InitialJoint = \"Hand\"; } }\n"
        "Prototype TestPlainBall : BaseEntity { Add CoTransform { } }\n");
    RigLayout layout = animtest::BranchingLayout();
    layout.joints[0].name = "Root";
    // The instance manager gets the built rig as an external instance, and the row it returns
    // becomes the reference that the skeletons share.
    rig = RsRef<Rig>::FromRow(Rs_InstanceMgr::Get()->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), BuildRig(layout)));
    rig.AddRef();
  }

  // A clip of `length` seconds whose root travels `travel` over it.
  RsRef<AnimResource> Clip(f32 travel, f32 length = 1.0f) {
    // The resource is constructed in place in a 16-byte aligned block, with its zeroed tables in a
    // second allocation. `length` must not be zero, as its inverse is stored too.
    void* block = MemAlloc(sizeof(AnimResource), 16, kMEMTAG_AnimData);
    auto* resource = new (block) AnimResource();
    resource->playLength = length;
    resource->inverseLength = 1.0f / length;
    resource->tables = static_cast<u8*>(MemAlloc(32, 16, kMEMTAG_AnimData));
    std::memset(resource->tables, 0, 32);
    // Index 2 is the forward axis: the tests read the stretch from the z of rootTranslationScale.
    resource->rootMotion[2] = travel;
    resource->fourthValue = travel;
    RsRef<AnimResource> clip = RsRef<AnimResource>::FromRow(
        Rs_InstanceMgr::Get()->AddExternalInstance(RsTypeOf<AnimResource>::Descriptor(), resource));
    clip.AddRef();
    return clip;
  }

  // A projectile in the side world at the origin, with a skeleton unless
  // told otherwise.
  Entity* Projectile(RsRef<AnimResource> motion, bool withSkeleton = true, const char* prototype = "TestMudBall") {
    Entity* entity = CreateEntityFromPrototype(simulation.GetWorld(WORLD_Debug), FindPrototypeByName(prototype),
                                               GetKnownDomain(kKD_Terrain), true, vec3(0, 0, 0), quat::Identity());
    if (entity == nullptr) return nullptr;
    // The clip has to be set before the launch. A prototype without the component simply drops it.
    if (CoBattleProjectile* projectile = entity->GetComponent<CoBattleProjectile>()) projectile->MotionAnim = motion;
    if (withSkeleton) {
      entity->EndConstruction(true);
      auto* skeleton = new CoSkeleton();
      // The rig is set before the entity receives the skeleton, and the component is added between
      // the two EndConstruction calls.
      skeleton->Rig = rig;
      entity->AddComponent(skeleton);
      entity->EndConstruction(false);
    }
    return entity;
  }

  // Finds the node a launch put on the skeleton: the last entry of the cinematic layer, or null if
  // there is no stack, layer or entry. The projectile must have a CoSkeleton, and the cast is
  // unchecked, so that entry has to be a BlendNode_Control.
  BlendNode_Control* FlightNode(Entity* projectile) {
    BlendStack* stack = projectile->GetComponent<CoSkeleton>()->GetRootSkeleton();
    const BlendLayer* layer = stack != nullptr ? stack->GetLayer(kAP_Cinematic) : nullptr;
    if (layer == nullptr || layer->entries.IsEmpty()) return nullptr;
    return static_cast<BlendNode_Control*>(layer->entries[layer->entries.Count() - 1].node);
  }

  RsRef<Rig> rig;
};

TEST_F(ProjectileFlight, ATargetSixMetresAwayDoublesAThreeMetreClipAndIsAimedAtHeightTwoAndAHalf) {
  // Without a skeleton the shooter's own transform is the start.
  Entity* shooter = Spawn("BattleTestHero", vec3(0, 2.5f, 0));
  Entity* target = Spawn("BattleTestHero", vec3(0, 2.5f, 6));
  Entity* ball = Projectile(Clip(3.0f));
  ASSERT_NE(ball, nullptr);
  ASSERT_TRUE(LaunchBattleProjectile(ball, target, shooter));
  BlendNode_Control* node = FlightNode(ball);
  ASSERT_NE(node, nullptr);
  // Both actors stand at height 2.5, so the path is level: 6 metres over a 3 metre clip gives 2.
  // Only z is stretched.
  EXPECT_FLOAT_EQ(node->rootTranslationScale.z, 2.0f);
  EXPECT_FLOAT_EQ(node->rootTranslationScale.x, 1.0f);
  EXPECT_FLOAT_EQ(node->GetLength(), 1.0f) << "the clip's length is unchanged";
  EXPECT_EQ(GetBattleProjectilesInFlight(), 1u);
  EXPECT_FALSE(ball->IsDeleteQueued());

  // A target at height 0 without a mesh is aimed at 2.5: the flight
  // climbs.
  target->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 6));
  shooter->GetComponent<CoTransform>()->SetWorldPosition(vec3(0, 0, 0));
  Entity* second = Projectile(Clip(3.0f));
  ASSERT_TRUE(LaunchBattleProjectile(second, target, shooter));
  const vec3 forward = quat::Rotate(second->GetComponent<CoTransform>()->GetWorldRotation(), vec3(0, 0, 1));
  EXPECT_NEAR(forward.y / forward.z, 2.5f / 6.0f, 1e-4f);
  // The distance is now the slope: sqrt(36 + 6.25) = 6.5 metres, over 3 gives about 2.17.
  EXPECT_NEAR(FlightNode(second)->rootTranslationScale.z, std::sqrt(36.0f + 6.25f) / 3.0f, 1e-4f);
}

TEST_F(ProjectileFlight, ALaunchThatCannotFlyMarksTheProjectileForDeletionAtOnce) {
  Entity* shooter = Spawn("BattleTestHero");
  Entity* target = Spawn("BattleTestHero", vec3(0, 0, 6));
  struct Case {
    const char* name;
    bool skeleton;
    bool motion;
    f32 travel;
    const char* prototype;
  } cases[] = {
      {"no skeleton", false, true, 3.0f, "TestMudBall"},
      {"no motion clip", true, false, 3.0f, "TestMudBall"},
      {"a clip travelling less than one metre", true, true, 0.5f, "TestMudBall"},
      {"no projectile component", false, true, 3.0f, "TestPlainBall"},
  };
  // An empty reference stands for the missing clip, so that row's travel is not used. The count is
  // read after the loop, so one refused launch that stayed counted would show.
  for (const Case& c : cases) {
    Entity* ball = Projectile(c.motion ? Clip(c.travel) : RsRef<AnimResource>(), c.skeleton, c.prototype);
    ASSERT_NE(ball, nullptr) << c.name;
    EXPECT_FALSE(LaunchBattleProjectile(ball, target, shooter)) << c.name;
    EXPECT_TRUE(ball->IsDeleteQueued()) << c.name;
  }
  EXPECT_EQ(GetBattleProjectilesInFlight(), 0u);
}

TEST_F(ProjectileFlight, TheImpactRemovesTheProjectileAndLeavingTheArenaRemovesTheOnesInFlight) {
  Entity* shooter = Spawn("BattleTestHero");
  Entity* target = Spawn("BattleTestHero", vec3(0, 0, 6));
  Entity* landed = Projectile(Clip(3.0f));
  ASSERT_TRUE(LaunchBattleProjectile(landed, target, shooter));
  // No animation is ticked here; completion is reported by hand with the node the launch created.
  landed->GetComponent<CoBattleProjectile>()->OnComplete(FlightNode(landed));
  EXPECT_TRUE(landed->IsDeleteQueued());
  EXPECT_EQ(GetBattleProjectilesInFlight(), 0u);

  GivePlayer();
  BeginBattle(kEmpty, kEmpty, kEmpty, false);
  ASSERT_TRUE(TickUntil(kBATTLE_ChooseAction));
  // Launched while the battle runs, so leaving the arena finds it still in flight; its completion
  // is never reported.
  Entity* flying = Projectile(Clip(3.0f));
  ASSERT_TRUE(LaunchBattleProjectile(flying, target, shooter));
  EXPECT_EQ(GetBattleProjectilesInFlight(), 1u);
  LeaveBattleArena();
  EXPECT_TRUE(flying->IsDeleteQueued());
  EXPECT_EQ(GetBattleProjectilesInFlight(), 0u);
}

}  // namespace
}  // namespace battletest
