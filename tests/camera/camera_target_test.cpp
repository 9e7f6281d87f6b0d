// The camera target tracker: following, smoothing and barrier volumes.
#include "camera/camera_target.h"

#include <gtest/gtest.h>

#include "camera/co_camera_volume.h"
#include "core/math/bounds.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "tests/camera/camera_test_support.h"

namespace {

using cameratest::CameraWorldTest;

// Compares component by component with non-fatal checks, so one call can report several wrong
// axes. A tolerance of 0 demands exact equality.
void ExpectNear(const vec3& a, const vec3& b, f32 tolerance, const char* what) {
  EXPECT_NEAR(a.x, b.x, tolerance) << what;
  EXPECT_NEAR(a.y, b.y, tolerance) << what;
  EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

class CameraTargetTest : public CameraWorldTest {
protected:
  // The transform is attached to the entity first and placed afterwards. Barriers are built on
  // this too, so a barrier's position comes from this transform.
  Entity* NewThing(const vec3& at) {
    Entity* entity = Entity::Create(Name::Intern("Thing"), GameWorld(), GetKnownDomain(kKD_Player));
    auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
    entity->AddComponent(transform);
    transform->SetWorldPosition(at);
    return entity;
  }
  // Requires an entity that carries a CoTransform, as those from NewThing do; the component is
  // used without a null check.
  static void MoveTo(Entity* entity, const vec3& at) { entity->GetComponent<CoTransform>()->SetWorldPosition(at); }
  // A barrier of half extents (1, 1, 1) centred on `at`.
  Entity* NewBarrier(const vec3& at) {
    RegisterCameraVolumeTypes();
    Entity* entity = NewThing(at);
    auto* volume = static_cast<CoCameraVolume*>(CoCameraVolume::GetStaticType()->CreateObject());
    // The size is set before the component is added, so the volume already has its extents when it
    // joins the entity.
    volume->OBB.halfExtents = vec3(1, 1, 1);
    entity->AddComponent(volume);
    return entity;
  }
};

// Runs a twin spring beside the tracker to check the sub-stepping, then checks that the target
// point is the sum of three separate parts: spring position, target offset and blended framing
// offset.
TEST_F(CameraTargetTest, TheTargetPointAddsBothOffsetsToTheSmoothedPosition) {
  CameraTarget target;
  target.springEnabled = true;
  target.spring.stiffness = 40.0f;
  target.SetPosition(vec3(0, 0, 0), true);
  target.targetOffset = vec3(0, 1.5f, 0);
  target.StartFramingBlend(vec3(2, 0, 0), 1.0f);

  // The copy is taken before Update so that both springs start from the same state. It then gets
  // the new target by hand and takes eight steps of 0.0125 s, which make up the 0.1 s passed to
  // Update.
  Spring3 expected = target.spring;
  expected.target = vec3(4, 2, 0);
  for (int i = 0; i < 8; ++i) Spring3::Step(expected, 0.1f / 8.0f);

  target.position = vec3(4, 2, 0);  // a fixed point moved by hand: Update keeps it
  target.Update(0.1f, true, false);
  ExpectNear(target.spring.position, expected.position, 1e-6f, "eight sub-steps of the spring");
  EXPECT_LT(target.spring.position.x, 4.0f);
  // The blend's current value is read back instead of computed, so the test does not depend on the
  // shape of the easing curve. In the sum, the target offset adds 1.5 to y and the framing offset
  // adds 2 * e to x.
  const f32 e = target.framingBlend.value;
  EXPECT_GT(e, 0.0f);
  ExpectNear(target.GetTargetPoint(), expected.position + vec3(0, 1.5f, 0) + vec3(2, 0, 0) * e, 1e-5f,
             "spring value + target offset + framing offset");

  // With the 0.1 s already spent this comes to 1.1 s, one step past the blend's duration of 1 s,
  // so rounding in the summed time cannot leave the blend unfinished.
  for (int i = 0; i < 10; ++i) target.Update(0.1f, true, false);
  EXPECT_FALSE(target.framingBlendActive) << "the blend ends after its duration";
  ExpectNear(target.framingOffset, vec3(2, 0, 0), 1e-6f, "the blend's end");
}

TEST_F(CameraTargetTest, VerticalOnlyFollowsSidewaysExactlyAndSmoothsAJump) {
  Entity* runner = NewThing(vec3(0, 0, 0));
  CameraTarget target;
  target.springEnabled = true;
  target.verticalOnly = true;
  target.spring.stiffness = 1000.0f;
  target.SetTargetEntity(runner, true);

  MoveTo(runner, vec3(3, 2, -1));
  target.Update(1.0f / 30.0f, true, false);
  // Exact comparison is intended: with verticalOnly the sideways axes are copied from the entity
  // and not integrated, so they show no lag and build up no velocity.
  EXPECT_EQ(target.spring.position.x, 3.0f);
  EXPECT_EQ(target.spring.position.z, -1.0f);
  EXPECT_GT(target.spring.position.y, 0.0f);
  EXPECT_LT(target.spring.position.y, 2.0f) << "the jump is smoothed";
  EXPECT_EQ(target.spring.velocity.x, 0.0f);

  // Springs off: the point jumps and the spring rests.
  target.Update(1.0f / 30.0f, false, false);
  ExpectNear(target.spring.position, vec3(3, 2, -1), 0.0f, "no springs");
  ExpectNear(target.spring.velocity, vec3(), 0.0f, "at rest");
}

TEST_F(CameraTargetTest, AGoneTargetOrANullOneKeepsThePoint) {
  Entity* runner = NewThing(vec3(5, 0, 5));
  CameraTarget target;
  target.SetTargetEntity(runner, true);
  // Moving after the snap makes the last followed point (6, 0, 5) differ from the start (5, 0, 5),
  // so the later check can tell a kept point from one that was never updated.
  MoveTo(runner, vec3(6, 0, 5));
  target.Update(0.1f, true, false);
  runner->QueueDelete();
  // QueueDelete only queues the entity; the flush carries the deletion out, so the next Update
  // meets a target that no longer exists.
  GameWorld()->FlushDeletions();
  target.Update(0.1f, true, false);
  EXPECT_EQ(target.GetTargetEntity(), nullptr);
  ExpectNear(target.GetTargetPoint(), vec3(6, 0, 5), 0.0f, "last position");

  Entity* other = NewThing(vec3(-3, 0, 0));
  target.SetTargetEntity(other, false);
  ExpectNear(target.previousPosition, vec3(6, 0, 5), 0.0f, "the old point becomes the previous position");
  // No Update runs between the two calls, so the point (-3, 0, 0) was taken over by
  // SetTargetEntity itself, even without a snap. The null call asks for a snap and must still
  // leave that point alone.
  target.SetTargetEntity(nullptr, true);
  EXPECT_EQ(target.GetTargetEntity(), nullptr);
  ExpectNear(target.GetTargetPoint(), vec3(-3, 0, 0), 0.0f, "null keeps the current point");
}

TEST_F(CameraTargetTest, ASnapLeavesTheSpringAtRestOnTheNewPoint) {
  CameraTarget target;
  target.springEnabled = true;
  target.spring.stiffness = 10.0f;
  target.SetPosition(vec3(0, 0, 0), true);
  target.position = vec3(0, 5, 0);
  target.Update(0.1f, true, false);
  // Fatal on purpose: if the spring were not moving here, the zero velocity expected after the
  // snap would prove nothing.
  ASSERT_NE(target.spring.velocity.y, 0.0f);
  target.SetPosition(vec3(1, 2, 3), true);
  ExpectNear(target.spring.position, vec3(1, 2, 3), 0.0f, "value");
  // The spring's target has to move along with its position; one left at (0, 5, 0) would pull the
  // spring away again on the next step.
  ExpectNear(target.spring.target, vec3(1, 2, 3), 0.0f, "target");
  ExpectNear(target.spring.velocity, vec3(), 0.0f, "velocity");
}

TEST(CameraTargetBarrier, ATargetFromTheSideStopsOutsideTheFaceItReached) {
  OrientedBox3 box;
  box.transform = mat4::Identity();
  box.transform.m[3][0] = 10.0f;  // centred on (10, 0, 0)
  box.halfExtents = vec3(1, 1, 1);
  struct Case {
    const char* what;
    vec3 from, to, expected;
  };
  // The box covers x from 9 to 11 and z from -1 to 1. A stopped point ends 0.01 outside the face
  // it came through, such as 9 - 0.01 = 8.99, and keeps its other coordinates. Starting inside, or
  // entering from above, leaves the destination unchanged.
  const Case cases[] = {
      {"walks in from -x", vec3(7, 0, 0.5f), vec3(10, 0, 0.5f), vec3(8.99f, 0, 0.5f)},
      {"walks in from +x", vec3(13, 0.5f, 0), vec3(10, 0.5f, 0), vec3(11.01f, 0.5f, 0)},
      {"walks in from -z", vec3(10, 0, -3), vec3(10, 0, 0), vec3(10, 0, -1.01f)},
      {"walks in from +z", vec3(10.5f, 0, 4), vec3(10.5f, 0, 0), vec3(10.5f, 0, 1.01f)},
      {"already inside", vec3(10, 0, 0), vec3(10.5f, 0.2f, 0.5f), vec3(10.5f, 0.2f, 0.5f)},
      {"drops in from above", vec3(10, 5, 0), vec3(10, 0, 0), vec3(10, 0, 0)},
      {"passes beside", vec3(7, 0, 3), vec3(13, 0, 3), vec3(13, 0, 3)},
      {"stops short", vec3(7, 0, 0), vec3(8.5f, 0, 0), vec3(8.5f, 0, 0)},
  };
  for (const Case& c : cases) ExpectNear(CameraTarget::ConfineToBarrier(c.from, c.to, box), c.expected, 1e-5f, c.what);

  // A turned box confines in its own frame: a quarter turn about y maps
  // its local -x face onto world +z.
  OrientedBox3 turned = box;
  turned.transform.m[0][0] = 0;
  turned.transform.m[0][2] = -1;
  turned.transform.m[2][0] = 1;
  turned.transform.m[2][2] = 0;
  // Local x now points along world -z, so the start lies at local x = -3 and the destination at 0.
  // The point stops at local x = -1.01, which is world z = 1.01.
  ExpectNear(CameraTarget::ConfineToBarrier(vec3(10, 0, 3), vec3(10, 0, 0), turned), vec3(10, 0, 1.01f), 1e-5f,
             "turned box");
}

TEST_F(CameraTargetTest, BarriersOfTheGameWorldStopAFollowedTarget) {
  NewBarrier(vec3(10, 0, 0));
  Entity* runner = NewThing(vec3(6, 0, 0));
  CameraTarget target;
  // The snap puts the starting point outside the box. A target that starts inside would be left
  // free to move, as the "already inside" case above shows.
  target.SetTargetEntity(runner, true);
  MoveTo(runner, vec3(10, 0, 0));
  // The barrier is never handed to the target, so Update has to find it in the game world. The
  // runner is put at the centre, x = 10, while the tracked point is held at 8.99.
  target.Update(0.1f, true, false);
  ExpectNear(target.GetTargetPoint(), vec3(8.99f, 0, 0), 1e-5f, "stopped at the face");
}

}  // namespace
