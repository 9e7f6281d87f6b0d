/*
 * These tests hang entities' transforms on a skeleton's joints, read joint placements back, and
 * request skinning matrices from frame memory. An attachment goes through a follower transform
 * that sits under the owner's transform and carries the attached ones as children, so one follower
 * can serve a whole joint. Followers do not track a changed pose by themselves; the tests edit the
 * pose or the level first and then call UpdateJointAttachments. A level change is likewise a
 * request followed by a forced pose update. The skinning tests compare requested matrices with the
 * pose's own calculation, byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "anim/skeleton.h"
#include "render/scene/frame/frame_memory.h"
#include "tests/anim/attach/skeleton_attach_fixture.h"

namespace {

using animtest::Near;

// Index of "hand" in the fixture's seven-joint rig. The tests rely on its position: it lies inside
// the five-joint level (0 to 4) but outside the three-joint one (0 to 2).
constexpr u8 kHandJoint = 4;

class JointAttachment : public animtest::SkeletonAttachTest {
protected:
  // The world placement `child` should have when hung at `offset` under the
  // joint of an owner at `owner`.
  static Transform Expected(Skeleton& skeleton, u8 joint, const Transform& offset) {
    // The joint is read at the moment of the call, so the pose must not change between the
    // attachment and the comparison.
    return Transform::Combine(skeleton.GetJointWorldTransform(joint), offset);
  }
  // Moves the hand's local transform so that a refresh shows.
  static void BendHand(Skeleton& skeleton) {
    SkeletonPose& pose = skeleton.GetPose();
    pose.Locals()[kHandJoint].translation = vec4(2, 0, 0, 1);
    // The bit is or-ed in so the joint's other flags survive. Nothing here touches the followers,
    // which is what lets a caller tell a refreshed follower from a stale one.
    pose.Flags()[kHandJoint] |= 0x02;
  }
};

TEST_F(JointAttachment, TwoObjectsOnOneJointShareOneFollowerThatRidesOnTheJoint) {
  SimWorld* world = NewWorld();
  Entity* owner = Character(world, vec3(10, 0, 0));
  Entity* cup = Character(world, vec3(0, 0, 0), false);
  Entity* hat = Character(world, vec3(0, 0, 0), false);
  Skeleton& skeleton = *Skel(owner)->GetSkeleton();
  Transform offset;
  offset.position = vec3(0, 0, 0.5f);
  // The cup's attachment creates the follower and the hat's must reuse it, although one comes with
  // an offset and the other without.
  ASSERT_TRUE(Skel(owner)->AttachToJointByName(Place(cup), Name::Intern("hand"), &offset));
  ASSERT_TRUE(Skel(owner)->AttachToJointByName(Place(hat), Name::Intern("hand"), nullptr));

  ASSERT_EQ(skeleton.GetJointFollowers().Count(), 1u);
  const JointFollower& follower = skeleton.GetJointFollowers()[0];
  EXPECT_EQ(follower.joint, kHandJoint);
  EXPECT_EQ(follower.fallbackJoint, kHandJoint);
  EXPECT_EQ(follower.transform->GetParent(), Place(owner));
  EXPECT_EQ(skeleton.GetJointFollowerChildren(3), nullptr) << "no follower on the arm";
  Array<CoTransform*> attached;
  skeleton.GetAttachedTransforms(attached);
  ASSERT_EQ(attached.Count(), 2u);
  EXPECT_EQ(skeleton.GetJointFollowerChildren(kHandJoint), attached[0]) << "the follower's first child";
  // The order of the children is left open; only the set matters, so both arrangements pass.
  EXPECT_TRUE((attached[0] == Place(cup) && attached[1] == Place(hat)) ||
              (attached[0] == Place(hat) && attached[1] == Place(cup)));

  const Transform expected = Expected(skeleton, kHandJoint, offset);
  EXPECT_TRUE(Near(Place(cup)->GetWorldPosition(), expected.position));
  // The hat started at the origin while the owner stands at x = 10, so an attachment that snapped
  // it to the joint would show here.
  EXPECT_TRUE(Near(Place(hat)->GetWorldPosition(), vec3(0, 0, 0))) << "no offset keeps the world placement";
}

// Two separate refusals are covered: a name the rig does not have, and a valid joint on a skeleton
// with no owner transform to hang a follower under. Neither may leave a follower or a parent
// behind.
TEST_F(JointAttachment, UnknownJointsAndSkeletonsWithoutOwnerAttachNothing) {
  SimWorld* world = NewWorld();
  Entity* owner = Character(world);
  Entity* cup = Character(world, vec3(3, 0, 0), false);
  EXPECT_FALSE(Skel(owner)->AttachToJointByName(Place(cup), Name::Intern("tail"), nullptr));
  Skeleton& skeleton = *Skel(owner)->GetSkeleton();
  skeleton.SetOwnerTransform(nullptr);
  EXPECT_FALSE(skeleton.AttachToJoint(Place(cup), kHandJoint, nullptr));
  EXPECT_FALSE(skeleton.HasJointFollowers());
  EXPECT_EQ(Place(cup)->GetParent(), nullptr);
  Array<CoTransform*> attached;
  skeleton.GetAttachedTransforms(attached);
  EXPECT_EQ(attached.Count(), 0u);
}

// The owner and the first item are in a game world in every case; only the second item's world
// varies. That isolates whose world decides if attaching to an already followed joint refreshes
// the follower immediately.
TEST_F(JointAttachment, AnExistingFollowerIsRefreshedAtOnceOnlyForGameOrWorldlessEntities) {
  struct Case {
    const char* what;
    bool hasWorld;
    // Read only when hasWorld is true; the worldless row just needs some value here.
    WorldType type;
    bool refreshedAtOnce;
  };
  const Case cases[] = {
      {"game world", true, WORLD_Game, true},
      {"no world", false, WORLD_Game, true},
      {"effects world", true, WORLD_FX, false},
  };
  for (const Case& c : cases) {
    SimWorld* ownerWorld = NewWorld();
    SimWorld* itemWorld = c.hasWorld ? NewWorld(c.type) : nullptr;
    Entity* owner = Character(ownerWorld);
    Entity* first = Character(ownerWorld, vec3(0, 0, 0), false);
    Entity* second = Character(itemWorld, vec3(0, 0, 0), false);
    Skeleton& skeleton = *Skel(owner)->GetSkeleton();
    Transform identity;
    ASSERT_TRUE(skeleton.AttachToJoint(Place(first), kHandJoint, &identity));
    const vec3 before = Place(first)->GetWorldPosition();
    // The bend falls between the two attachments, so the follower made by the first is out of date
    // when the second finds it.
    BendHand(skeleton);
    ASSERT_TRUE(skeleton.AttachToJoint(Place(second), kHandJoint, &identity));
    const vec3 now = Place(first)->GetWorldPosition();
    // Movement of the first item, which nobody touched directly, reveals the refresh: both items
    // hang on the same follower.
    EXPECT_EQ(!Near(now, before), c.refreshedAtOnce) << c.what;
    // Whatever the second attachment did, the explicit update must bring the follower to the bent
    // hand, so the effects-world case is only late, not lost.
    skeleton.UpdateJointAttachments();
    EXPECT_TRUE(Near(Place(first)->GetWorldPosition(), skeleton.GetJointWorldTransform(kHandJoint).position)) << c.what;
    // A worldless entity belongs to none of the fixture's worlds, so the test deletes it itself.
    if (itemWorld == nullptr) delete second;
  }
}

TEST_F(JointAttachment, BeyondTheCurrentLevelTheFallbackJointAndOffsetAreFollowed) {
  SimWorld* world = NewWorld();
  Entity* owner = Character(world, vec3(1, 2, 3));
  Entity* cup = Character(world, vec3(0, 0, 0), false);
  Skeleton& skeleton = *Skel(owner)->GetSkeleton();
  Transform identity;
  ASSERT_TRUE(skeleton.AttachToJoint(Place(cup), kHandJoint, &identity));
  skeleton.SetRequestedLevel(2);  // three joints: the hand drops out
  // The request has to be followed by a pose update before the attachments are updated, so that
  // the follower is judged against three joints and index 4 counts as beyond the level.
  Skel(owner)->ForcePoseUpdate(false);
  skeleton.UpdateJointAttachments();
  EXPECT_EQ(skeleton.GetCurrentLevelJointCount(), 3u);
  // The fallback is the hand itself with the identity offset, so the cup
  // stays on the hand's (bind-pose) transform.
  EXPECT_TRUE(Near(Place(cup)->GetWorldPosition(), skeleton.GetJointWorldTransform(kHandJoint).position));
}

// Two different joints are used so that two followers exist. Destruction happens in two stages:
// the followers are queued together with the component, and the flush then releases their children
// at their current world placement.
TEST_F(JointAttachment, DestroyingTheSkeletonQueuesEachFollowerTransformOnce) {
  SimWorld* world = NewWorld();
  Entity* owner = Character(world, vec3(4, 0, 0));
  Entity* cup = Character(world, vec3(0, 0, 0), false);
  Entity* hat = Character(world, vec3(0, 0, 0), false);
  Transform identity;
  ASSERT_TRUE(Skel(owner)->AttachToJointByName(Place(cup), Name::Intern("hand"), &identity));
  ASSERT_TRUE(Skel(owner)->AttachToJointByName(Place(hat), Name::Intern("head"), &identity));
  const vec3 cupPlace = Place(cup)->GetWorldPosition();
  const Array<JointFollower>& followers = Skel(owner)->GetSkeleton()->GetJointFollowers();
  ASSERT_EQ(followers.Count(), 2u);
  // The pointers are copied out because the follower array belongs to the skeleton that is about
  // to be destroyed. They are read again only before the flush.
  CoTransform* followerTransforms[2] = {followers[0].transform, followers[1].transform};
  EXPECT_FALSE(followerTransforms[0]->IsDestroyQueued());
  // Taken just before the destruction so that the later check measures a difference and does not
  // depend on what was queued earlier.
  const u32 queued = GetDeferredDestroyCount();
  owner->DestroyComponent(Skel(owner));
  EXPECT_TRUE(followerTransforms[0]->IsDestroyQueued());
  EXPECT_TRUE(followerTransforms[1]->IsDestroyQueued());
  EXPECT_EQ(GetDeferredDestroyCount(), queued + 3) << "the component and its two followers";
  FlushDestroyedComponents();
  EXPECT_EQ(Place(cup)->GetParent(), nullptr) << "the follower's children are let go";
  EXPECT_TRUE(Near(Place(cup)->GetWorldPosition(), cupPlace)) << "where they were";
}

// --- Joint queries -----------------------------------------------------------

TEST_F(JointAttachment, WorldTransformsPlaceTheModelTransformOnTheOwner) {
  SimWorld* world = NewWorld();
  Entity* owner = Character(world, vec3(10, 0, 0));
  // Character places its entity unrotated, so the turn is added here to make the owner's rotation
  // take part in the check as well as its position.
  Place(owner)->SetWorldTransform(vec3(10, 0, 0), quat::FromEulerDegrees(Euler(0, 90, 0)));
  Skeleton& skeleton = *Skel(owner)->GetSkeleton();
  const Transform model = skeleton.GetJointModelTransform(2);
  const Transform world2 = skeleton.GetJointWorldTransform(2);
  EXPECT_TRUE(Near(world2.position, vec3(10, 0, 0) + quat::Rotate(Place(owner)->GetWorldRotation(), model.position)));
  Transform byName;
  EXPECT_TRUE(skeleton.GetJointWorldTransformByName(Name::Intern("head"), byName));
  EXPECT_TRUE(Near(byName.position, world2.position));
  // The way back: taking the world position through the inverse of the owner's transform must give
  // the model position again.
  const vec3 back = InverseTransformPoint(skeleton.GetOwnerWorldTransform(), world2.position);
  EXPECT_TRUE(Near(back, model.position));

  skeleton.SetOwnerTransform(nullptr);
  // Without an owner transform the skeleton answers with the identity, a zero position and a
  // rotation w of exactly 1.
  const Transform alone = skeleton.GetOwnerWorldTransform();
  EXPECT_TRUE(Near(alone.position, vec3(0, 0, 0)));
  EXPECT_EQ(alone.rotation.w, 1.0f);
}

TEST_F(JointAttachment, ByNameAnswersFalseForUnknownJointsAndJointsBeyondTheLevel) {
  SimWorld* world = NewWorld();
  Skeleton& skeleton = *Skel(Character(world))->GetSkeleton();
  skeleton.SetRequestedLevel(1);  // five joints
  // The entity was not kept in a variable, so it is reached through the skeleton's owner
  // transform.
  Skel(skeleton.GetOwnerTransform()->GetOwner())->ForcePoseUpdate(false);
  Transform out;
  EXPECT_TRUE(skeleton.GetJointWorldTransformByName(Name::Intern("hand"), out));
  // The leg has index 5 and the level holds indices 0 to 4, so it is the first joint cut off. It
  // exists in the rig, unlike "tail" below, yet gets the same answer.
  EXPECT_FALSE(skeleton.GetJointWorldTransformByName(Name::Intern("leg"), out)) << "joint 5 of 5";
  EXPECT_FALSE(skeleton.GetJointWorldTransformByName(Name::Intern("tail"), out));
}

TEST_F(JointAttachment, TheClosestJointComesFromTheCoarsestLevelLowerIndexFirst) {
  SimWorld* world = NewWorld();
  Skeleton& skeleton = *Skel(Character(world, vec3(0, 5, 0)))->GetSkeleton();
  const vec3 root = skeleton.GetJointWorldTransform(0).position;
  const vec3 spine = skeleton.GetJointWorldTransform(1).position;
  const vec3 hand = skeleton.GetJointWorldTransform(kHandJoint).position;
  EXPECT_EQ(skeleton.FindClosestJoint(root + vec3(0.01f, 0, 0)), 0);
  EXPECT_EQ(skeleton.FindClosestJoint((root + spine) * 0.5f), 0) << "a tie goes to the lower index";
  // The query point is exactly the hand's position, so a search over all seven joints would answer
  // 4. No coarser level was requested, so the limit comes from the search itself.
  const u8 nearHand = skeleton.FindClosestJoint(hand);
  EXPECT_LT(nearHand, 3) << "only the coarsest level's three joints";

  RigLayout empty = animtest::RuntimeLayout();
  // The coarsest level has no joints, which leaves the search without a candidate; the answer is
  // then 255, not joint 0.
  empty.levels = {7, 0};
  // Built by hand because Character uses the fixture's shared rig. As there, the rig is set before
  // the skeleton component is added.
  Entity* ghost = new Entity();
  ghost->SetWorld(world);
  ghost->AddComponent(new CoTransform());
  auto* ghostSkeleton = new CoSkeleton();
  ghostSkeleton->Rig = AddRig(empty);
  ghost->AddComponent(ghostSkeleton);
  ASSERT_NE(ghostSkeleton->GetSkeleton(), nullptr);
  EXPECT_EQ(ghostSkeleton->GetSkeleton()->FindClosestJoint(vec3(0, 0, 0)), 255);
}

// --- Skinning ----------------------------------------------------------------

class SkinningRequest : public JointAttachment {
protected:
  void SetUp() override {
    JointAttachment::SetUp();
  }
  // The renderer's frame memory answers the requests.
  FrameMemory memory;
};

TEST_F(SkinningRequest, ARequestWritesTheMatricesAndTheRecordIntoTheFrameMemory) {
  SimWorld* world = NewWorld();
  Skeleton& skeleton = *Skel(Character(world))->GetSkeleton();
  // Five bytes leave the region unaligned, so the matrices must start at 16 and not at 5.
  ASSERT_NE(memory.Allocate(5), nullptr);  // the next request starts at a 16-byte boundary
  SkinningResult* result = skeleton.GetSkinningMatrices(1, 2, 5, memory, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  const u8* base = memory.Base();
  EXPECT_EQ(reinterpret_cast<const u8*>(result->matrices), base + 16);
  // One matrix takes 12 floats, or 48 bytes. Five take 240, so the record begins at 16 + 240 =
  // 256.
  EXPECT_EQ(reinterpret_cast<const u8*>(result), base + 16 + 5 * 48) << "the record follows the matrices";
  EXPECT_EQ(memory.Used(), 16 + 5 * 48 + sizeof(SkinningResult));
  EXPECT_EQ(result->jointCount, 5);
  EXPECT_EQ(result->extraCount, 0);
  const Box3& box = skeleton.GetRig()->bounds;
  EXPECT_TRUE(Near(result->rigBoxSize, box.max - box.min));

  // The same matrices as the pose's own skinning pass.
  f32 reference[5 * 12];
  Box3 bounds;
  skeleton.GetPose().ComputeSkinningMatrices(reference, skeleton.GetRig()->inverseBind, nullptr, 5, 0, &bounds);
  EXPECT_EQ(std::memcmp(reference, result->matrices, sizeof(reference)), 0);
  EXPECT_TRUE(Near(result->boundsMin, bounds.min));
  EXPECT_TRUE(Near(result->boundsMax, bounds.max));
}

// The first two arguments form the key and the third is the joint count. Within a key, a result
// serves any count up to its own.
TEST_F(SkinningRequest, OneKeySharesResultsALargerCountIssuesAnotherAndANewKeyStartsOver) {
  SimWorld* world = NewWorld();
  Skeleton& skeleton = *Skel(Character(world))->GetSkeleton();
  SkinningResult* first = skeleton.GetSkinningMatrices(7, 0, 5, memory, nullptr, nullptr);
  const size_t used = memory.Used();
  EXPECT_EQ(skeleton.GetSkinningMatrices(7, 0, 3, memory, nullptr, nullptr), first);
  EXPECT_EQ(skeleton.GetSkinningMatrices(7, 0, 5, memory, nullptr, nullptr), first);
  EXPECT_EQ(memory.Used(), used) << "shared results take no memory";
  EXPECT_EQ(skeleton.GetIssuedSkinningJobCount(), 1u);
  SkinningResult* larger = skeleton.GetSkinningMatrices(7, 0, 7, memory, nullptr, nullptr);
  EXPECT_NE(larger, first);
  EXPECT_EQ(skeleton.GetIssuedSkinningJobCount(), 2u);
  // Six joints do not fit the first result of five, so the answer must be the one with seven.
  EXPECT_EQ(skeleton.GetSkinningMatrices(7, 0, 6, memory, nullptr, nullptr), larger);
  // Three joints would fit either older result, so only the changed key can cause a new one.
  SkinningResult* next = skeleton.GetSkinningMatrices(8, 0, 3, memory, nullptr, nullptr);
  EXPECT_NE(next, first);
  EXPECT_EQ(skeleton.GetIssuedSkinningJobCount(), 1u) << "the extra job went with the old key";
}

TEST_F(SkinningRequest, JointsBeyondTheLevelAreExtraAndAFullRegionAnswersNull) {
  SimWorld* world = NewWorld();
  Entity* owner = Character(world);
  Skeleton& skeleton = *Skel(owner)->GetSkeleton();
  skeleton.SetRequestedLevel(2);
  Skel(owner)->ForcePoseUpdate(false);
  SkinningResult* result = skeleton.GetSkinningMatrices(1, 1, 7, memory, nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->extraCount, 4) << "7 asked, 3 animated";

  memory.Reset();
  // Only 64 bytes remain, while seven matrices need 7 * 48 = 336. The request below also uses a
  // new key, so the earlier result cannot be shared in place of an allocation.
  ASSERT_NE(memory.Allocate(FrameMemory::kRegionSize - 64), nullptr);
  EXPECT_EQ(skeleton.GetSkinningMatrices(2, 2, 7, memory, nullptr, nullptr), nullptr);
  EXPECT_EQ(memory.Used(), FrameMemory::kRegionSize - 64) << "nothing taken";
}

TEST_F(SkinningRequest, WithADispatcherTheJobWritesTheMatricesWhenTheBatchFinishes) {
  SimWorld* world = NewWorld();
  Skeleton& skeleton = *Skel(Character(world))->GetSkeleton();
  TaskDispatcher* dispatcher = world->GetJobDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  // With a dispatcher the record comes back before its matrices can be relied on; they may be read
  // only after Finish.
  SkinningResult* result = skeleton.GetSkinningMatrices(3, 3, 4, memory, dispatcher, nullptr);
  ASSERT_NE(result, nullptr);
  dispatcher->Finish(true);
  f32 reference[4 * 12];
  skeleton.GetPose().ComputeSkinningMatrices(reference, skeleton.GetRig()->inverseBind, nullptr, 4, 0, nullptr);
  EXPECT_EQ(std::memcmp(reference, result->matrices, sizeof(reference)), 0);
}

}  // namespace
