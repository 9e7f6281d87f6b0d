/*
 * Tests time-stepped motion helpers and two geometric ones: Spring and Spring3, the EaseRamp
 * progress ramp, angle clamping to an arc, and perpendicular unit vectors. The spring is checked
 * against ReferenceSpringStep, a separate copy of the integration, bit for bit in the scalar case
 * and within a tolerance for Spring3. Spring and ramp state lives in plain structs that the static
 * Step and Advance functions update in place, so repeated calls continue from the last result.
 */
#include "core/math/spring.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The step exactly as the integration is specified, for bit comparisons.
void ReferenceSpringStep(f32& x, f32 target, f32& v, f32 k, f32 zeta, f32 dt) {
  // Damping coefficient for unit mass, critical at zeta = 1: k = 100 gives c = 20.
  const f32 c = 2.0f * zeta * std::sqrt(k);
  const f32 d = x - target;
  auto acc = [&](f32 p, f32 w) { return -k * p - c * w; };
  // The four values are velocity changes over the whole step: k1 from the start, k2 and k3 from
  // the midpoint, k4 from the end. Each uses the one before it.
  const f32 k1 = acc(d, v) * dt;
  const f32 k2 = acc(d + (v + k1 / 2) * dt / 2, v + k1 / 2) * dt;
  const f32 k3 = acc(d + (v + k2 / 2) * dt / 2, v + k2 / 2) * dt;
  const f32 k4 = acc(d + (v + k3) * dt, v + k3) * dt;
  // The weights 1/6 and 1/3 and the grouping of the sums must stay as they are, since another
  // order could change the last bit. The velocity comes first because the position then moves with
  // the new one.
  v = v + (k1 + k4) * 0.16666667f + (k2 + k3) * 0.33333334f;
  x = x + v * dt;
}

TEST(Spring, StepIsTheFourthOrderFormulaWithTheNewVelocity) {
  struct Case {
    f32 value, target, velocity, k, zeta, dt;
  } cases[] = {{1, 0, 0, 100, 1, 1.0f / 30}, {-3, 2, 5, 40, 0.3f, 0.02f}, {0.5f, 0.5f, 0, 10, 2, 0.1f}};
  for (const Case& c : cases) {
    Spring s{c.value, c.target, c.velocity, c.k, c.zeta};
    f32 x = c.value, v = c.velocity;
    // Five steps feed results back in, so a difference in one step carries into the next.
    for (int i = 0; i < 5; ++i) {
      Spring::Step(s, c.dt);
      ReferenceSpringStep(x, c.target, v, c.k, c.zeta, c.dt);
      EXPECT_EQ(s.velocity, v);
      EXPECT_EQ(s.value, x);
    }
    EXPECT_EQ(s.target, c.target);
    EXPECT_EQ(s.stiffness, c.k);
  }
}

TEST(Spring, RestStaysAndZeroStiffnessKeepsTheVelocity) {
  Spring resting{2, 2, 0, 50, 1};
  Spring::Step(resting, 0.1f);
  EXPECT_EQ(resting.value, 2.0f);
  EXPECT_EQ(resting.velocity, 0.0f);

  // Zero stiffness also removes the damping, as c = 2·zeta·sqrt(k) = 0. The velocity stays 3 and
  // the value moves 3 · 0.5 = 1.5.
  Spring drifting{0, 10, 3, 0, 1};
  Spring::Step(drifting, 0.5f);
  EXPECT_EQ(drifting.velocity, 3.0f);
  EXPECT_EQ(drifting.value, 1.5f);
}

TEST(Spring, CriticalDampingApproachesWithoutCrossing) {
  Spring s{1, 0, 0, 100, 1};
  f32 previous = s.value;
  for (int i = 0; i < 300; ++i) {
    Spring::Step(s, 1.0f / 30);
    EXPECT_GE(s.value, 0.0f) << i;
    EXPECT_LE(s.value, previous) << i;
    previous = s.value;
  }
  EXPECT_LT(s.value, 1e-6f);
}

TEST(Spring, Spring3StepsEachComponentWithSharedConstants) {
  Spring3 s3;
  s3.position = {1, -2, 0.5f};
  s3.target = {0, 1, 0.5f};
  s3.velocity = {0.5f, 0, -1};
  s3.stiffness = 30;
  s3.damping = 0.7f;
  const f32 dt = 1.0f / 60;
  Spring3::Step(s3, dt);
  // Step has overwritten s3, so the starting values are repeated here for the reference.
  const f32 px[3] = {1, -2, 0.5f}, tx[3] = {0, 1, 0.5f}, vx[3] = {0.5f, 0, -1};
  const f32 got[3] = {s3.position.x, s3.position.y, s3.position.z};
  for (int i = 0; i < 3; ++i) {
    f32 x = px[i], v = vx[i];
    ReferenceSpringStep(x, tx[i], v, 30, 0.7f, dt);
    EXPECT_NEAR(got[i], x, 1e-6f) << i;  // the velocity change is added as one sum
  }
}

TEST(EaseRamp, ModesShapeTheProgress) {
  struct Case {
    s32 mode;
    f32 atHalf;
  } cases[] = {{0, 0.5f}, {1, 0.5f}, {2, 0.6875f}};
  for (const Case& c : cases) {
    // One step of 1 in a duration of 2 is a progress of 0.5, which mode 2 shapes to 0.6875.
    EaseRamp r{c.mode, 2, 0, 0};
    EaseRamp::Advance(r, 1);
    EXPECT_EQ(r.value, c.atHalf) << c.mode;
    EaseRamp::Advance(r, 5);  // clamped at the end
    EXPECT_EQ(r.value, 1.0f) << c.mode;
  }
  // An unknown mode still advances elapsed but leaves value alone.
  EaseRamp other{7, 2, 0, 0.25f};
  EaseRamp::Advance(other, 1);
  EXPECT_EQ(other.value, 0.25f);
  EXPECT_EQ(other.elapsed, 1.0f);
  EaseRamp backwards{0, 2, 0, 0.5f};
  EaseRamp::Advance(backwards, -1);
  EXPECT_EQ(backwards.value, 0.0f);
}

TEST(EaseRamp, ZeroDurationJumpsOnTheFirstNonNegativeStep) {
  // 0/0 is not a number, yet the result must be 1, so a zero duration cannot fall under the rule
  // for such ratios tested below.
  EaseRamp r{1, 0, 0, 0};
  EaseRamp::Advance(r, 0);
  EXPECT_EQ(r.value, 1.0f);
  EaseRamp negative{0, 0, 0, 0.5f};
  EaseRamp::Advance(negative, -0.1f);
  EXPECT_EQ(negative.value, 0.0f);
  // A ratio that is not a number counts as 0.
  EaseRamp nan{0, 2, 0, 0.5f};
  EaseRamp::Advance(nan, std::nanf(""));
  EXPECT_EQ(nan.value, 0.0f);
}

TEST(ClampAngleDegrees, KeepsTheArcAndPicksTheNearerBound) {
  // The arc from 350 to 10 passes through 0. 20 lies 10° from its end and 30° from its start, so
  // it becomes 10. 370 is inside -90..90 on the circle and comes back unwrapped; 180 is equally
  // far from both bounds and takes hi.
  struct Case {
    f32 angle, lo, hi, out;
  } cases[] = {
      {170, -90, 90, 90},  {-170, -90, 90, -90}, {0, 350, 10, 0},   {180, -90, 90, 90},
      {45, -90, 90, 45},   {20, 350, 10, 10},    {340, 350, 10, 350}, {370, -90, 90, 370},
  };
  for (const Case& c : cases) EXPECT_EQ(ClampAngleDegrees(c.angle, c.lo, c.hi), c.out) << c.angle;
}

TEST(PerpendicularUnit, FallsBackToAnAuxiliaryAxisWhenParallel) {
  // In the last row the part of b perpendicular to a is b - 0.8·a = (0, 0.6, 0), which normalises
  // to +Y.
  struct Case {
    vec3 a, b;
    vec4 out;
  } cases[] = {
      {{0, 1, 0}, {0, 1, 0}, {1, 0, 0, 0}},
      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0, 0}},
      {{0, 0, 1}, {0, 0.6f, 0.8f}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const vec4 p = PerpendicularUnit(c.a, c.b);
    EXPECT_NEAR(p.x, c.out.x, 1e-6f);
    EXPECT_NEAR(p.y, c.out.y, 1e-6f);
    EXPECT_NEAR(p.z, c.out.z, 1e-6f);
  }
  EXPECT_EQ(UpPerpendicularTo({0, 0, -1}), vec4(0, 1, 0, 0));
  const vec4 slanted = UpPerpendicularTo(vec3(0, 0.6f, -0.8f));
  EXPECT_NEAR(vec3::Dot(slanted.Xyz(), {0, 0.6f, -0.8f}), 0, 1e-6f);
  EXPECT_NEAR(slanted.Xyz().Length(), 1, 1e-6f);
  EXPECT_EQ(slanted.w, 0.0f);
}

}  // namespace
