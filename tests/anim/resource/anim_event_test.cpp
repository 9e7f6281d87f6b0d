/*
 * Tests animation events: their text form, the joint an event names, the world transform built
 * from it, the choice of events in a time span, and cloning. Text goes out through KeysText and
 * comes back through ReadEventKeys, with OwnedKeys holding both lists so that the events die with
 * them. The joint tests run FindJoint against small test rigs, and the transform test works out
 * the expected placement by hand from the bind pose. Event types are registered at the top of each
 * test, before an event is made or read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "anim/resource/anim_event.h"
#include "anim/rig.h"
#include "anim/skeleton_pose.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/support/log_capture.h"

namespace {

// Returns the text as a std::string of its own, because the stream that built it is gone once the
// function returns.
std::string KeysText(const Array<AnimEventKey>& keys) {
  TextOutputDataStream out;
  WriteEventKeys(out, keys.Count(), keys.Data());
  return out.GetText();
}

// Owns the events behind the keys. Freeing them in the destructor also covers the early return
// that a failed ASSERT makes.
struct OwnedKeys {
  Array<AnimEventKey> keys{kMEMTAG_AnimData};
  ~OwnedKeys() { DeleteEventKeys(keys); }
};

// A null joint leaves JointName as constructed, which FindJoint answers with false. The caller
// owns the event, here by pushing it into an OwnedKeys list or deleting it.
AnimEvent* MakeEvent(RTTIType* type, const char* joint) {
  auto* event = static_cast<AnimEvent*>(type->CreateObject());
  if (event != nullptr && joint != nullptr) event->JointName = Name::Intern(joint);
  return event;
}

TEST(AnimEventKeys, KeysWriteAsAListOfKeyBlocksAndReadBackEqual) {
  RegisterAnimEventTypes();
  OwnedKeys written;
  AnimEvent* plain = MakeEvent(AnimEvent::GetStaticType(), "hand");
  plain->Position = vec3(0, 0.5f, 0);
  plain->Rotation = quat(0, 0.7071068f, 0, 0.7071068f);
  plain->UseTransform = true;
  written.keys.PushBack({0.25f, plain});
  // The second key holds a derived class and the third no event, so the text has to carry each
  // event's class and an absent event too.
  written.keys.PushBack({0.5f, MakeEvent(AnimEvent_LoopWindow::GetStaticType(), nullptr)});
  written.keys.PushBack({0.75f, nullptr});
  const std::string text = KeysText(written.keys);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(text.rfind("[AnimEventKey{", 0), 0u) << text;

  OwnedKeys read;
  TextInputDataStream in(text.c_str(), text.size());
  ASSERT_TRUE(ReadEventKeys(in, read.keys)) << text;
  ASSERT_EQ(read.keys.Count(), 3u);
  EXPECT_EQ(read.keys[0].Time, 0.25f);
  ASSERT_NE(read.keys[0].Event, nullptr);
  EXPECT_EQ(read.keys[0].Event->GetType(), AnimEvent::GetStaticType());
  EXPECT_STREQ(read.keys[0].Event->JointName.Text(), "hand");
  EXPECT_EQ(read.keys[0].Event->Position.y, 0.5f);
  // Exact equality holds only if the text keeps enough digits to give the same float back.
  EXPECT_EQ(read.keys[0].Event->Rotation.w, 0.7071068f);
  EXPECT_TRUE(read.keys[0].Event->UseTransform);
  ASSERT_NE(read.keys[1].Event, nullptr);
  EXPECT_EQ(read.keys[1].Event->GetType(), AnimEvent_LoopWindow::GetStaticType());
  EXPECT_EQ(read.keys[2].Event, nullptr);
  // Writing the keys once more also compares whatever the text carries that the checks above leave
  // out.
  EXPECT_EQ(KeysText(read.keys), text);
}

TEST(AnimEventKeys, AnUnknownClassOrTheNullFormReadsAsNoEvent) {
  RegisterAnimEventTypes();
  // An unknown class, an empty value and a missing attribute each have to end in a key without an
  // event.
  const char* texts[] = {
      "[AnimEventKey{Time=1;Event=NoSuchEvent{JointName=hand;};}]",
      "[AnimEventKey{Time=1;Event=;}]",
      "[AnimEventKey{Time=1;}]",
  };
  for (const char* text : texts) {
    LogCapture quiet;
    OwnedKeys read;
    TextInputDataStream in(text);
    // The return value is left open; what counts is that the key survives with its time although
    // its event does not.
    ReadEventKeys(in, read.keys);
    ASSERT_EQ(read.keys.Count(), 1u) << text;
    EXPECT_EQ(read.keys[0].Time, 1.0f) << text;
    EXPECT_EQ(read.keys[0].Event, nullptr) << text;
  }
}

TEST(AnimEventKeys, ATextThatIsNoListReadsNoKey) {
  RegisterAnimEventTypes();
  LogCapture quiet;
  OwnedKeys read;
  // The block itself has the form used above; only the list brackets around it are absent.
  TextInputDataStream in("AnimEventKey{Time=1;}");
  EXPECT_FALSE(ReadEventKeys(in, read.keys));
  EXPECT_EQ(read.keys.Count(), 0u);
}

TEST(AnimEventJoints, FindJointAnswersOnlyJointsOfTheLastDetailLevel) {
  RegisterAnimEventTypes();
  animtest::RigPtr rig = animtest::MakeRig();  // levels 7, 5, 3: root, spine, head last
  struct Case {
    const char* joint;
    bool found;
    u8 index;
  };
  // The last level keeps 3 joints, so only the indices 0 to 2 can be answered. The null row leaves
  // the event without a joint name.
  const Case cases[] = {
      {nullptr, false, 0}, {"nobody", false, 0}, {"arm", false, 0}, {"foot", false, 0},
      {"root", true, 0},   {"spine", true, 1},   {"head", true, 2},
  };
  for (const Case& c : cases) {
    AnimEvent event;
    if (c.joint != nullptr) event.JointName = Name::Intern(c.joint);
    // 77 is no joint of this rig, so a matching index proves that FindJoint wrote it.
    u8 index = 77;
    EXPECT_EQ(AnimEvent::FindJoint(event, *rig, index), c.found) << (c.joint ? c.joint : "(none)");
    if (c.found) {
      EXPECT_EQ(index, c.index) << c.joint;
    }
    // A second look-up answers the same (from the cache when found).
    u8 again = 77;
    EXPECT_EQ(AnimEvent::FindJoint(event, *rig, again), c.found);
    if (c.found) {
      EXPECT_EQ(again, c.index);
    }
  }
}

// One event shared by two rigs that order their joints differently: each
// rig gets its own joint, however often the other looked first.
TEST(AnimEventJoints, RigsSharingAnEventEachFindTheirOwnJoint) {
  RegisterAnimEventTypes();
  RigLayout swapped = animtest::BranchingLayout();
  swapped.joints[1].name = "head";  // head is joint 1 here, spine joint 2
  swapped.joints[2].name = "spine";
  animtest::RigPtr first = animtest::MakeRig();
  animtest::RigPtr second = animtest::MakeRig(swapped);
  AnimEvent event;
  event.JointName = Name::Intern("head");
  // The look-ups alternate between the rigs, so an index remembered for one would show up as a
  // wrong answer for the other: 2 against 1.
  for (int round = 0; round < 3; ++round) {
    u8 a = 0, b = 0;
    ASSERT_TRUE(AnimEvent::FindJoint(event, *first, a));
    ASSERT_TRUE(AnimEvent::FindJoint(event, *second, b));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
  }
  // A clone keeps what the original learned, and both stay right.
  AnimEvent* copy = event.Clone();
  ASSERT_NE(copy, nullptr);
  u8 c = 0;
  EXPECT_TRUE(AnimEvent::FindJoint(*copy, *second, c));
  EXPECT_EQ(c, 1);
  delete copy;
}

TEST(AnimEventJoints, TheWorldTransformPlacesTheOffsetOnTheJointThenOnTheOwner) {
  RegisterAnimEventTypes();
  animtest::RigPtr rig = animtest::MakeRig();
  SkeletonPose pose;
  pose.Init(rig.get());
  // The pose must be the bind pose, because the expected values below come from the rig's bind
  // transforms.
  pose.ResetToBindPose();
  const quat ownerRotation = quat::FromEulerDegrees(Euler(0, 90, 0));
  const vec3 ownerPosition(10, 0, -2);

  AnimEvent event;
  event.JointName = Name::Intern("head");
  event.Position = vec3(0, 0.2f, 0.1f);
  event.Rotation = quat::FromEulerDegrees(Euler(30, 0, 0));
  vec3 position;
  quat rotation;
  AnimEvent::ComputeWorldTransform(event, *rig, pose, ownerPosition, ownerRotation, position, rotation);

  const JointTransform head = rig->GetBindModelTransform(2);
  // The offset is turned and moved by the joint first and by the owner second; the other order
  // would give another point.
  const vec3 onJoint = quat::Rotate(head.rotation, event.Position) +
                       vec3(head.translation.x, head.translation.y, head.translation.z);
  const vec3 expected = quat::Rotate(ownerRotation, onJoint) + ownerPosition;
  const quat expectedRotation = quat::Multiply(ownerRotation, quat::Multiply(head.rotation, event.Rotation));
  EXPECT_NEAR(position.x, expected.x, 1e-4f);
  EXPECT_NEAR(position.y, expected.y, 1e-4f);
  EXPECT_NEAR(position.z, expected.z, 1e-4f);
  // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1 and
  // only its size is compared.
  EXPECT_NEAR(std::fabs(quat::Dot(rotation, expectedRotation)), 1.0f, 1e-5f);

  // Without a joint the offset sits on the owner.
  AnimEvent loose;
  loose.Position = vec3(1, 0, 0);
  AnimEvent::ComputeWorldTransform(loose, *rig, pose, ownerPosition, ownerRotation, position, rotation);
  const vec3 direct = quat::Rotate(ownerRotation, vec3(1, 0, 0)) + ownerPosition;
  EXPECT_NEAR(position.x, direct.x, 1e-5f);
  EXPECT_NEAR(position.z, direct.z, 1e-5f);
}

TEST(AnimEventCollection, EventsFromTheStartUpToButNotIncludingTheEndInTimeOrder) {
  RegisterAnimEventTypes();
  OwnedKeys timeline;
  // Keys 0 to 3, with 1 and 2 sharing a time to show that equal times are both collected and keep
  // their order.
  for (f32 t : {0.0f, 0.5f, 0.5f, 1.0f}) timeline.keys.PushBack({t, new AnimEvent});
  struct Case {
    f32 from, to;
    std::vector<u32> keys;
  };
  // A key counts when from <= time < to. From 0.5 to 1 gives keys 1 and 2 and leaves out key 3 at
  // 1.0, which 0 to 2 includes. An empty or reversed span gives nothing.
  const Case cases[] = {
      {0.0f, 0.5f, {0}},       {0.5f, 1.0f, {1, 2}}, {0.0f, 1.0f, {0, 1, 2}}, {0.0f, 2.0f, {0, 1, 2, 3}},
      {0.5f, 0.5f, {}},        {1.0f, 0.0f, {}},     {0.25f, 0.4f, {}},       {1.0f, 1.5f, {3}},
      {-1.0f, 0.0f, {}},
  };
  for (const Case& c : cases) {
    Array<AnimEvent*> out(kMEMTAG_AnimRuntime);
    CollectEvents(out, timeline.keys, c.from, c.to);
    ASSERT_EQ(out.Count(), c.keys.size()) << c.from << " to " << c.to;
    // The same pointers are expected, not copies, so the timeline must outlive the collected list.
    for (size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(out[u32(i)], timeline.keys[c.keys[i]].Event);
  }
}

TEST(AnimEventCopies, ACloneIsOfTheSameClassWithTheSameBasePart) {
  RegisterAnimEventTypes();
  AnimEvent* window = MakeEvent(AnimEvent_LoopWindow::GetStaticType(), "spine");
  window->UseTransform = true;
  window->Position = vec3(1, 2, 3);
  // The handle is only a number here; no table is set up and the animation is never fetched.
  window->animation = RsRef<AnimResource>(0x51);
  AnimEvent* copy = window->Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetType(), AnimEvent_LoopWindow::GetStaticType());
  EXPECT_EQ(copy->JointName, window->JointName);
  EXPECT_TRUE(copy->UseTransform);
  EXPECT_EQ(copy->Position.z, 3.0f);
  EXPECT_EQ(copy->animation.Handle(), 0x51);
  EXPECT_FALSE(copy->Update(nullptr, nullptr, 0.1f));
  delete copy;
  delete window;
}

}  // namespace
