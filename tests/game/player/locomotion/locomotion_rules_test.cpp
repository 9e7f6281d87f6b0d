/*
 * Checks the pure decision functions behind locomotion: which idle, stop or turn clip to play,
 * which material a footstep sounds on, how fast each direction goes and how turning limits are
 * stored. Most tests walk a table of inputs and expected results, with rows placed on both sides
 * of a boundary. No entity or world is built, so a failure points at the rule itself. The two
 * helpers build clip lists in which just the number under test varies.
 */
#include "game/player/locomotion/locomotion_rules.h"

#include <gtest/gtest.h>

#include "anim/move_direction.h"

namespace {

Array<Stance::IdleAnim> Idles(std::initializer_list<f32> probabilities) {
  Array<Stance::IdleAnim> out;
  for (f32 p : probabilities) out.PushBack(Stance::IdleAnim{p, Stance::AnimRef(), false});
  return out;
}

Array<Stance::TimedAnim> Stops(std::initializer_list<f32> fractions) {
  Array<Stance::TimedAnim> out;
  for (f32 f : fractions) out.PushBack(Stance::TimedAnim{f, Stance::AnimRef()});
  return out;
}

}  // namespace

TEST(LocomotionRules, AnIdleIsTheFirstEntryWhoseRunningSumExceedsTheDraw) {
  const Array<Stance::IdleAnim> idles = Idles({0.2f, 0.3f});
  struct Case {
    f32 r;
    s32 idle;
  };
  // The running sums are 0.2 and 0.5, and a sum equal to the draw does not exceed it: 0.2 moves on
  // to entry 1, and 0.5 gets -1, no idle.
  const Case cases[] = {{0.0f, 0}, {0.19f, 0}, {0.2f, 1}, {0.49f, 1}, {0.5f, -1}, {1.0f, -1}};
  for (const Case& c : cases) EXPECT_EQ(ChooseIdle(idles, c.r), c.idle) << c.r;
  EXPECT_EQ(ChooseIdle(Idles({}), 0.0f), -1) << "no idles";
}

TEST(LocomotionRules, AStopClipStartsOnlyInItsPhaseWindowAndTheLastFittingEntryWins) {
  struct Case {
    const char* what;
    std::initializer_list<f32> fractions;
    f32 phase;
    s32 entry;
  };
  // The window is open at both ends and lopsided, from 0.05 before the fraction to 0.1 after it;
  // for 0.5 that is 0.45 to 0.6. In the overlap row, 0.4 gives 0.35 to 0.5 and 0.48 gives 0.43 to
  // 0.58, so phase 0.49 fits both.
  const Case cases[] = {
      {"just inside the early edge", {0.5f}, 0.451f, 0},
      {"on the early edge", {0.5f}, 0.45f, -1},
      {"just inside the late edge", {0.5f}, 0.599f, 0},
      {"on the late edge", {0.5f}, 0.6f, -1},
      {"between two windows", {0.0f, 0.5f}, 0.3f, -1},
      {"overlapping windows take the last", {0.4f, 0.48f}, 0.49f, 1},
      {"no entries", {}, 0.5f, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseStopEntry(Stops(c.fractions), c.phase), c.entry) << c.what;
}

TEST(LocomotionRules, ATurnTakesTheFirstLoadedClipThatCoversTheAngleAtARateThatFitsTheTick) {
  // 1.5708 rad/s for 1 s turns 90 degrees; for 2 s, 180.
  const TurnClipFacts clips[] = {{true, 1.0f, 1.5708f}, {false, 9.0f, 3.0f}, {true, 2.0f, -1.5708f}};
  struct Case {
    f32 angle;
    s32 clip;
  };
  // For 120 degrees clip 0 covers too little and clip 1 is not loaded, so clip 2 is taken; its
  // negative rate counts by size. Nothing covers 181.
  const Case cases[] = {{45.0f, 0}, {90.0f, 0}, {120.0f, 2}, {181.0f, -1}};
  for (const Case& c : cases) EXPECT_EQ(ChooseTurnClip(clips, 3, c.angle), c.clip) << c.angle;

  // Rate: min(750, angle / dt, 180 / dt) over the clip's 90 degrees a second.
  const f32 dt = 1.0f / 30.0f;
  // The three rows are limited by 750, then by 10 * 30 = 300, then by 170 * 30 = 5100.
  EXPECT_NEAR(TurnClipRate(750.0f, 90.0f, dt, 1.5708f), 750.0f / 90.0f, 1e-3f);
  EXPECT_NEAR(TurnClipRate(750.0f, 10.0f, dt, 1.5708f), 300.0f / 90.0f, 1e-3f);
  EXPECT_NEAR(TurnClipRate(10000.0f, 170.0f, dt, 1.5708f), 5100.0f / 90.0f, 1e-2f);
  EXPECT_EQ(TurnClipRate(750.0f, 90.0f, dt, 0.0f), 0.0f) << "a clip that does not turn";
}

TEST(LocomotionRules, AFootstepSoundsOnTheFirstKnownMaterialAndUnknownOnesAsDirt) {
  bool table[kPMT_Num] = {};
  table[kPMT_Grass] = table[kPMT_Wood] = table[kPMT_Dirt] = true;
  struct Case {
    const char* what;
    PhysicalMaterialType own, ground, surface, expected;
  };
  // kPMT_Num as the body's own material and kPMT_None as the ground both mean "ask the next
  // source". Metal is a known ground without a table entry, so it ends the search as dirt and the
  // grass below the foot is not consulted.
  const Case cases[] = {
      {"the body's own material first", kPMT_Wood, kPMT_Grass, kPMT_Sand, kPMT_Wood},
      {"then the ground the character stands on", kPMT_Num, kPMT_Grass, kPMT_Sand, kPMT_Grass},
      {"then the surface below the foot", kPMT_Num, kPMT_None, kPMT_Grass, kPMT_Grass},
      {"a material without an entry is dirt", kPMT_Num, kPMT_Metal, kPMT_Grass, kPMT_Dirt},
      {"no material stays none", kPMT_Num, kPMT_None, kPMT_None, kPMT_None},
  };
  for (const Case& c : cases) EXPECT_EQ(FootstepMaterial(c.own, c.ground, c.surface, table), c.expected) << c.what;
}

TEST(LocomotionRules, CurrentSpeedsComeFromGroundSpeedsOrCyclesAndStanceOverridesWin) {
  const f32 ground[5] = {4, 2, 3, 3, -1};
  const f32 overrides[5] = {-1, 1, -1, -1, -1};
  SpeedSources s;
  s.hasForwardMotion = s.hasStance = true;
  s.fastestForwardCycle = 5;
  s.hasStrafeMotion = true;
  s.fastestStrafeCycle = 2.5f;

  // Without ground speeds, forward and backward share the fastest forward cycle, and left and
  // right share the strafe cycle.
  DirectionSpeeds d = ComputeDirectionSpeeds(s);
  EXPECT_EQ(d.forward, 5);
  EXPECT_EQ(d.backward, 5);
  EXPECT_EQ(d.left, 2.5f);
  EXPECT_EQ(d.right, 2.5f);

  s.hasGroundSpeeds = true;
  for (int i = 0; i < 5; ++i) s.groundSpeeds[i] = ground[i];
  // A negative override leaves the ground speed alone, so just backward changes, from 2 to 1.
  s.stanceOverrides = overrides;
  d = ComputeDirectionSpeeds(s);
  EXPECT_EQ(d.forward, 4);
  EXPECT_EQ(d.backward, 1) << "the stance's override";
  EXPECT_EQ(d.left, 3);

  // Each round spoils one condition: no forward motion, no stance, or attached. The assigned value
  // is false for the first two and true for the third.
  for (int which = 0; which < 3; ++which) {
    SpeedSources none = s;
    (which == 0 ? none.hasForwardMotion : which == 1 ? none.hasStance : none.attached) = which == 2;
    d = ComputeDirectionSpeeds(none);
    EXPECT_EQ(d.forward + d.backward + d.left + d.right, 0.0f) << which;
  }

  // Backward over forward is 2 / 4. Without ground speeds, or with a negative forward speed, the
  // ratio falls back to 1.
  EXPECT_FLOAT_EQ(GroundSpeedRatio(true, ground, kDIRECTION_Backward), 0.5f);
  EXPECT_FLOAT_EQ(GroundSpeedRatio(false, ground, kDIRECTION_Backward), 1.0f);
  const f32 noForward[5] = {-1, 2, 3, 3, -1};
  EXPECT_FLOAT_EQ(GroundSpeedRatio(true, noForward, kDIRECTION_Left), 1.0f);
}

TEST(LocomotionRules, TurningAnglesAreClampedAndStoredAsCosines) {
  struct Case {
    const char* what;
    f32 (*store)(f32);
    f32 set, get;
  };
  const Case cases[] = {
      {"moving turn below the range", &MovingTurnAngleCosine, 1.0f, 5.0f},
      {"moving turn inside", &MovingTurnAngleCosine, 60.0f, 60.0f},
      {"moving turn above the range", &MovingTurnAngleCosine, 270.0f, 180.0f},
      {"movement angle -1 is no limit", &MovementAngleCosine, -1.0f, 180.0f},
      {"movement angle above the range", &MovementAngleCosine, 179.0f, 175.0f},
      {"movement angle below the range", &MovementAngleCosine, 0.0f, 5.0f},
      {"sliding turn off below 0", &SlidingTurnAngleCosine, -5.0f, -1.0f},
      {"sliding turn off above 180", &SlidingTurnAngleCosine, 181.0f, -1.0f},
      {"sliding turn raised to 90", &SlidingTurnAngleCosine, 30.0f, 90.0f},
      {"sliding turn inside", &SlidingTurnAngleCosine, 135.0f, 135.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(AngleOfCosine(c.store(c.set)), c.get, 1e-2f) << c.what;
  EXPECT_EQ(MovementAngleCosine(-1.0f), -1.0f);
  // -2 lies outside the range of a cosine, so it can mark "off" without clashing with a real
  // angle; it reads back as -1.
  EXPECT_EQ(SlidingTurnAngleCosine(200.0f), -2.0f);
}
