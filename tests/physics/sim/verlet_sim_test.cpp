/*
 * Checks the particle solver on chains small enough for the outcome to be worked out by hand. Some
 * tests run one stage alone, such as SetMotion, AnchorToPose, Integrate or Solve; others run whole
 * steps. The stages share state on the solver: SetMotion fills the velocity offset, AnchorToPose
 * the rigid displacement, and Integrate applies both to the positions. Bare isolates Solve, and
 * PosedRig supplies a joint to anchor to. Where a stick chain is to be solved or scaled, it is
 * added before the Finalize call that precedes this.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "anim/skeleton_pose.h"
#include "core/math/scalar.h"
#include "physics/sim/hair_sim.h"
#include "physics/sim/verlet_sim.h"
#include "tests/anim/anim_test_rigs.h"
#include "tests/support/log_capture.h"

namespace {

vec3 P(const VerletSim& sim, u32 i) { return sim.positions[i].Xyz(); }

// The first point doubles as the anchor position, with no rotation. An empty list takes the origin
// instead, since points[0] would not exist.
std::unique_ptr<VerletSim> Chain(std::vector<vec3> points) {
  return std::unique_ptr<VerletSim>(
      new VerletSim(points.empty() ? vec3() : points[0], quat::Identity(), u32(points.size()), points.data()));
}

// A solver whose particles stand where given, with nothing but what a test
// adds, solved by one iteration.
struct Bare {
  std::unique_ptr<VerletSim> sim;
  // Finalizes the chain with no constraints on it. Tests that add sticks, stick chains or cones
  // call Finalize again afterwards, and those that need more than one iteration raise the number
  // themselves.
  explicit Bare(std::vector<vec3> points) : sim(Chain(points)) {
    sim->iterations = 1;
    sim->Finalize();
  }
  // Changes the current position only. The previous one stays where it was, so the move also
  // counts as motion; the friction test depends on this and sets the previous position itself.
  void MoveTo(u32 i, const vec3& p) { sim->positions[i] = vec4(p, 0.0f); }
  // Runs Solve with no integration before it, so neither gravity nor inertia blurs the result.
  // Integrate normally leaves the bounds that Solve uses to cull colliders, so they have to be
  // rebuilt here from the moved particles; with old bounds a collider could be skipped. At least
  // one particle is needed, as the box starts from particle 0.
  void SolveOnce() {
    // Bounds as an integration would leave them: the particles' box.
    vec3 low = P(*sim, 0), high = low;
    for (u32 i = 0; i < sim->particleCount; ++i) {
      const vec3 p = P(*sim, i);
      low = vec3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
      high = vec3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    // The fourth lanes get the same huge values that Integrate leaves there, which the integration
    // test checks.
    sim->boundsMin = vec4(low, -1e7f);
    sim->boundsMax = vec4(high, 1e7f);
    sim->Solve();
  }
};

// The tolerance applies to each component, not to the distance between the points.
void ExpectNear(const vec3& got, const vec3& want, f32 tolerance = 2e-5f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(VerletSim, ParticleArraysArePaddedToGroupsOfFourPlusFourAndZeroed) {
  struct Case {
    u32 count;
    // The count is rounded up to a multiple of four and four more are added: 5 becomes 8 + 4 = 12,
    // 8 also gives 12, and 9 gives 12 + 4 = 16.
    u32 length;
  } cases[] = {{1, 8}, {4, 8}, {5, 12}, {8, 12}, {9, 16}};
  for (const Case& c : cases) {
    std::vector<vec3> points;
    for (u32 i = 0; i < c.count; ++i) points.push_back(vec3(0, -0.1f * f32(i), 0));
    auto sim = Chain(points);
    EXPECT_EQ(sim->GetArrayLength(), c.length) << c.count;
    // The arrays lie one after another in a single block, each of the padded length, so an offset
    // from positions must use GetArrayLength and not the particle count.
    EXPECT_EQ(sim->previousPositions, sim->positions + c.length);
    EXPECT_EQ(sim->restDirections, sim->positions + 4 * c.length);
    for (u32 i = c.count; i < c.length; ++i) EXPECT_EQ(sim->positions[i], vec4()) << c.count;
  }
}

TEST(VerletSim, ConstructionValuesOfPlainAndHairSolvers) {
  const vec3 points[3] = {vec3(0, 1, 0), vec3(0, 0.8f, 0), vec3(0, 0.6f, 0)};
  VerletSim plain(points[0], quat::Identity(), 3, points);
  // The limit is held squared: 0.0225 is 0.15 a step, and the hair's 0.0009 below is 0.03.
  EXPECT_EQ(plain.speedLimitSq, 0.0225f);
  EXPECT_EQ(plain.gravityScale, 0.25f);
  EXPECT_EQ(plain.thickness, 0.0f);
  EXPECT_EQ(plain.damping, 0.98f);
  EXPECT_EQ(plain.iterations, 5u);
  EXPECT_EQ(plain.transDamping, vec3(0.01f, 0.02f, 0.01f));
  EXPECT_EQ(plain.rootDamping, vec3(0.1f, 0.15f, 0.1f));
  EXPECT_EQ(plain.firstPosition, points[0]);

  Array<s32> sizes;
  // Strand sizes leave out the root: three points are one root and one strand of two.
  sizes.PushBack(2);
  HairSim hair(points, 3, sizes, points[0], quat::Identity());
  EXPECT_EQ(hair.speedLimitSq, 0.0009f);
  EXPECT_EQ(hair.transDamping, vec3(0.005f, 0.015f, 0.005f));
  EXPECT_EQ(hair.rotationDamping, vec3(0.005f, 0.015f, 0.005f));
  EXPECT_EQ(hair.wind[0], 0.03f);
  EXPECT_EQ(hair.wind[1], 0.025f);
  EXPECT_EQ(hair.strandCount, 1u);
  EXPECT_EQ(hair.restShrink, 0.05f);
}

TEST(VerletSim, ColliderRadiiAndPlaneOffsetsTakeTheThickness) {
  // The expected values follow three rules: a radius is value + thickness but at least 0.01, a
  // plane offset is the same sum but at least 0, and the ground gets value + 0.01 plus the
  // thickness if that is positive. In the last row 0.1 - 0.3 is negative, so the radius is 0.01,
  // the offset 0 and the ground 0.11.
  struct Case {
    f32 thickness, value, radius, offset, ground;
  } cases[] = {
      {0.0f, 0.2f, 0.2f, 0.2f, 0.2f + 0.01f},
      {0.05f, 0.2f, 0.25f, 0.25f, 0.2f + 0.06f},
      {0.0f, 0.0f, 0.01f, 0.0f, 0.01f},
      {-0.3f, 0.1f, 0.01f, 0.0f, 0.1f + 0.01f},
  };
  for (const Case& c : cases) {
    Bare bare({vec3(), vec3(0, -1, 0)});
    VerletSim& sim = *bare.sim;
    // Set before the colliders are added, because the thickness goes into their stored radii and
    // offsets at that moment; nothing is solved before the checks.
    sim.thickness = c.thickness;
    sim.AddSphereCollider(vec3(), c.value, 0);
    sim.AddCapsuleCollider(vec3(), vec3(0, 2, 0), c.value, 0);
    sim.AddPlaneCollider(vec3(0, 1, 0), c.value, 0);
    sim.SetGroundPlane(vec3(0, 1, 0), c.value);
    EXPECT_FLOAT_EQ(sim.sphereColliders[0].radius, c.radius);
    EXPECT_FLOAT_EQ(sim.capsuleColliders[0].radius, c.radius);
    EXPECT_FLOAT_EQ(sim.capsuleColliders[0].length, 2.0f);
    // 1 / 2², for the capsule's length of 2.
    EXPECT_FLOAT_EQ(sim.capsuleColliders[0].inverseLengthSq, 0.25f);
    EXPECT_FLOAT_EQ(sim.planeColliders[0].offset, c.offset);
    EXPECT_EQ(sim.planeColliders[0].friction, 0);
    EXPECT_FLOAT_EQ(sim.groundPlane.offset, c.ground);
    // The caller of AddPlaneCollider passes the friction, here 0, while SetGroundPlane takes none
    // and sets it to 1.
    EXPECT_EQ(sim.groundPlane.friction, 1);
    EXPECT_EQ(sim.groundPlaneCount, 1u);
  }
}

TEST(VerletSim, MotionIsFilteredWhileModestKeptWhenLargeAndResetWhenHuge) {
  Bare bare({vec3(), vec3(0, -1, 0)});
  VerletSim& sim = *bare.sim;
  // With a translation damping of 1 the velocity offset equals the filtered motion, which the
  // check further down uses.
  sim.transDamping = vec3(1, 1, 1);
  sim.rotationDamping = vec3(0, 0, 0);
  // Rising: the motion filter's share of the new value.
  sim.SetMotion(vec3(0.2f, 0, 0), vec3());
  // The motion counts one and a half times: 0.2 becomes 0.3, whose square of 0.09 is below 0.15,
  // so it is filtered. From a filter of 0 the result is 0.3 × 0.6 = 0.18.
  EXPECT_FLOAT_EQ(sim.filteredMotion.x, 0.3f * 0.6f);
  // Falling: 0.9 of the new value.
  sim.SetMotion(vec3(0, 0, 0), vec3());
  // The new value is 0, so only the remaining tenth of the old one is left: 0.18 × 0.1 = 0.018.
  EXPECT_FLOAT_EQ(sim.filteredMotion.x, 0.3f * 0.6f * 0.1f);
  EXPECT_FLOAT_EQ(sim.velocityOffset.x, sim.filteredMotion.x);
  // |v|² between 0.15 and 2 leaves the filter alone, the chain too.
  const vec3 kept = sim.filteredMotion;
  // Moved off its rest place so that a snap back would show: this call must leave it here, the
  // next one must return it.
  bare.MoveTo(1, vec3(0.5f, -1, 0));
  // 0.5 counts as 0.75, and 0.5625 lies between the two limits.
  sim.SetMotion(vec3(0.5f, 0, 0), vec3());
  EXPECT_EQ(sim.filteredMotion, kept);
  EXPECT_EQ(P(sim, 1), vec3(0.5f, -1, 0));
  // Above 2 the chain snaps back to its rest shape.
  sim.SetMotion(vec3(1.0f, 0, 0), vec3());
  // 1.0 counts as 1.5, and 2.25 is above 2. The filter is cleared along with the chain, so no old
  // motion pushes the restored shape.
  EXPECT_EQ(sim.filteredMotion, vec3());
  EXPECT_EQ(P(sim, 1), vec3(0, -1, 0));
}

TEST(VerletSim, IntegrationDampsFastParticlesHarderAndClearsTheVelocityOffset) {
  Bare bare({vec3(), vec3(0, -1, 0), vec3(0, -2, 0)});
  VerletSim& sim = *bare.sim;
  // Without gravity the x movement comes from the previous positions alone.
  sim.gravityScale = 0;
  sim.damping = 0.5f;
  // Particle 1 moves 0.1 a step (below 0.15), particle 2 moves 0.15
  // (the limit reached).
  sim.previousPositions[1] = vec4(-0.1f, -1, 0, 0);
  sim.previousPositions[2] = vec4(-0.15f, -2, 0, 0);
  sim.rigidDisplacement = vec4(0, 0, 1, 0);
  sim.velocityOffset = vec4(0, 0, 0, 0);
  sim.Integrate(1.0f / 30.0f);
  // Below the limit the solver's own damping applies: 0.1 × 0.5 = 0.05. Particle 2 has reached the
  // limit and keeps only a tenth of its step, 0.15 × 0.1 = 0.015.
  EXPECT_NEAR(P(sim, 1).x, 0.05f, 1e-6f);
  EXPECT_NEAR(P(sim, 2).x, 0.15f * 0.1f, 1e-6f);
  // The rigid displacement moves the current and the previous position alike, so the particle is
  // carried along without gaining speed.
  EXPECT_FLOAT_EQ(P(sim, 1).z, 1.0f);
  EXPECT_FLOAT_EQ(sim.previousPositions[1].z, 1.0f);
  EXPECT_EQ(sim.velocityOffset, vec4());
  // Unlike the velocity offset, the displacement is still there after integration.
  EXPECT_EQ(sim.rigidDisplacement, vec4(0, 0, 1, 0));
  EXPECT_FLOAT_EQ(sim.boundsMin.w, -1e7f);
  EXPECT_FLOAT_EQ(sim.boundsMax.w, 1e7f);
}

// Each projection alone, one iteration, against values worked out by hand.
TEST(VerletSim, ProjectionsMoveParticlesAsWorkedOutByHand) {
  // Each row builds the chain at rest, lets setup add one record, puts the particles at moved and
  // compares them with want after one iteration. setup is a plain function pointer, so its lambdas
  // cannot capture and keep their lengths as locals.
  struct Case {
    const char* name;
    std::vector<vec3> rest;
    std::vector<vec3> moved;
    void (*setup)(VerletSim&);
    std::vector<vec3> want;
  } cases[] = {
      {"pin of weight 0.25",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(4, -1, 0)},
       [](VerletSim& s) { s.AddPin(1, vec3(0, -1, 0), 0, 0.25f); },
       // Two passes per iteration: 4 → 3 → 2.25.
       {vec3(), vec3(2.25f, -1, 0)}},
      {"stick of stiffness 1 at twice its length",
       {vec3(), vec3(1, 0, 0)},
       {vec3(), vec3(2, 0, 0)},
       [](VerletSim& s) { s.AddStick(0, 1, 1.0f, 1.0f); },
       {vec3(0.5f, 0, 0), vec3(1.5f, 0, 0)}},
      {"stick chain with share 0.2 stretched by 1",
       {vec3(), vec3(1, 0, 0)},
       {vec3(), vec3(2, 0, 0)},
       [](VerletSim& s) {
         // The excess over the length is 2 - 1 = 1. The first particle takes the share 0.2 of it
         // and the second the other 0.8, so they end at 0.2 and 1.2, exactly one length apart.
         const f32 lower = 0.5f, length = 1.0f;
         s.AddStickChain(0, 2, &lower, &length, 90.0f, 0.2f, -1.0f, 0.0f);
       },
       {vec3(0.2f, 0, 0), vec3(1.2f, 0, 0)}},
      {"stick chain squeezed below its lower bound",
       {vec3(), vec3(1, 0, 0)},
       {vec3(), vec3(0.25f, 0, 0)},
       [](VerletSim& s) {
         // The gap of 0.25 is 0.25 short of the lower bound. The same split pushes the ends apart
         // by 0.05 and 0.2, which restores the bound of 0.5 and not the full length.
         const f32 lower = 0.5f, length = 1.0f;
         s.AddStickChain(0, 2, &lower, &length, 90.0f, 0.2f, -1.0f, 0.0f);
       },
       {vec3(-0.05f, 0, 0), vec3(0.45f, 0, 0)}},
      {"tether of radius 1 around the root",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(0, -3, 0)},
       [](VerletSim& s) { s.AddTether(vec3(0, 1, 0), 1, 1.0f, 0.0f); },
       {vec3(), vec3(0, -1, 0)}},
      {"plane constraint of stiffness 0.5",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(0, -1, 2)},
       [](VerletSim& s) { s.AddPlaneConstraint(1, vec4(0, 0, 1, -1), 0.5f); },
       {vec3(), vec3(0, -1, 1.5f)}},
      {"sphere pushes out to its radius",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(0.1f, -1, 0)},
       [](VerletSim& s) { s.AddSphereCollider(vec3(-0.2f, -1, 0), 0.5f, 0); },
       {vec3(), vec3(0.3f, -1, 0)}},
      {"capsule pushes out from its axis",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(0.1f, -1, 0)},
       [](VerletSim& s) { s.AddCapsuleCollider(vec3(0, -2, 0), vec3(0, 0.5f, 0), 0.3f, 0); },
       {vec3(), vec3(0.3f, -1, 0)}},
      {"capsule end wins over its axis",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(0.1f, -1, 0)},
       [](VerletSim& s) { s.AddCapsuleCollider(vec3(0, -3, 0), vec3(-0.1f, -1, 0), 0.4f, 0); },
       {vec3(), vec3(0.3f, -1, 0)}},
      {"plane collider lifts to its surface",
       {vec3(), vec3(0, -1, 0)},
       {vec3(), vec3(0, -1.5f, 0)},
       [](VerletSim& s) { s.AddPlaneCollider(vec3(0, 1, 0), -1.0f, 0); },
       // A negative offset is raised to 0: the plane through the origin.
       {vec3(), vec3(0, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bare bare(c.rest);
    c.setup(*bare.sim);
    // Finalize runs while the particles still stand at rest; they are moved only afterwards, so
    // the moved places do not become part of the rest shape.
    bare.sim->Finalize();
    for (u32 i = 0; i < c.moved.size(); ++i) bare.MoveTo(i, c.moved[i]);
    bare.SolveOnce();
    for (u32 i = 0; i < c.want.size(); ++i) ExpectNear(P(*bare.sim, i), c.want[i]);
  }
}

TEST(VerletSim, TheRootSkipsSphereAndCapsuleCollisionsButNotPlanes) {
  Bare bare({vec3(), vec3(0, -1, 0)});
  VerletSim& sim = *bare.sim;
  // The root lies 0.1 from the sphere's centre and from the capsule's axis, deep inside both radii
  // of 0.5, so either collider would move it if it were not exempt.
  sim.AddSphereCollider(vec3(0.1f, 0, 0), 0.5f, 0);
  sim.AddCapsuleCollider(vec3(-0.1f, -0.5f, 0), vec3(-0.1f, 0.5f, 0), 0.5f, 0);
  bare.SolveOnce();
  EXPECT_EQ(P(sim, 0), vec3());
  // Sphere and capsule stay in place; only the ground is new, so the rise of the root comes from
  // the plane.
  sim.SetGroundPlane(vec3(0, 1, 0), 0.5f);
  bare.SolveOnce();
  EXPECT_GT(P(sim, 0).y, 0.0f);
}

TEST(VerletSim, GroundFrictionKeepsATenthOfSlowMotionAndMostOfFastMotion) {
  struct Case {
    f32 slide;
    f32 keep;
  } cases[] = {{0.005f, 0.1f}, {0.1f, 1.0f - 0.2f}};
  for (const Case& c : cases) {
    Bare bare({vec3(), vec3(1, -1, 0)});
    VerletSim& sim = *bare.sim;
    // SetGroundPlane adds 0.01 at zero thickness, which puts the surface at y = -1. A negative
    // offset is kept here, whereas AddPlaneCollider raises it to 0.
    sim.SetGroundPlane(vec3(0, 1, 0), -1.01f);
    // Sinking 0.001 below the plane at y −1 while sliding along x.
    sim.previousPositions[1] = vec4(1, -1, 0, 0);
    bare.MoveTo(1, vec3(1 + c.slide, -1.001f, 0));
    bare.SolveOnce();
    // Friction acts on the slide since the previous position: 0.005 shrinks to 0.0005, while 0.1
    // loses a fifth and leaves 0.08.
    EXPECT_NEAR(P(sim, 1).x, 1 + c.slide * c.keep, 1e-5f) << c.slide;
    EXPECT_NEAR(P(sim, 1).y, -1.0f, 1e-5f);
  }
}

TEST(VerletSim, CollidersOutsideTheParticleBoxAreCulledForTheWholeSolve) {
  Bare bare({vec3(), vec3(0, -1, 0)});
  VerletSim& sim = *bare.sim;
  sim.AddSphereCollider(vec3(0, -2, 0), 0.5f, 0);
  // A pin pulls particle 1 into the sphere during the iterations, but the
  // sphere's box missed the particles' box when the solve began: −1 goes
  // to −1.5, −1.75, −1.875 and −1.9375 (the sphere would have pushed the
  // third back to −1.5).
  sim.AddPin(1, vec3(0, -2, 0), 0, 0.5f);
  // Two iterations of two pin passes each make the four pulls listed above, each halving the
  // distance to y = -2.
  sim.iterations = 2;
  bare.SolveOnce();
  EXPECT_NEAR(P(sim, 1).y, -1.9375f, 1e-6f);
}

TEST(VerletSim, TheConeKeepsTheSwingingEndNearItsRestDirection) {
  Bare bare({vec3(), vec3(0, -1, 0)});
  VerletSim& sim = *bare.sim;
  sim.AddConeLimit();
  sim.AddStick(0, 1, 1.0f, 1.0f);
  // Holds the root at full weight, so that the correction has to swing particle 1 and cannot
  // simply shift the root.
  sim.AddRestPosPin(vec3(), 0, 1.0f);
  sim.iterations = 5;
  sim.Finalize();
  bare.MoveTo(1, vec3(1, 0, 0));
  bare.SolveOnce();
  // Measured from wherever the root ended up. The rest direction is straight down, so -d.y is the
  // cosine of the angle to it, and a larger cosine means a smaller angle. It starts at 0.
  const vec3 d = (P(sim, 1) - P(sim, 0)).Normalized();
  // From 90 degrees off to within 40 in one solve of five iterations.
  EXPECT_GE(-d.y, std::cos(40.0f * Math::kDegToRad));
}

TEST(VerletSim, ATautStickChainPullsItsInnerParticlesTowardTheLine) {
  Bare bare({vec3(), vec3(0, -1, 0), vec3(0, -2, 0)});
  VerletSim& sim = *bare.sim;
  // Bounds of 0 and 10 leave the segments, about 1 long, free of any length correction, so only
  // the pull toward the line is seen.
  const f32 lower[2] = {0.0f, 0.0f};
  const f32 lengths[2] = {10.0f, 10.0f};
  sim.AddStickChain(0, 3, lower, lengths, 145.0f, 0.5f, 2.0f, 0.5f);
  sim.Finalize();
  // The ends 2 apart: o = 2 − 0.5 × 2 = 1, c = 1 / (0.5 × 2) = 1.
  bare.MoveTo(1, vec3(0.5f, -1, 0));
  bare.SolveOnce();
  // At c = 1 the inner particle is moved by its whole offset from the line times 1.03. It
  // therefore passes the line slightly, from 0.5 to -0.015.
  EXPECT_NEAR(P(sim, 1).x, 0.5f - 0.5f * 1.03f, 1e-5f);
}

TEST(VerletSim, RecordsNamingParticlesOutsideTheChainAreDroppedWithAWarning) {
  LogCapture log;
  Bare bare({vec3(), vec3(0, -1, 0)});
  VerletSim& sim = *bare.sim;
  // The chain has particles 0 and 1, so 2 is the first index past the end, and the next call tries
  // a negative one. A stick chain is checked by its extent: three particles from 0 would need
  // particle 2.
  sim.AddPin(2, vec3(), -1, 1.0f);
  sim.AddPin(-1, vec3(), -1, 1.0f);
  sim.AddRestPosPin(vec3(), 5, 1.0f);
  sim.AddWorldPin(2);
  sim.AddStick(0, 2, 1.0f, 1.0f);
  sim.AddTether(vec3(), 3, 1.0f, 0.0f);
  sim.AddPlaneConstraint(7, vec4(0, 1, 0, 0), 1.0f);
  const f32 lengths[2] = {1, 1};
  sim.AddStickChain(0, 3, lengths, lengths, 90.0f, 0.2f, -1.0f, 0.0f);
  EXPECT_TRUE(sim.pins.IsEmpty());
  EXPECT_TRUE(sim.worldPins.IsEmpty());
  EXPECT_TRUE(sim.sticks.IsEmpty());
  EXPECT_TRUE(sim.tethers.IsEmpty());
  EXPECT_TRUE(sim.planeConstraints.IsEmpty());
  EXPECT_TRUE(sim.stickChains.IsEmpty());
  // One warning for each of the eight calls above.
  EXPECT_EQ(log.CountContaining("dropped"), 8);
}

// Degenerate chains and owners: nothing that leaves the solver is not a
// number.
TEST(VerletSim, DegenerateChainsAndOwnersLeaveNoNaN) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<vec3> points;
    vec3 motion;
  } cases[] = {
      {"coincident particles", {vec3(), vec3(), vec3()}, vec3()},
      {"one particle", {vec3(0, 1, 0)}, vec3()},
      {"not-a-number motion", {vec3(), vec3(0, -1, 0), vec3(0, -2, 0)}, vec3(nan, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = Chain(c.points);
    const u32 n = u32(c.points.size());
    // Zero lengths for every segment, with at least one element so that the single-particle chain
    // also has a valid array.
    std::vector<f32> lengths(n > 1 ? n - 1 : 1, 0.0f);
    sim->AddRestPosPin(vec3(), 0, 1.0f);
    // These constraints join two different particles, which a chain of one does not have.
    if (n > 1) {
      sim->AddStick(0, s16(n - 1), 0.0f, 1.0f);
      sim->AddStickChain(0, s32(n), lengths.data(), lengths.data(), 145.0f, 0.2f, 0.0f, 0.75f);
      sim->AddConeLimit();
      sim->AddTether(vec3(), s32(n - 1), 0.0f, 0.0f);
    }
    // Both colliders are centred on a particle, which leaves no direction to push it in, and the
    // capsule's two ends coincide, so its axis has no length to divide by.
    sim->AddSphereCollider(c.points[0], 0.2f, 0);
    sim->AddCapsuleCollider(c.points[0], c.points[0], 0.2f, 0);
    sim->SetGroundPlane(vec3(0, 1, 0), -5.0f);
    sim->Finalize();
    // Several steps are run because each starts from the positions the last one left; a bad value
    // hidden at first would spread.
    for (int step = 0; step < 4; ++step) {
      sim->SetMotion(c.motion, vec3());
      sim->Step(1.0f / 30.0f);
    }
    for (u32 i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isfinite(sim->positions[i].x) && std::isfinite(sim->positions[i].y) &&
                  std::isfinite(sim->positions[i].z))
          << i;
      EXPECT_TRUE(std::isfinite(sim->directions[i].x) && std::isfinite(sim->directions[i].y)) << i;
    }
  }
}

// A rig whose root joint is moved by the tests, with a chain joint below.
struct PosedRig {
  // The pose is initialised with a plain pointer to the rig. The rig is declared first so that it
  // is destroyed after the pose.
  animtest::RigPtr rig;
  SkeletonPose pose;
  PosedRig() {
    RigLayout layout;
    // The pole stands one unit above the root joint, where the anchoring tests put the first
    // particle, so an unmoved pole means a still root. Its joint index is 1.
    layout.joints = {{"root", -1, animtest::Joint(0, 0, 0), 0}, {"pole", 0, animtest::Joint(0, 1, 0), 0}};
    rig = animtest::MakeRig(layout);
    pose.Init(rig.get());
    pose.ResetToBindPose();
    pose.UpdateModelTransforms();
  }
  // Writes the model transform alone; the local one keeps its bind value.
  void MovePole(const vec3& position, const quat& rotation) {
    JointTransform& model = pose.Models()[1];
    model.translation = vec4(position, 1.0f);
    model.rotation = rotation;
  }
};

TEST(VerletSim, AnchoringRunsSubStepsOnlyWhenRestartingOrSettling) {
  // The turn of 100 degrees has a quaternion angle of half that, 50, which passes 45; a turn of 90
  // would only reach it. Without restarting or settling even a jump of 0.3 runs no sub-steps.
  struct Case {
    const char* name;
    bool hair;
    bool restarting;
    vec3 jump;
    f32 turnDegrees;
    u32 settle;
    std::vector<u32> subSteps;  // one anchoring each
  } cases[] = {
      {"normal anchoring", false, false, vec3(0, 0, 0.3f), 0, 0, {0}},
      {"restart after a 0.35 m jump", false, true, vec3(0, 0, 0.35f), 0, 0, {29}},
      {"restart after a turn whose quaternion angle passes 45", false, true, vec3(), 100, 0, {29}},
      {"restart of a still root", false, true, vec3(), 0, 0, {1}},
      {"restart of a still hair root", true, true, vec3(), 0, 0, {3}},
      {"settling from 20", false, false, vec3(), 0, 20, {19, 9, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosedRig posed;
    const vec3 points[3] = {vec3(0, 1, 0), vec3(0, 0.5f, 0), vec3(0, 0, 0)};
    std::unique_ptr<VerletSim> sim;
    if (c.hair) {
      Array<s32> sizes;
      sizes.PushBack(2);
      sim.reset(new HairSim(points, 3, sizes, points[0], quat::Identity()));
    } else {
      sim.reset(new VerletSim(points[0], quat::Identity(), 3, points));
    }
    sim->Finalize();
    sim->settleSteps = c.settle;
    posed.MovePole(vec3(0, 1, 0) + c.jump, quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), c.turnDegrees}));
    // The same solver is anchored again and again to an unchanged pose, so the falling counts 19,
    // 9 and 0 come from its settle counter running out.
    for (u32 expected : c.subSteps) {
      sim->AnchorToPose(1, posed.pose, c.restarting);
      EXPECT_EQ(sim->GetLastSubSteps(), expected);
    }
  }
}

TEST(VerletSim, AnchoringCarriesTheChainWithTheRootLessItsDamping) {
  PosedRig posed;
  const vec3 points[2] = {vec3(0, 1, 0), vec3(0, 0.5f, 0)};
  VerletSim sim(points[0], quat::Identity(), 2, points);
  sim.Finalize();
  posed.MovePole(vec3(1, 1, 0), quat::Identity());
  sim.AnchorToPose(1, posed.pose, false);
  // The root moved by 1 and the default root damping along x is 0.1, so the chain is carried 0.9.
  // The anchor itself takes the full move.
  EXPECT_FLOAT_EQ(sim.rigidDisplacement.x, 0.9f);
  EXPECT_FLOAT_EQ(sim.anchorDisplacement.x, 0.9f);
  EXPECT_EQ(sim.anchorPosition, vec3(1, 1, 0));
  EXPECT_FLOAT_EQ(sim.rootFrame.m[3][0], 1.0f);
  // The displacement stays for integration, carrying both positions.
  sim.gravityScale = 0;
  sim.Integrate(1.0f / 30.0f);
  // Both positions moved by the same 0.9, so the next step sees no speed from the anchoring.
  EXPECT_FLOAT_EQ(P(sim, 1).x, 0.9f);
  EXPECT_FLOAT_EQ(sim.previousPositions[1].x, 0.9f);
}

TEST(VerletSim, ARootScaleNearZeroReadsAsOne) {
  PosedRig posed;
  const vec3 points[2] = {vec3(0, 1, 0), vec3(0, 0.5f, 0)};
  VerletSim sim(points[0], quat::Identity(), 2, points);
  sim.Finalize();
  // One lane is exactly zero, one merely tiny and one ordinary. The first two read as 1, while the
  // 2 has to come through unchanged.
  posed.pose.Models()[1].scale = vec4(0, 2, 1e-6f, 1);
  sim.AnchorToPose(1, posed.pose, false);
  EXPECT_FLOAT_EQ(sim.rootFrame.m[0][0], 1.0f);
  EXPECT_FLOAT_EQ(sim.rootFrame.m[1][1], 2.0f);
  EXPECT_FLOAT_EQ(sim.rootFrame.m[2][2], 1.0f);
}

TEST(VerletSim, WithWorldspaceOneParticlesKeepTheirWorldPlaceAndTakeNoInertia) {
  PosedRig posed;
  const vec3 points[2] = {vec3(0, 1, 0), vec3(0, 0.5f, 0)};
  VerletSim sim(points[0], quat::Identity(), 2, points);
  sim.Finalize();
  // The owner moves 2 along x below. To keep its place in the world, a particle must move by -2 in
  // the owner's space.
  sim.worldspace = 1.0f;
  sim.previousOwnerPosition = vec3(0, 0, 0);
  sim.ownerPosition = vec3(2, 0, 0);
  // A motion small enough to be filtered, so the zero velocity offset at the end shows that
  // inertia was left out and not that there was none.
  sim.SetMotion(vec3(0.1f, 0, 0), vec3());
  sim.AnchorToPose(1, posed.pose, false);
  EXPECT_FLOAT_EQ(P(sim, 1).x, -2.0f);
  EXPECT_EQ(sim.velocityOffset, vec4());
}

TEST(VerletSim, ANotFiniteRootIsNotAnchoredTo) {
  PosedRig posed;
  const vec3 points[2] = {vec3(0, 1, 0), vec3(0, 0.5f, 0)};
  VerletSim sim(points[0], quat::Identity(), 2, points);
  sim.Finalize();
  posed.MovePole(vec3(std::numeric_limits<f32>::quiet_NaN(), 1, 0), quat::Identity());
  // Even a restart, which otherwise runs sub-steps, must leave the old anchor in place; the step
  // after it then works from finite values.
  sim.AnchorToPose(1, posed.pose, true);
  EXPECT_EQ(sim.anchorPosition, vec3(0, 1, 0));
  sim.Step(1.0f / 30.0f);
  EXPECT_TRUE(std::isfinite(P(sim, 1).x));
}

TEST(VerletSim, ChainLengthsFollowTheSmallestLocalScaleOfEachSegmentJoint) {
  PosedRig posed;
  const vec3 points[2] = {vec3(0, 1, 0), vec3(0, 0, 0)};
  VerletSim sim(points[0], quat::Identity(), 2, points);
  const f32 lower = 0.5f, length = 1.0f;
  sim.AddStickChain(0, 2, &lower, &length, 145.0f, 0.2f, -1.0f, 0.0f);
  sim.Finalize();
  // The smallest of the three lanes is 0.5, so the bounds 0.5 and 1 become 0.25 and 0.5. The scale
  // is set on the local transform, the one this call reads.
  posed.pose.Locals()[1].scale = vec4(3, 0.5f, 2, 1);
  Array<u8> joints;
  joints.PushBack(1);
  joints.PushBack(1);
  sim.ScaleChainLengths(posed.pose, 2, joints);
  // The chain's header fills the first two entries, so its first segment is at index 2, with the
  // lower bound in x and the length in y.
  EXPECT_FLOAT_EQ(sim.packedStickChains[2].x, 0.25f);
  EXPECT_FLOAT_EQ(sim.packedStickChains[2].y, 0.5f);
  EXPECT_FLOAT_EQ(sim.packedStickChains[2].z, 0.5f);
}

// The anchoring divides by the root's scale through the inverse: a
// collapsed lane gives 0, never infinity.
TEST(VerletSim, TheJointInverseUndoesATransformAndGivesZeroForAZeroScale) {
  JointTransform t;
  t.translation = vec4(1, 2, 3, 1);
  t.rotation = quat::FromAxisAngle(AxisAngle{vec3(0, 1, 0), 90.0f});
  t.scale = vec4(2, 0, 0.5f, 1);
  JointTransform inverse;
  JointTransform::Inverse(t, inverse);
  // Each lane is inverted by itself, 2 to 0.5 and 0.5 to 2, while the zero stays zero.
  EXPECT_EQ(inverse.scale, vec4(0.5f, 0, 2, 1));
  EXPECT_EQ(inverse.rotation, quat::Conjugate(t.rotation));
  // Rotation and translation cancel out. The scale is not compared, since a lane collapsed to zero
  // cannot be restored to 1.
  const JointTransform back = JointTransform::Concatenate(t, inverse);
  ExpectNear(back.translation.Xyz(), vec3(), 1e-6f);
  // A quaternion and its negative are the same rotation, so w may be 1 or -1.
  EXPECT_NEAR(std::fabs(back.rotation.w), 1.0f, 1e-6f);
}

}  // namespace
