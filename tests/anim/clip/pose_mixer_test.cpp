/*
 * Generates small clips, compresses them and checks how sample jobs blend into a pose, morph
 * weights and root motion. Pose tests pass jobs to MixPoseSources and compare the result with
 * SamplePose on the same clip or with the bind pose, or they drive AccumulateWeightedPose directly
 * on hand-made transforms. The root tests use clips that move at constant velocity, so an expected
 * delta is velocity times time, scaled by weight or factor. Jobs hold raw pointers to clip, pair
 * and weight data, which must stay alive until the mixing call returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "anim/clip/compressed_clip.h"
#include "anim/pose_mixer.h"
#include "tests/anim/clip/clip_test_support.h"

using namespace cliptest;

namespace {

// A compressed clip kept with its buffer.
struct Clip {
  // Members are destroyed after the destructor body has run, so the buffer outlives the clip
  // created over its bytes. The unique_ptr also makes the struct non-copyable, which keeps two
  // objects from deleting the same clip.
  std::unique_ptr<ImageBuffer> buffer;
  CompressedSkeletalAnimation* clip = nullptr;
  explicit Clip(const kwanim::ClipSource& source, const kwanim::ClipEncoding& encoding = {}) {
    buffer = std::make_unique<ImageBuffer>(Encode(source, encoding));
    clip = CreateCompressedClip(buffer->start, buffer->size, nullptr);
    EXPECT_NE(clip, nullptr);
  }
  ~Clip() { delete clip; }

  // A pair is two bytes, the clip channel and then the output joint, so pairs must hold twice as
  // many bytes as there are weights. Just the data pointers are stored: both vectors have to
  // outlive the job. The count is narrowed to u8, which limits a job to 255 pairs.
  AnimSampleJob Job(const std::vector<u8>& pairs, const std::vector<f32>& weights, f32 time) const {
    AnimSampleJob job;
    job.clip = clip;
    job.kind = 1;
    job.pairs = pairs.data();
    job.weights = weights.data();
    job.pairCount = u8(weights.size());
    job.jointChannelCount = u8(clip->GetJointChannelCount());
    job.morphChannelCount = u8(clip->GetMorphChannelCount());
    job.time = time;
    AnimDataRegion region;
    clip->GetDataRegion(region);
    job.regionAddress = region.address;
    job.regionWord = region.offset;
    return job;
  }

  // The job covers the motion from time a to time b. A test that wants loops overwrites the loop
  // fields afterwards.
  RootMotionJob Root(f32 weight, f32 a, f32 b) const {
    RootMotionJob job;
    job.header = clip->GetImage();
    job.weight = weight;
    job.timeA = a;
    job.timeB = b;
    job.loopEnd = clip->GetDuration();
    return job;
  }
};

// The 91 keys stand 1/30 s apart and run from 0 to 90 / 30 = 3 s. With turn at 0 the rotation
// track stays empty, and root motion then reports translation alone.
kwanim::ClipSource Mover(vec3 velocity, f32 turn = 0.0f) {
  kwanim::ClipSource s;
  s.frameCount = 91;  // 3 seconds
  s.joints.resize(1);
  s.joints[0].rotation = {quat::Identity()};
  for (u32 k = 0; k < s.frameCount; ++k) {
    const f32 t = f32(k) / 30.0f;
    s.rootTranslation.push_back(velocity * t);
    if (turn != 0.0f) s.rootRotation.push_back(TurnAbout(0, 1, 0, turn * t));
  }
  return s;
}

// The joint stands at y = 1 while the bind pose has y = 10, so any share of the bind pose in a mix
// would show.
kwanim::ClipSource Morpher(f32 weight) {
  kwanim::ClipSource s;
  s.joints.resize(1);
  s.joints[0].translation = {{0, 1, 0}};
  s.morphs = {{weight}};
  return s;
}

// x is the joint's own index and the rotation grows by 0.1 rad per joint, so a transform taken
// from the wrong joint can be told apart.
std::vector<JointTransform> BindPose(u32 n) {
  std::vector<JointTransform> bind(n);
  for (u32 i = 0; i < n; ++i) {
    bind[i].translation = {f32(i), 10.0f, 0.0f, 1.0f};
    bind[i].rotation = TurnAbout(0, 0, 1, 0.1f * f32(i));
  }
  return bind;
}

}  // namespace

TEST(PoseMixer, OneFullWeightJobReproducesTheClipAndUnweightedJointsEndEmpty) {
  Clip source(MakeSource());
  const std::vector<u8> pairs = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
  const std::vector<f32> weights(6, 1.0f);
  const std::vector<JointTransform> bind = BindPose(8);
  const AnimSampleJob job = source.Job(pairs, weights, 1.3f);
  JointTransform out[8];
  MixPoseSources(0, out, 8, 0, 8, bind.data(), nullptr, nullptr, &job, 1);
  JointTransform sampled[6];
  // Seeded with the bind pose, so that a component without a track in the clip compares against
  // the value the mixer falls back to.
  for (u32 j = 0; j < 6; ++j) sampled[j] = bind[j];
  source.clip->SamplePose(sampled, 1.3f, 6);
  for (u32 j = 0; j < 6; ++j) {
    // q and -q are the same rotation, hence the absolute value of the dot product.
    EXPECT_GT(std::fabs(quat::Dot(out[j].rotation, quat::Normalize(sampled[j].rotation))), 0.999999f) << j;
    EXPECT_FLOAT_EQ(out[j].translation.x, sampled[j].translation.x) << j;
  }
  // Joint 5 has no scale channel: the bind pose's scale stands in.
  EXPECT_FLOAT_EQ(out[5].scale.x, bind[5].scale.x);
  // Joints 6 and 7 appear in no pair. With no remaining weights passed they do not fall back to
  // the bind pose: translation and scale stay zero, and the rotation becomes the identity.
  for (u32 j = 6; j < 8; ++j) {
    EXPECT_EQ(out[j].translation.x, 0.0f);
    EXPECT_EQ(out[j].scale.x, 0.0f);
    EXPECT_EQ(out[j].rotation, quat::Identity());
  }
}

TEST(PoseMixer, OppositeSignRotationsReinforceInsteadOfCancelling) {
  const quat q = TurnAbout(1, 2, 3, 0.8f);
  JointTransform sources[2];
  sources[0].rotation = q;
  sources[1].rotation = -q;
  JointTransform out[1];
  // The accumulation adds to what is already in the output, so rotation and scale are cleared
  // first.
  out[0].rotation = {0, 0, 0, 0};
  out[0].scale = {};
  // Both sources feed output joint 0. Added as they are, 0.5 * q and 0.5 * -q would sum to zero
  // and leave nothing to normalize, so one of them has to be flipped to the other's side.
  const u8 pairs[4] = {0, 0, 1, 0};
  const f32 weights[2] = {0.5f, 0.5f};
  AccumulateWeightedPose(out, sources, pairs, weights, 2);
  NormalizePoseRotations(out, 1);
  EXPECT_GT(std::fabs(quat::Dot(out[0].rotation, q)), 0.999999f);
  EXPECT_FLOAT_EQ(out[0].scale.x, 1.0f);
}

TEST(PoseMixer, WeightsAtOrBelowTheThresholdCountAsZero) {
  JointTransform source[1];
  source[0].translation = {4, 0, 0, 0};
  const u8 pairs[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    f32 weights[5];
    f32 x;
  };
  // Source x is 4. In the first case only the fifth weight counts, 0.5 * 4 = 2; the four small
  // ones would add 0.00016, more than EXPECT_FLOAT_EQ tolerates. The last case gives 2e-5 * 4 =
  // 8e-5, so the threshold is at least 1e-5 and below 2e-5.
  const Case cases[] = {{{1e-5f, 1e-5f, 1e-5f, 1e-5f, 0.5f}, 2.0f},
                        {{1e-5f, 0.25f, 0.0f, 0.0f, 0.0f}, 1.0f},
                        {{2e-5f, 0.0f, 0.0f, 0.0f, 0.0f}, 8e-5f}};
  for (const Case& c : cases) {
    JointTransform out[1];
    out[0].translation = {};
    AccumulateWeightedPose(out, source, pairs, c.weights, 5);
    EXPECT_FLOAT_EQ(out[0].translation.x, c.x);
  }
}

TEST(PoseMixer, TheMorphOfLargestMagnitudeWinsAndTiesGoToTheLaterJob) {
  kwanim::ClipEncoding exact;
  exact.morph = Anim::kACT_None;
  struct Case {
    f32 first, second, expected;
  };
  // The expected value is the winner's own, not halved, although both jobs have a pair weight of
  // 0.5: pair weights act on joints and leave morphs alone. The last two cases are ties in
  // magnitude, and swapping the order swaps the winner.
  const Case cases[] = {{0.3f, -0.5f, -0.5f}, {-0.5f, 0.3f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}};
  for (const Case& c : cases) {
    Clip a(Morpher(c.first), exact), b(Morpher(c.second), exact);
    const std::vector<u8> pairs = {0, 0};
    const std::vector<f32> weights = {0.5f};
    // Sends the clip's morph channel 0 to output morph 1.
    const u8 map[1] = {1};
    AnimSampleJob jobs[2] = {a.Job(pairs, weights, 0), b.Job(pairs, weights, 0)};
    for (AnimSampleJob& job : jobs) {
      job.morphMap = map;
      job.morphFactor = 1.0f;
    }
    const std::vector<JointTransform> bind = BindPose(1);
    JointTransform out[1];
    // Starting at 9 shows that the mixer clears an output morph that no job maps to, as morph 0
    // must end at 0.
    f32 morphs[2] = {9, 9};
    MixPoseSources(2, out, 1, 0, 0, bind.data(), nullptr, morphs, jobs, 2);
    EXPECT_EQ(morphs[0], 0.0f);
    EXPECT_FLOAT_EQ(morphs[1], c.expected) << c.first << " then " << c.second;
    // Two half weights of the same y = 1 make a whole, without any part of the bind pose.
    EXPECT_FLOAT_EQ(out[0].translation.y, 1.0f);
  }
}

TEST(PoseMixer, AJobThatSamplesNothingShowsTheBindPoseOfItsJoints) {
  const std::vector<JointTransform> bind = BindPose(4);
  // Channels 0 and 1 go to joints 2 and 3. The bind pose must be looked up by output joint: x is
  // then 2 and 3, where a lookup by channel would give 0 and 1.
  const u8 pairs[4] = {0, 2, 1, 3};
  const f32 weights[2] = {1.0f, 1.0f};
  AnimSampleJob job;
  job.kind = 0;
  job.pairs = pairs;
  job.weights = weights;
  job.pairCount = 2;
  job.jointChannelCount = 2;
  JointTransform out[4];
  MixPoseSources(0, out, 4, 0, 4, bind.data(), nullptr, nullptr, &job, 1);
  for (u32 j : {2u, 3u}) {
    EXPECT_EQ(out[j].translation.x, bind[j].translation.x);
    EXPECT_GT(quat::Dot(out[j].rotation, bind[j].rotation), 0.999999f);
  }
  EXPECT_EQ(out[0].translation.x, 0.0f);
}

TEST(PoseMixer, TheRemainingWeightIsFilledFromTheBindPose) {
  Clip source(MakeSource());
  const std::vector<u8> pairs = {0, 0};
  const std::vector<f32> weights = {0.25f};
  const std::vector<JointTransform> bind = BindPose(2);
  // One weight per output joint. Joint 0 has 0.25 from the clip and 0.75 from the bind pose; joint
  // 1 has no pair and takes the bind pose whole.
  const f32 remaining[2] = {0.75f, 1.0f};
  const AnimSampleJob job = source.Job(pairs, weights, 0.0f);
  JointTransform out[2];
  MixPoseSources(0, out, 2, 0, 0, bind.data(), remaining, nullptr, &job, 1);
  JointTransform sampled[1] = {bind[0]};
  source.clip->SamplePose(sampled, 0.0f, 1);
  EXPECT_NEAR(out[0].translation.y, 0.25f * sampled[0].translation.y + 0.75f * 10.0f, 1e-5f);
  EXPECT_EQ(out[1].translation.y, 10.0f);
}

// Eight channels, three of them constant rotations: the constant list is
// padded with spare indices 8 to 12, past the temporary pose of 9 entries.
// A pair aimed at a high joint must not let them in.
TEST(PoseMixer, PaddingEntriesStayInsideTheTemporaryPose) {
  kwanim::ClipSource s = MakeSource(40);
  s.joints.resize(8);
  for (u32 j = 5; j < 8; ++j) {
    s.joints[j] = {};
    s.joints[j].rotation = {TurnAbout(0, 1, 0, 0.2f * f32(j))};
  }
  s.joints[4].rotation = s.joints[0].rotation;
  s.joints[5].rotation = {TurnAbout(0, 1, 0, 1.0f)};
  Clip source(s);
  std::vector<u8> pairs;
  // Channel c drives joint 100 + c, so the output and the bind pose need 108 entries although the
  // clip has 8 channels.
  for (u8 c = 0; c < 8; ++c) pairs.insert(pairs.end(), {c, u8(100 + c)});
  const std::vector<f32> weights(8, 1.0f);
  const std::vector<JointTransform> bind = BindPose(108);
  const AnimSampleJob job = source.Job(pairs, weights, 0.5f);
  std::vector<JointTransform> out(108);
  MixPoseSources(0, out.data(), 108, 0, 108, bind.data(), nullptr, nullptr, &job, 1);
  JointTransform sampled[8];
  source.clip->SamplePose(sampled, 0.5f, 8);
  for (u32 c = 0; c < 8; ++c)
    EXPECT_GT(std::fabs(quat::Dot(out[100 + c].rotation, quat::Normalize(sampled[c].rotation))), 0.99999f) << c;
}

TEST(PoseMixer, RootMotionSpendsAWeightBudgetInJobOrder) {
  Clip east(Mover({1, 0, 0})), north(Mover({0, 0, 1})), up(Mover({0, 5, 0}));
  // The budget is 1: east takes 0.7, north gets the 0.3 that is left of its 0.7, and up gets
  // nothing. Over one second that gives x = 0.7 and z = 0.3. The root itself is taken at time 2,
  // hence 1.4 and 0.6.
  const RootMotionJob jobs[3] = {east.Root(0.7f, 1.0f, 2.0f), north.Root(0.7f, 1.0f, 2.0f), up.Root(0.7f, 1.0f, 2.0f)};
  JointTransform root, delta;
  const u32 flags = MixRootMotion(root, delta, jobs, 3);
  EXPECT_NEAR(delta.translation.x, 0.7f, 2e-3f);
  EXPECT_NEAR(delta.translation.z, 0.3f, 2e-3f);
  EXPECT_NEAR(delta.translation.y, 0.0f, 1e-6f);
  EXPECT_EQ(delta.translation.w, 0.0f);
  EXPECT_NEAR(root.translation.x, 1.4f, 2e-3f);
  EXPECT_NEAR(root.translation.z, 0.6f, 2e-3f);
  EXPECT_EQ(flags, u32(kRMF_Translation));
}

TEST(PoseMixer, RootMotionAcrossLoopsRunsToTheEndThroughWholeLoopsAndOnFromTheStart) {
  Clip walk(Mover({0, 0, 2}));
  struct Case {
    s32 loops;
    f32 a, b, c, e, z;
  };
  // A to E, (loops - 1) times C to E, then C to B.
  const Case cases[] = {{0, 1.0f, 2.0f, 0, 3, 2.0f},
                        {1, 2.5f, 0.5f, 0, 3, 1.0f + 1.0f},
                        {2, 2.5f, 0.5f, 0, 3, 1.0f + 6.0f + 1.0f},
                        {2, 2.5f, 1.5f, 1.0f, 3, 1.0f + 4.0f + 1.0f}};
  for (const Case& c : cases) {
    RootMotionJob job = walk.Root(1.0f, c.a, c.b);
    job.loops = c.loops;
    job.loopStart = c.c;
    job.loopEnd = c.e;
    JointTransform root, delta;
    MixRootMotion(root, delta, &job, 1);
    EXPECT_NEAR(delta.translation.z, c.z, 5e-3f) << c.loops;
  }
}

TEST(PoseMixer, RootFactorsScaleTranslationAndTurnTheRotationTowardsTheIdentity) {
  Clip turner(Mover({0, 0, 1}, 0.6f));
  struct Case {
    f32 rotationFactor;
    f32 angle;
    u32 flags;
  };
  // One second turns the root by 0.6 rad, and the factor scales that angle. At factor 0 no
  // rotation is left, and its flag is dropped too.
  const Case cases[] = {{1.0f, 0.6f, kRMF_Rotation | kRMF_Translation},
                        {0.5f, 0.3f, kRMF_Rotation | kRMF_Translation},
                        {0.0f, 0.0f, kRMF_Translation}};
  for (const Case& c : cases) {
    RootMotionJob job = turner.Root(1.0f, 1.0f, 2.0f);
    job.rotationFactor = c.rotationFactor;
    job.translationFactor[2] = 0.5f;
    JointTransform root, delta;
    const u32 flags = MixRootMotion(root, delta, &job, 1);
    // The angle of a unit quaternion is 2 * acos(|w|); fmin keeps a w rounded above 1 inside the
    // domain of acos.
    EXPECT_NEAR(2.0f * std::acos(std::fmin(1.0f, std::fabs(delta.rotation.w))), c.angle, 5e-3f) << c.rotationFactor;
    EXPECT_EQ(flags, c.flags) << c.rotationFactor;
    // The factor alone would give 0.5. Expressed in the root's frame at time 1, which is turned by
    // 0.6 rad, the step has z = 0.5 * cos(0.6), about 0.41, within these bounds.
    EXPECT_GT(delta.translation.z, 0.3f);
    EXPECT_LT(delta.translation.z, 0.5f);
  }
  JointTransform root, delta;
  // With a count of 0 the job pointer may be null.
  EXPECT_EQ(MixRootMotion(root, delta, nullptr, 0), 0u);
  EXPECT_EQ(delta.rotation, quat::Identity());
}
