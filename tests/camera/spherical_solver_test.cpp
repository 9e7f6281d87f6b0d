// The spherical camera solver: conversions, axis springs, ideals, the
// stick, chase, the collision ideal and the ground-slope pitch.
#include "camera/spherical_solver.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/camera_target.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "physics/physics_world.h"
#include "tests/camera/camera_test_support.h"

namespace {

constexpr f32 kStep = 0.1f;

// A solver with a default profile and one tracker that is both the followed and the primary
// target. The context points at the members of this same object, so a copy would still point into
// the original. Tests build a fresh one where state left by an earlier case would disturb the
// result.
struct SolverSetup {
  SolverSetup() {
    context.profile = &profile;
    context.followed = &tracker;
    context.primary = &tracker;
  }
  CameraSettings profile;
  CameraTarget tracker;
  SphericalCameraSolver solver;
  SphericalSolverContext context;
};

TEST(SphericalOffset, AltitudeMinusTenIsAboveAndTheConversionsInvertEachOther) {
  // Spherical values are packed as (radius, azimuth, altitude), angles in degrees. Here the height
  // is 5 * sin(10°), about 0.87; 0.017453292 converts degrees to radians.
  const vec3 above = SphericalCameraSolver::PlainOffset(vec3(5, 0, -10));
  EXPECT_GT(above.y, 0.0f) << "a negative altitude is above the target";
  EXPECT_NEAR(above.y, 5 * std::sin(10 * 0.017453292f), 1e-5f);
  EXPECT_NEAR(above.x, 0.0f, 1e-6f);
  EXPECT_GT(above.z, 0.0f) << "azimuth 0 lies along +Z";
  const vec3 east = SphericalCameraSolver::PlainOffset(vec3(2, 90, 0));
  EXPECT_NEAR(east.x, 2.0f, 1e-5f) << "azimuth grows towards +X";
  EXPECT_NEAR(east.z, 0.0f, 1e-5f);

  // The angles come close to the ±180 seam and to the poles but stay off altitude ±90, where every
  // azimuth gives the same point and could not be recovered.
  const vec3 cases[] = {vec3(5, 0, -10),  vec3(3, 45, 20),   vec3(7.5f, -120, -45), vec3(1, 179, 60),
                        vec3(12, -179.5f, -80), vec3(0.5f, 90, 0), vec3(4, -30, 75)};
  for (const vec3& s : cases) {
    const vec3 back = SphericalCameraSolver::PlainSpherical(SphericalCameraSolver::PlainOffset(s));
    // The radius tolerance grows with the radius, as float rounding does; the angles use a fixed
    // one.
    EXPECT_NEAR(back.x, s.x, 1e-5f * s.x) << s.y << " " << s.z;
    EXPECT_NEAR(back.y, s.y, 1e-3f) << s.y << " " << s.z;
    EXPECT_NEAR(back.z, s.z, 1e-3f) << s.y << " " << s.z;
  }
  // The HMD pitch shifts the altitude one way and back the other.
  SolverSetup setup;
  // A pitch of 5 turns altitude -10 into -15 on the way to an offset, and the way back adds the 5
  // again. Both directions have to use the same pitch, or the altitude would drift with each round
  // trip.
  setup.solver.hmdPitch.value = 5.0f;
  const vec3 offset = setup.solver.SphericalToOffset(setup.context, vec3(5, 30, -10));
  const vec3 plain = SphericalCameraSolver::PlainOffset(vec3(5, 30, -15));
  EXPECT_NEAR(offset.y, plain.y, 1e-5f);
  const vec3 back = setup.solver.OffsetToSpherical(setup.context, offset);
  EXPECT_NEAR(back.z, -10.0f, 1e-3f);
}

// With the spring off, a step covers speed times multiplier of the remaining distance, capped at
// 1, and the step time does not scale it. From 20 to -10 is 30 degrees: a quarter is 7.5, which
// leaves 12.5. Speed 3 lands on -10 and does not overshoot.
TEST(SphericalSprings, ADisabledSpringCoversTheFractionItsSpeedGives) {
  struct Case {
    f32 speed, multiplier, expected;
  };
  // From altitude 20 towards the natural ideal -10.
  const Case cases[] = {{1.0f, 1.0f, -10.0f}, {3.0f, 1.0f, -10.0f}, {0.25f, 1.0f, 12.5f}, {0.5f, 0.5f, 12.5f}};
  for (const Case& c : cases) {
    SolverSetup setup;
    setup.profile.SphericalSprings[kCAMAXIS_Altitude].Enabled = false;
    setup.profile.NaturalIdealSettings[kCAMAXIS_Altitude].Speed = c.speed;
    setup.solver.multipliers.z = c.multiplier;
    setup.solver.altitude = 20.0f;
    setup.solver.SolveAltitude(setup.context, kStep);
    EXPECT_NEAR(setup.solver.altitude, c.expected, 1e-4f) << c.speed << " x " << c.multiplier;
  }
  // A small fraction covers the same fraction of what is left each step.
  SolverSetup setup;
  setup.profile.SphericalSprings[kCAMAXIS_Altitude].Enabled = false;
  setup.profile.NaturalIdealSettings[kCAMAXIS_Altitude].Speed = 0.5f;
  // The distance to -10 is 40, so the altitude goes from 30 to 10 and then to 0.
  setup.solver.altitude = 30.0f;
  setup.solver.SolveAltitude(setup.context, kStep);
  setup.solver.SolveAltitude(setup.context, kStep);
  EXPECT_NEAR(setup.solver.altitude, 0.0f, 1e-4f) << "40 -> 20 left -> 10 left";
}

TEST(SphericalSprings, TheVelocityChangeIsClampedToTheAxisAcceleration) {
  SolverSetup setup;
  // Starting at rest, the pull from 90 to 0 is far above the limit, so the returned velocity is
  // the limit itself, 8.5, negative because the angle has to fall.
  const f32 v = setup.solver.SpringStep(kCAMAXIS_Azimuth, 90.0f, 0.0f, 100.0f, 8.5f, kStep);
  EXPECT_EQ(v, -8.5f);
  // The clamped change is kept per axis: x for the radius, y for the azimuth and z for the
  // altitude.
  EXPECT_EQ(setup.solver.acceleration.y, -8.5f);
  const f32 small = setup.solver.SpringStep(kCAMAXIS_Radius, 0.01f, 0.0f, 100.0f, 8.5f, kStep);
  EXPECT_LT(small, 0.0f);
  EXPECT_GT(small, -8.5f) << "a small pull stays below the limit";
  EXPECT_EQ(setup.solver.acceleration.x, small);

  // The radius spring: towards its ideal, never faster than its limit.
  setup.solver.radius = 9.0f;
  setup.solver.altitude = -10.0f;
  setup.solver.SolveRadius(setup.context, kStep);
  EXPECT_LT(setup.solver.radius, 9.0f);
  // Negative velocity shrinks the radius, so the lower bound is the one that matters when it moves
  // in from 9.
  EXPECT_GE(setup.solver.velocity.x, -setup.profile.MaxSphericalVelocity.x);
}

TEST(SphericalRadius, HighAltitudePullsTheRadiusTowardsTwo) {
  SolverSetup setup;
  setup.profile.SphericalSprings[kCAMAXIS_Radius].Enabled = false;
  setup.solver.altitude = 30.0f;
  setup.solver.radius = 5.0f;
  // 2.75 is three quarters of the way from 5 to 2. The radius spring is off, so the result comes
  // in one step without any velocity.
  setup.solver.SolveRadius(setup.context, kStep);
  EXPECT_NEAR(setup.solver.radius, 2.75f, 1e-5f);

  setup.profile.EnableAltitudeRadiusAdjustment = false;
  // This solve starts from the 2.75 left above, so reaching 5 shows the radius recovering and not
  // merely staying put.
  setup.solver.SolveRadius(setup.context, kStep);
  EXPECT_NEAR(setup.solver.radius, 5.0f, 1e-5f) << "without the adjustment the natural ideal pulls";
}

TEST(SphericalAzimuth, NearOppositeAnglesBlendTheShortWay) {
  SolverSetup setup;
  setup.solver.azimuth = 170.0f;
  // The previous eye lies at azimuth -170 around the target.
  const vec3 target(0, 0, 0);
  // The chase angle is worked out from the eye and target passed in, not from the stored azimuth.
  // Here they are 170 and -170, just 20 degrees apart across the seam, so -170 has to be taken as
  // 190 before the two are weighted.
  const vec3 eye = target + SphericalCameraSolver::PlainOffset(vec3(5, -170, 0));
  setup.solver.SolveAzimuth(setup.context, kStep, eye, target);
  // 0.6 of 190 and 0.4 of 170 is 182: -178, not the long way round to 2.
  EXPECT_NEAR(setup.solver.azimuth, -178.0f, 1e-3f);
}

TEST(SphericalAzimuth, YawClampKeepsTheAzimuthNearZero) {
  SolverSetup setup;
  setup.profile.YawClamp = 30.0f;
  setup.profile.EnableTargetChase = false;
  setup.profile.SphericalSprings[kCAMAXIS_Azimuth].Enabled = false;
  setup.solver.azimuth = 0.0f;
  // A negative rate raises the azimuth, and this one is large enough to pass 30, so the result
  // sits exactly on the clamp. Chase is off, so the equal eye and target below, which give no
  // direction, do not matter.
  setup.solver.azimuthRate = -100.0f;
  setup.solver.SolveAzimuth(setup.context, kStep, vec3(), vec3());
  EXPECT_EQ(setup.solver.azimuth, 30.0f);
}

// Uses the world fixture because the tracker has to follow a real entity with a transform, which
// the plain tests above do without.
class SphericalStickTest : public cameratest::CameraWorldTest {};

TEST_F(SphericalStickTest, TheStickTurnsAndTheNaturalIdealResumesOnlyAfterTheHoldWhileTheTargetMoves) {
  Entity* runner = Entity::Create(Name::Intern("Runner"), GameWorld(), GetKnownDomain(kKD_Player));
  auto* transform = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  runner->AddComponent(transform);
  SolverSetup setup;
  setup.tracker.SetTargetEntity(runner, true);
  // Ideal 0 at speed 1 with the spring off: once the natural ideal acts, a single step reaches 0,
  // so the cases below are either untouched at 39 or fully at 0.
  setup.profile.NaturalIdealSettings[kCAMAXIS_Azimuth] = {true, 0.0f, 1.0f};
  setup.profile.SphericalSprings[kCAMAXIS_Azimuth].Enabled = false;
  setup.profile.EnableTargetChase = false;
  setup.solver.azimuth = 40.0f;

  // Stick input turns the camera although the natural ideal is on.
  setup.context.worldTime = 10.0;
  setup.solver.azimuthRate = 2.0f;
  setup.solver.lastInputTime = 10.0;
  setup.solver.SolveAzimuth(setup.context, kStep, vec3(), vec3());
  EXPECT_NEAR(setup.solver.azimuth, 39.0f, 1e-5f);
  // The rate is cleared but lastInputTime stays at 10, so from here on the hold time alone keeps
  // the natural ideal back.
  setup.solver.azimuthRate = 0.0f;

  struct Case {
    const char* what;
    f64 time;
    bool moves;
    f32 expected;
  };
  // The last input was at 10, so 11.5 is 1.5 s later and still within the hold, while 12.5 is 2.5
  // s later and past it. The rows share one solver and must run in this order: the first two have
  // to leave 39 for the last to pull to 0.
  const Case cases[] = {
      {"within the hold, moving", 11.5, true, 39.0f},
      {"after the hold, standing", 12.5, false, 39.0f},
      {"after the hold, moving", 12.5, true, 0.0f},
  };
  f32 x = 0.0f;
  for (const Case& c : cases) {
    if (c.moves) x += 1.0f;
    transform->SetWorldPosition(vec3(x, 0, 0));
    // The tracker has to see the new position before the solver runs, since it is the tracker's
    // movement that tells a moving target from a standing one.
    setup.tracker.Update(kStep, false, false);
    setup.context.worldTime = c.time;
    setup.solver.SolveAzimuth(setup.context, kStep, vec3(), vec3());
    EXPECT_NEAR(setup.solver.azimuth, c.expected, 1e-5f) << c.what;
  }
}

TEST(SphericalCollisionIdeal, APushedInCameraTipsDownTowardsMinusSixty) {
  struct Case {
    f32 radius;
    bool on;
    f32 ideal;
  };
  // The ideal switches on somewhere between radius 4 and 2.5 and is held at -60 from radius 1
  // inwards. The 0 in the rows that are off is a filler and is not compared.
  const Case cases[] = {{5.0f, false, 0.0f}, {4.0f, false, 0.0f}, {2.5f, true, -47.5f}, {1.0f, true, -60.0f},
                        {0.5f, true, -60.0f}};
  for (const Case& c : cases) {
    SolverSetup setup;
    setup.profile.UseAltitudeObstacleAvoidance = true;
    setup.solver.radius = c.radius;
    setup.solver.UpdateCollisionIdeal(setup.context);
    const IdealSpherical& ideal = setup.solver.collisionIdeals[kCAMAXIS_Altitude];
    EXPECT_EQ(ideal.Enabled, c.on) << c.radius;
    if (c.on) {
      EXPECT_NEAR(ideal.Ideal, c.ideal, 1e-4f) << c.radius;
    }
  }
  SolverSetup stick;
  stick.profile.UseAltitudeObstacleAvoidance = true;
  // Radius 2 lies between the rows 2.5 and 1 that switch the ideal on, so it is the manual flag
  // that keeps it off here.
  stick.solver.radius = 2.0f;
  stick.solver.altitudeManual = true;
  stick.solver.UpdateCollisionIdeal(stick.context);
  EXPECT_FALSE(stick.solver.collisionIdeals[kCAMAXIS_Altitude].Enabled) << "not while the stick holds the altitude";
}

// The slope is the rise per unit along x and z, -n.x / n.y and -n.z / n.y: (0.6, 0.8, 0) gives
// -0.75. A normal leaning towards +x means ground that falls that way, hence the sign. A vertical
// face would divide by zero and is held to 2 either way; a zero normal counts as flat.
TEST(GroundSlope, ANormalGivesBoundedSlopes) {
  struct Case {
    vec3 normal;
    f32 x, z;
  };
  const Case cases[] = {
      {vec3(0, 1, 0), 0, 0},      {vec3(1, 0, 0), -2, 0},          {vec3(0, 0, -1), 0, 2},
      {vec3(0.6f, 0.8f, 0), -0.75f, 0}, {vec3(0, 0.8f, 0.6f), 0, -0.75f}, {vec3(0, 0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    const vec2 s = SphericalCameraSolver::SlopeOfNormal(c.normal);
    EXPECT_NEAR(s.x, c.x, 1e-6f) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
    EXPECT_NEAR(s.y, c.z, 1e-6f) << c.normal.x << " " << c.normal.y << " " << c.normal.z;
  }
}

// A static ground box turned about z so that its top rises towards +x.
class GroundSlopeTest : public ::testing::Test {
protected:
  void SetUp() override {
    physics.GetDynamicsWorld()->setGravity(btVector3(0, 0, 0));
    btTransform place(btQuaternion(btVector3(0, 0, 1), kTilt), btVector3(0, 0, 0));
    // The centre is moved 10, the half height, down along the box's own tilted axis. Moving it
    // straight down instead would shift the top face off the origin, and the heights the tests
    // compute with tan(kTilt) would be wrong.
    place.setOrigin(place.getBasis() * btVector3(0, -10, 0));  // top face through the origin
    // Zero mass makes the body static in Bullet. There is no motion state, so the transform is set
    // on the body itself before it joins the world.
    body = std::make_unique<btRigidBody>(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &shape));
    body->setWorldTransform(place);
    physics.GetDynamicsWorld()->addRigidBody(body.get(), CollisionWordGroupHalf(kLAYER_Fixed),
                                             CollisionWordMaskHalf(kLAYER_Fixed));
  }
  // Taken out while it still exists; otherwise the world would keep a pointer to a body that is
  // destroyed before it.
  void TearDown() override { physics.RemoveRigidBody(body.get()); }

  static constexpr f32 kTilt = 0.2f;  // radians
  // The order of the members matters: they are destroyed in reverse, so the body goes before the
  // shape it uses, and the world goes last.
  PhysicsWorld physics{vec3(-500, -500, -500), vec3(500, 500, 500), 0};
  btBoxShape shape{btVector3(200, 10, 200)};
  std::unique_ptr<btRigidBody> body;
};

TEST_F(GroundSlopeTest, CellsAreCachedAndFarGroundCountsForNothing) {
  SphericalCameraSolver solver;
  // A point on the tilted surface: 10 m along x the ground has risen 10 * tan(0.2), about 2.03.
  const vec3 at(10, std::tan(kTilt) * 10, 0);
  const vec2 slope = solver.GroundSlope(&physics, at);
  EXPECT_GT(slope.x, 0.0f) << "rising towards +x";
  EXPECT_LT(slope.x, std::tan(kTilt)) << "divided by at least 12";
  EXPECT_NEAR(slope.y, 0.0f, 1e-5f);
  const u32 cold = solver.GetGroundQueryCount();
  EXPECT_GT(cold, 0u);
  // 121 is a grid of 11 by 11 cells around the point. Eleven is less than the 16 slots per axis,
  // so no two cells of one grid fall on the same slot.
  EXPECT_LE(cold, 121u);

  // Cell (3, 0) of the point keyed by its coordinates modulo 16.
  EXPECT_EQ(solver.slopeCache[16 * 3 + 0].cellX, 3);
  EXPECT_EQ(solver.slopeCache[16 * 3 + 0].cellZ, 0);
  // The cache holds the ground's own slope; the weakening seen in the result above is applied when
  // the cells are summed up.
  EXPECT_NEAR(solver.slopeCache[16 * 3 + 0].slopeX, std::tan(kTilt), 1e-4f);

  const vec2 again = solver.GroundSlope(&physics, at);
  EXPECT_EQ(solver.GetGroundQueryCount(), cold) << "a warm cache asks nothing";
  EXPECT_EQ(again.x, slope.x);

  solver.GroundSlope(&physics, at + vec3(3, 0, 0));
  EXPECT_GT(solver.GetGroundQueryCount(), cold);
  EXPECT_LE(solver.GetGroundQueryCount(), cold + 11) << "one new column of cells";

  // A new solver starts with an empty cache, so the result cannot come from cells the first one
  // has already filled.
  SphericalCameraSolver high;
  const vec2 far = high.GroundSlope(&physics, at + vec3(0, 30, 0));
  EXPECT_EQ(far.x, 0.0f) << "every hit 12 m or more below";
  EXPECT_EQ(far.y, 0.0f);

  SphericalCameraSolver west;
  west.GroundSlope(&physics, vec3(-10, 0, -4));
  // Cell -3 goes to 13 and cell -1 to 15. The plain % operator would give negative remainders in
  // C++ and an index outside the table.
  EXPECT_EQ(west.slopeCache[16 * 13 + 15].cellX, -3) << "negative cells wrap to non-negative slots";
  EXPECT_EQ(west.slopeCache[16 * 13 + 15].cellZ, -1);

  SphericalCameraSolver none;
  EXPECT_EQ(none.GroundSlope(nullptr, at).x, 0.0f) << "no world, no ground";
}

TEST_F(GroundSlopeTest, ThePitchFollowsTheSlopeWithItsScalesAndRange) {
  const vec3 at(10, std::tan(kTilt) * 10, 0);
  // A separate solver supplies the slope for the expected values, so the solvers under test start
  // with empty caches.
  SphericalCameraSolver probe;
  const vec2 s = probe.GroundSlope(&physics, at);
  struct Case {
    f32 azimuth, downhill, uphill, lo, hi;
  };
  // At azimuth 90 the eye is on the +x side and looks back down the slope, so d is positive and
  // the downhill scale applies; at -90 it looks up and the uphill scale applies. The last row
  // limits the pitch to 1 degree.
  const Case cases[] = {{90, 1, 1, -40, 40}, {90, 2, 0.5f, -40, 40}, {-90, 2, 0.5f, -40, 40}, {90, 2, 1, -40, 1}};
  for (const Case& c : cases) {
    SolverSetup setup;
    setup.context.physics = &physics;
    setup.tracker.SetPosition(at, true);
    setup.profile.DownHillHMDPitchScale = c.downhill;
    setup.profile.UpHillHMDPitchScale = c.uphill;
    setup.profile.HMDPitchRange = {c.lo, c.hi};
    setup.solver.azimuth = c.azimuth;
    const f32 az = c.azimuth * 0.017453292f;
    // The slope along the azimuth is turned into an angle in degrees and reduced to 0.66 of it.
    // Scaling comes next and the range last, so a large scale cannot carry the pitch past its
    // bounds.
    const f32 d = std::atan2(s.y * std::cos(az) + s.x * std::sin(az), 1.0f) * 57.29578f * 0.66f;
    const f32 expected = std::min(c.hi, std::max(c.lo, d > 0 ? d * c.downhill : d * c.uphill));
    // The last argument sets the pitch straight to its target, which is why a step of zero time
    // works and the velocity has to be 0 afterwards.
    setup.solver.UpdateHmdPitch(setup.context, 0.0f, true);
    EXPECT_NEAR(setup.solver.hmdPitch.value, expected, 1e-4f) << c.azimuth << " " << c.downhill << " " << c.hi;
    EXPECT_EQ(setup.solver.hmdPitch.velocity, 0.0f);
  }
  SolverSetup springy;
  springy.context.physics = &physics;
  springy.tracker.SetPosition(at, true);
  springy.solver.azimuth = 90.0f;
  // Without that argument the pitch moves by its spring, so one step of 1/30 s has to end strictly
  // between 0 and the target.
  springy.solver.UpdateHmdPitch(springy.context, 1.0f / 30.0f);
  EXPECT_EQ(springy.solver.hmdPitch.stiffness, 50.0f);
  EXPECT_GT(springy.solver.hmdPitch.value, 0.0f);
  EXPECT_LT(springy.solver.hmdPitch.value, springy.solver.hmdPitch.target) << "the spring moves towards it";
}

}  // namespace
