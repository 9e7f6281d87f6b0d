/*
 * Runs CoSkeleton inside real simulation worlds and checks what reaches the pose, the transform
 * and the blend stack. The fixture installs the pose hooks and builds one rig and one walk clip,
 * and tests then make worlds, characters and clip nodes on demand. A tick, or the update calls
 * made by hand, carries clip time through the blend stack into joint locals and root motion, and
 * the tests read the results back from the components. Further cases link skeletons as master and
 * follower or as attached parts, and compare poses bit by bit. Worlds have to go before the hooks
 * are removed, which the fixture's teardown takes care of.
 */
#include "anim/co_skeleton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/blend/blend_node_control.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/skeleton.h"
#include "effects/co_render_mesh.h"
#include "object/entity/co_transform.h"
#include "object/reflection/attribute.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/mesh_set.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/anim/blend/anim_runtime_fixture.h"
#include "tests/anim/clip/clip_test_support.h"

namespace {

using animtest::AnimRecipe;

constexpr f32 kStep = 1.0f / 30.0f;

// Entities find their skeleton component through a slot whose class is
// looked up once per process, as the game registers its types first.
const RTTIType* const g_skeletonType = CoSkeleton::GetStaticType();

// A transform that records the root-motion calls it gets.
class MovedTransform : public CoTransform {
public:
  // Counts the call and then forwards it, so the transform really moves and a test can check the
  // resulting position as well as the number of calls.
  void Move(const vec3& offset, const quat& rotation, u32 flags) override {
    ++moves;
    lastFlags = flags;
    CoTransform::Move(offset, rotation, flags);
  }
  // Only counts; the base version is not called. A frame without root motion therefore shows up as
  // one more still.
  void ClearRootMotion() override { ++stills; }
  int moves = 0;
  int stills = 0;
  u32 lastFlags = 0;
};

// Owns all the worlds a test creates, together with the clip data they play. Tests call NewWorld,
// then Character, then PlayWalk, since each needs what the one before it returns.
class SkeletonComponent : public animtest::AnimRuntimeTest {
protected:
  void SetUp() override {
    AnimRuntimeTest::SetUp();
    // The hooks go in before any entity exists, because render meshes find their skeleton through
    // them.
    InstallPoseHooks();
    rig = AddRig();
    AnimRecipe recipe;
    source = cliptest::MakeSource();
    // A clip of N frames spans N - 1 intervals: 31 frames at 30 per second would last 1.0 second,
    // not 1.033.
    recipe.length = f32(source.frameCount - 1) / source.frameRate;
    recipe.tracks = {0, 1, 2, 3, 4, 5};
    // The recipe takes a pointer, so the source is a fixture member and outlives this function.
    recipe.source = &source;
    walk = AddAnim(recipe);
  }
  // Undoes SetUp in reverse: worlds first, while hooks, rig and clip are still there, then the
  // hooks, then the base fixture.
  void TearDown() override {
    for (World& w : worlds) w.world.reset();
    worlds.clear();
    RemovePoseHooks();
    AnimRuntimeTest::TearDown();
  }
  struct World {
    std::unique_ptr<SimWorld> world;
  };
  // The worker count is a static setting, so it is put in place before the world is constructed
  // and initialised, and set to 2 again afterwards so that one test's choice does not carry over
  // to the next world.
  SimWorld* NewWorld(s32 workers) {
    SimWorld::SetGameWorldWorkerCount(workers);
    worlds.emplace_back();
    worlds.back().world = std::make_unique<SimWorld>(WORLD_Game, nullptr);
    worlds.back().world->Init();
    SimWorld::SetGameWorldWorkerCount(2);
    return worlds.back().world.get();
  }
  // An entity with a transform (a recording one when asked) and a
  // skeleton component naming `rigRef`.
  Entity* Character(SimWorld* world, bool recording = false, RsRef<Rig> rigRef = RsRef<Rig>()) {
    auto* entity = new Entity();
    // The world is set before any component is added, so components attach to an entity that
    // already has one.
    entity->SetWorld(world);
    entity->AddComponent(recording ? new MovedTransform() : new CoTransform());
    auto* skeleton = new CoSkeleton();
    // An invalid reference falls back to the fixture's rig. The rig must be set before
    // AddComponent, because attaching is what builds the skeleton: tests read GetSkeleton straight
    // after this without a tick.
    skeleton->Rig = rigRef.IsValid() ? rigRef : rig;
    entity->AddComponent(skeleton);
    return entity;
  }
  static CoSkeleton* Skel(Entity* e) { return e->GetComponent<CoSkeleton>(); }
  // Adds the clip to the stack of the root skeleton, which for an attached part is the one at the
  // top of its chain, not its own. The default rootMotion of 3 is the value that later arrives as
  // the flags of Move.
  BlendNode_Control* PlayWalk(Entity* e, s32 priority = kAP_Movement, u32 rootMotion = 3) {
    auto* node = new BlendNode_Control(walk, true, Name(), rootMotion);
    Skel(e)->GetRootSkeleton()->AddNode(priority, node, 0, 0.2f, -1);
    return node;
  }

  RsRef<Rig> rig;
  RsRef<AnimResource> walk;
  kwanim::ClipSource source;
  std::vector<World> worlds;
};

// The rig can be reached under two attribute names, but just one of them may carry the saved flag,
// otherwise it would be written twice.
TEST_F(SkeletonComponent, TheAttributesNameTheRigTwiceAndWriteItOnce) {
  Array<Attribute*>* list = CoSkeleton::GetAttributes();
  auto find = [&](const char* name) -> Attribute* {
    for (Attribute* a : *list)
      if (std::strcmp(a->Name.Text(), name) == 0) return a;
    return nullptr;
  };
  for (const char* name : {"DebugDrawJointAxes", "DebugDrawSkeleton", "DebugDrawJointNames", "Bindpose", "Rig",
                           "AttachmentPointTable", "FaceJoints"})
    EXPECT_NE(find(name), nullptr) << name;
  ASSERT_NE(find("Bindpose"), nullptr);
  // Both flags are masked together, so Bindpose fails the check if it carries either of them.
  EXPECT_EQ(find("Bindpose")->Flags & (kATTR_Flag2 | kATTR_Saved), 0u);
  EXPECT_NE(find("Rig")->Flags & kATTR_Saved, 0u);
  EXPECT_STREQ(find("AttachmentPointTable")->Description, "Resource containing a table of attachment points.");
  EXPECT_STREQ(find("FaceJoints")->Description,
               "Array with all joints that are part of the face and thus part of sayline animations.");
}

// Covers attaching with a rig, the transform being taken away and replaced, and a component that
// has no rig at all.
TEST_F(SkeletonComponent, AttachingWithARigStartsInTheBindPoseAndFollowsThePeerTransform) {
  SimWorld* world = NewWorld(0);
  Entity* e = Character(world);
  CoSkeleton* skeleton = Skel(e);
  ASSERT_NE(skeleton->GetSkeleton(), nullptr);
  ASSERT_NE(skeleton->GetBlendStack(), nullptr);
  const Skeleton& s = *skeleton->GetSkeleton();
  // The rig has seven joints. Each must hold its bind pose and exactly the flag 0x02 as soon as
  // the component is attached, before any tick.
  for (u32 j = 0; j < 7; ++j) {
    EXPECT_TRUE(animtest::NearJoint(s.GetPose().Locals()[j], s.GetRig()->bindPose[j])) << j;
    EXPECT_EQ(s.GetPose().Flags()[j], 0x02) << j;
  }
  EXPECT_EQ(s.GetOwnerTransform(), e->GetComponent<CoTransform>());
  // The skeleton keeps a plain pointer to its sibling transform, so destroying that transform has
  // to clear it at once. No tick runs between the call and the check.
  e->DestroyComponent(e->GetComponent<CoTransform>());
  EXPECT_EQ(s.GetOwnerTransform(), nullptr);
  auto* again = new CoTransform();
  e->AddComponent(again);
  EXPECT_EQ(s.GetOwnerTransform(), again);

  auto* rigless = new Entity();
  rigless->SetWorld(world);
  // Without a rig no skeleton is built. The update must then report success even with a null
  // dispatcher, since there is no job to wait for.
  auto* bare = new CoSkeleton();
  rigless->AddComponent(bare);
  EXPECT_EQ(bare->GetSkeleton(), nullptr);
  EXPECT_TRUE(bare->UpdateAnimation(nullptr, 1, kStep)) << "nothing to do";
  EXPECT_EQ(bare->GetRootSkeleton(), nullptr);
}

// Takes one character through three states: clip motion added by Move, a drive that sets the
// transform outright, and no layers at all.
TEST_F(SkeletonComponent, RootMotionMovesTheTransformAndADriveSetsIt) {
  SimWorld* world = NewWorld(0);
  Entity* e = Character(world, true);
  auto* transform = static_cast<MovedTransform*>(e->GetComponent<CoTransform>());
  // Attaching has already evaluated the bind pose and cleared root motion, so the later check is
  // made relative to this count and not to zero.
  const int stillsAtStart = transform->stills;
  EXPECT_GE(stillsAtStart, 1) << "the bind-pose evaluation has no root motion";
  PlayWalk(e);
  world->Tick(kStep);
  world->Tick(kStep);
  // Two ticks give two moves, one per tick, each with the rootMotion value that PlayWalk handed to
  // the node.
  EXPECT_EQ(transform->moves, 2);
  EXPECT_EQ(transform->lastFlags, 3u);
  EXPECT_GT(transform->GetWorldPosition().z, 0.0f) << "the clip walks along z";

  CoSkeleton* skeleton = Skel(e);
  // While driven, the transform is placed at the root transform plus the clip's root translation:
  // with the base at x = 5 the expected x is 5 + root.translation.x. Move is bypassed, so its
  // count stays at 2.
  skeleton->SetRootMotionDrive(true);
  skeleton->SetRootTransform(vec3(5, 0, 0), quat::Identity());
  world->Tick(kStep);
  const JointTransform& root = skeleton->GetSkeleton()->GetRootTransform();
  EXPECT_NEAR(transform->GetWorldPosition().x, 5.0f + root.translation.x, 1e-5f);
  EXPECT_NEAR(transform->GetWorldPosition().z, root.translation.z, 1e-5f);
  EXPECT_EQ(transform->moves, 2) << "driven, not moved";

  skeleton->SetRootMotionDrive(false);
  // With no layers left nothing supplies root motion, so the tick clears it instead. The count
  // being up by exactly one also shows that none of the three earlier ticks cleared it.
  skeleton->GetBlendStack()->SetLayerCount(0);
  world->Tick(kStep);
  EXPECT_EQ(transform->stills, stillsAtStart + 1);
}

// A follower copies selected layers from its master and then advances the copies itself, so its
// update has to come after the master's.
TEST_F(SkeletonComponent, AFollowerWaitsForItsMasterAndMirrorsFourBaseLayers) {
  SimWorld* world = NewWorld(2);
  // The follower is created first, so creation order does not put the master ahead of it; the
  // deferral has to.
  Entity* follower = Character(world);
  Entity* master = Character(world);
  Skel(follower)->SetMaster(master, -16);
  // Six layers get a clip on the master, but Idle and Gesture are not among those mirrored and
  // must stay empty on the follower.
  for (s32 p : {kAP_Breathe, kAP_Idle, kAP_Turn, kAP_Movement, kAP_AIAnim, kAP_Gesture}) PlayWalk(master, p, 0);
  EXPECT_FALSE(Skel(follower)->UpdateAnimation(world->GetJobDispatcher(), 0, kStep)) << "deferred to pass 1";
  world->Tick(kStep);
  BlendStack* copy = Skel(follower)->GetBlendStack();
  for (s32 p = 0; p < copy->GetLayerCount(); ++p) {
    const bool mirrored = p == kAP_Breathe || p == kAP_Turn || p == kAP_Movement || p == kAP_AIAnim;
    EXPECT_EQ(copy->GetLayer(p)->entries.Count(), mirrored ? 1u : 0u) << p;
  }
  auto* mirrored = static_cast<BlendNode_Control*>(copy->GetLayer(kAP_Movement)->entries[0].node);
  auto* original = static_cast<BlendNode_Control*>(Skel(master)->GetBlendStack()->GetLayer(kAP_Movement)->entries[0].node);
  EXPECT_EQ(mirrored->id, original->id);
  // The copy leads by one step of 1/30 second, which shows that the master's node had already
  // advanced for this tick when it was copied.
  EXPECT_NEAR(mirrored->time, original->time + kStep, 1e-6f) << "copied, then stepped by the follower's stack";

  // Only the skeleton component goes; the master entity stays alive. The follower notices on its
  // next tick and drops the link.
  master->DestroyComponent(Skel(master));
  world->Tick(kStep);
  EXPECT_FALSE(Skel(follower)->HasMaster()) << "a master without skeleton is let go";
}

// Hat hangs on body and body on horse, so every query on the hat should end at the horse.
TEST_F(SkeletonComponent, TheAttachParentWalkEndsAtTheTopAndSurvivesACycle) {
  SimWorld* world = NewWorld(0);
  Entity* hat = Character(world);
  Entity* body = Character(world);
  Entity* horse = Character(world);
  Skel(hat)->SetAttachParent(body);
  Skel(body)->SetAttachParent(horse);
  // GetRootSkeleton hands back the blend stack at the top, while GetRootSkeletonObject hands back
  // the Skeleton there.
  EXPECT_EQ(Skel(hat)->GetRootSkeleton(), Skel(horse)->GetBlendStack());
  EXPECT_EQ(Skel(hat)->GetRootSkeletonObject(), Skel(horse)->GetSkeleton());
  EXPECT_EQ(Skel(horse)->GetRootSkeleton(), Skel(horse)->GetBlendStack());

  // A part of nothing animated: the walk stops at the last skeleton.
  auto* plain = new Entity();
  plain->SetWorld(world);
  plain->AddComponent(new CoTransform());
  Skel(horse)->SetAttachParent(plain);
  EXPECT_EQ(Skel(hat)->GetRootComponent(), Skel(horse));

  // Now horse leads to hat, hat to body and body back to horse. Which of the three the walk stops
  // at is left open; what matters is that it returns one of them and does not run forever.
  Skel(horse)->SetAttachParent(hat);  // a loop
  CoSkeleton* top = Skel(hat)->GetRootComponent();
  EXPECT_TRUE(top == Skel(hat) || top == Skel(body) || top == Skel(horse));

  // Takes a byte copy of the seven joint locals, so the comparison below catches even the smallest
  // change.
  const std::vector<u8> before(reinterpret_cast<const u8*>(Skel(body)->GetSkeleton()->GetPose().Locals()),
                               reinterpret_cast<const u8*>(Skel(body)->GetSkeleton()->GetPose().Locals() + 7));
  Skel(body)->ForcePoseUpdate(true);
  // The forced update drops the computed model-space joints but leaves the locals untouched, since
  // an attached part does not evaluate a pose of its own.
  EXPECT_EQ(Skel(body)->GetSkeleton()->GetPose().GetModelValidCount(), 0);
  const std::vector<u8> after(reinterpret_cast<const u8*>(Skel(body)->GetSkeleton()->GetPose().Locals()),
                              reinterpret_cast<const u8*>(Skel(body)->GetSkeleton()->GetPose().Locals() + 7));
  EXPECT_EQ(before, after) << "an attached part is left alone";

  // Opens the loop again, so teardown meets a chain that ends.
  Skel(horse)->SetAttachParent(nullptr);
}

// A mesh takes its skeleton from the top of the attach chain, and no level pointer is passed along
// with it.
TEST_F(SkeletonComponent, RenderMeshesAreSkinnedByTheSkeletonTheyHangOnAndLeaveItsLevelAlone) {
  SimWorld* world = NewWorld(0);
  Entity* body = Character(world);
  Entity* cape = Character(world);
  auto* bodyMesh = new CoRenderMesh();
  auto* capeMesh = new CoRenderMesh();
  body->AddComponent(bodyMesh);
  cape->AddComponent(capeMesh);
  // Two separate links are made: one between the skeletons, for the pose, and one between the
  // transforms, for the placement.
  Skel(cape)->SetAttachParent(body);
  cape->GetComponent<CoTransform>()->SetParent(body->GetComponent<CoTransform>());

  Skeleton* bodySkeleton = Skel(body)->GetSkeleton();
  ASSERT_NE(bodySkeleton, nullptr);
  // A skeleton with a single level would make the null level pointers below prove nothing.
  ASSERT_GT(bodySkeleton->GetLevelCount(), 1u);
  // What a frame saw and had loaded differs from run to run: the frame
  // build is given no level word, so the pose the simulation reads does
  // not follow it.
  const RenderMeshSource own = bodyMesh->GetMeshSource();
  EXPECT_EQ(own.skeleton, bodySkeleton);
  EXPECT_EQ(own.skeletonLOD, nullptr);

  // The cape is skinned by the body's skeleton.
  const RenderMeshSource part = capeMesh->GetMeshSource();
  EXPECT_EQ(part.skeleton, bodySkeleton);
  EXPECT_EQ(part.skeletonLOD, nullptr);
  u32 levels = 0;
  EXPECT_EQ(capeMesh->GetSkeletonAnimationLOD(levels), nullptr);

  // Without the animation's look-up every mesh counts as unskinned.
  RemovePoseHooks();
  EXPECT_EQ(bodyMesh->GetMeshSource().skeleton, nullptr);
  EXPECT_EQ(bodyMesh->GetSkeletonAnimationLOD(levels), nullptr);
  // The hooks go back in before the links are undone, so the rest of the test and teardown run in
  // the state SetUp made.
  InstallPoseHooks();
  cape->GetComponent<CoTransform>()->SetParent(nullptr);
  Skel(cape)->SetAttachParent(nullptr);
}

// The mesh and its set are in place before the skeleton arrives, the reverse of the usual order,
// so the skeleton has to pick up the level while attaching.
TEST_F(SkeletonComponent, ASkeletonJoiningABoundRenderMeshTakesItsSetsBlendShapeLevel) {
  // The type must be registered before its descriptor is asked for, because the descriptor's
  // manager creates the object.
  RegisterMeshSetType();
  const RsTypeDescriptor* type = RsTypeOf<MeshSet>::Descriptor();
  auto* set = static_cast<MeshSet*>(type->Manager->CreateObject(type));
  ASSERT_NE(set, nullptr);
  set->blendShapeLOD = 1;
  // Enters the hand-made set in the resource table as an external instance, which gives it a row
  // that a reference can be made from.
  const RsRef<MeshSet> setRef = RsRef<MeshSet>::FromRow(table->AddExternalInstance(type, set));
  auto* entity = new Entity();
  entity->SetWorld(NewWorld(0));
  entity->AddComponent(new CoTransform());
  auto* mesh = new CoRenderMesh();
  entity->AddComponent(mesh);
  mesh->SetMeshSet(setRef);
  auto* skeleton = new CoSkeleton();
  skeleton->Rig = rig;
  entity->AddComponent(skeleton);
  ASSERT_NE(skeleton->GetSkeleton(), nullptr);
  // No tick has run: the component and the Skeleton it built must both hold the set's level of 1
  // directly after AddComponent.
  EXPECT_EQ(skeleton->GetMorphLevelLimit(), 1);
  EXPECT_EQ(skeleton->GetSkeleton()->GetMorphLevelLimit(), 1) << "its animated skeleton takes it too";
  EXPECT_TRUE(mesh->HasFlag(CoRenderMesh::kFlagSkinned));
}

// The target rig has two joints under swapped names, so a copy made by index would put both in the
// wrong place.
TEST_F(SkeletonComponent, CopyingAPoseMatchesJointsByNameWithinTheSourceLevel) {
  SimWorld* world = NewWorld(0);
  RigLayout other = animtest::RuntimeLayout();
  // After the swap the target's joint 5 is the spine, which is joint 1 in the source, and the
  // target's joint 1 is the leg, joint 5 in the source.
  std::swap(other.joints[1].name, other.joints[5].name);  // spine and leg change places
  const RsRef<Rig> otherRig = AddRig(other);
  Entity* from = Character(world);
  Entity* to = Character(world, false, otherRig);
  PlayWalk(from);
  world->Tick(kStep);
  Skeleton& source = *Skel(from)->GetSkeleton();
  // The requested level takes effect on the next tick, which is why one follows before the copy.
  // Joints 0 to 4 are then valid and 5 is not.
  source.SetRequestedLevel(1);  // five joints: leg (5) lies outside
  world->Tick(kStep);
  ASSERT_TRUE(Skel(to)->CopyPoseByJointNames(Skel(from)));
  const SkeletonPose& pose = Skel(to)->GetSkeleton()->GetPose();
  // Compares exactly, without a tolerance: joints with no usable source must be written as
  // identity, not merely end up near it.
  auto isIdentity = [](const JointTransform& t) {
    return t.translation.x == 0 && t.translation.y == 0 && t.translation.z == 0 && t.rotation.x == 0 &&
           t.rotation.y == 0 && t.rotation.z == 0 && t.rotation.w == 1 && t.scale.x == 1 && t.scale.y == 1 &&
           t.scale.z == 1;
  };
  EXPECT_TRUE(isIdentity(pose.Locals()[0])) << "the root is identity";
  EXPECT_EQ(std::memcmp(&pose.Locals()[5], &source.GetPose().Locals()[1], sizeof(JointTransform)), 0)
      << "spine found by name";
  // The name does match source joint 5, but that index is not below the five joints of the level,
  // so the target gets identity instead of a stale transform.
  EXPECT_TRUE(isIdentity(pose.Locals()[1])) << "leg beyond the level";
  EXPECT_EQ(std::memcmp(&pose.Locals()[3], &source.GetPose().Locals()[3], sizeof(JointTransform)), 0);
  // The locals were replaced, so no model-space joint may still count as valid, and all seven
  // joints must be flagged 0x02.
  EXPECT_EQ(pose.GetModelValidCount(), 0);
  for (u32 j = 0; j < 7; ++j) EXPECT_NE(pose.Flags()[j] & 0x02, 0) << j;
  // The entity version looks up both skeletons itself and reports false for a null source.
  EXPECT_TRUE(CopyEntityPoseByJointNames(to, from));
  EXPECT_FALSE(CopyEntityPoseByJointNames(to, nullptr));
}

// Evaluation has to be deterministic: how the jobs are spread over threads must not change one bit
// of the pose or of the accumulated root motion.
TEST_F(SkeletonComponent, PoolAndInlineStepsGiveTheSameBitsOnAnyNumberOfWorkers) {
  // workers < 0: the steps called inline, without the world's dispatcher.
  auto run = [&](int workers) {
    const bool pooled = workers >= 0;
    SimWorld* world = NewWorld(pooled ? workers : 0);
    Entity* e = Character(world);
    PlayWalk(e);
    // A second clip limited to the spine gives the stack two layers to blend, so the order of
    // blending also counts in the comparison.
    auto* breathe = new BlendNode_Control(walk, true, Name::Intern("spine"));
    Skel(e)->GetBlendStack()->AddNode(kAP_Breathe, breathe, 0, 0, 0.5f);
    std::vector<u8> bits;
    for (int step = 0; step < 30; ++step) {
      if (pooled) {
        world->Tick(kStep);
      } else {
        // These two calls stand in for a whole tick and keep its order: first the pose, then the
        // root. The transform is compared too, so leaving out UpdateRoot would show up as a
        // different position.
        Skel(e)->UpdateAnimation(nullptr, 0, kStep);
        Skel(e)->UpdateRoot();
      }
      const auto* locals = reinterpret_cast<const u8*>(Skel(e)->GetSkeleton()->GetPose().Locals());
      // Every one of the 30 steps is appended, not just the last, so a difference that later
      // cancels out is still found.
      bits.insert(bits.end(), locals, locals + 7 * sizeof(JointTransform));
      CoTransform* t = e->GetComponent<CoTransform>();
      const vec3 p = t->GetWorldPosition();
      const quat q = t->GetWorldRotation();
      bits.insert(bits.end(), reinterpret_cast<const u8*>(&p), reinterpret_cast<const u8*>(&p) + sizeof(p));
      bits.insert(bits.end(), reinterpret_cast<const u8*>(&q), reinterpret_cast<const u8*>(&q) + sizeof(q));
    }
    return bits;
  };
  // The inline run is the reference. Zero workers still goes through the world's tick, which
  // separates differences in the tick itself from differences in threading.
  const std::vector<u8> inlineBits = run(-1);
  for (int workers : {0, 2, 8}) EXPECT_TRUE(run(workers) == inlineBits) << workers << " workers";
}

}  // namespace
