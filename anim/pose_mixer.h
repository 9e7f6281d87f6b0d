// Pose mixing: the last step of a skeleton's evaluation turns the sampling
// jobs its clip players appended into one local pose (MixPoseSources) and
// the root-motion jobs into one root displacement (MixRootMotion).
//
// Accumulation: every pair {clip channel c, joint j} adds the sampled
// transform of channel c with the pair's weight to joint j (weights at or
// below 1e-5 count as 0); a rotation is added with the sign that aligns it
// with what joint j has gathered so far, so q and −q reinforce. What weight
// is left per joint is filled from the bind pose; the rotations are then
// normalised (a zero quaternion becomes the identity).
//
// Ownership: every buffer belongs to the caller for the call; temporaries
// come from the calling thread's scratch memory and are given back before
// returning. Threads: any worker; clip data is only read. Failures: none
// reported; scratch memory that cannot be had leaves the sampled part out.
#pragma once

#include "core/math/mat4.h"
#include "core/types.h"

// One clip player's sampling request.
struct AnimSampleJob {
  const void* clip = nullptr;   // not read by the mixer
  u32 kind = 0;                 // 1: a compressed clip, sampled; otherwise nothing is sampled
  const u8* pairs = nullptr;    // {clip channel, target joint} byte pairs
  const f32* weights = nullptr; // one per pair
  u8 pairCount = 0;
  u8 lodPairCounts[2] = {0, 0}; // how many pairs go four at a time (every pair counts once)
  u8 unused = 0;
  u8 jointChannelCount = 0;     // of the clip: sizes the temporary pose
  const u8* morphMap = nullptr; // output morph slot per clip morph channel
  u8 morphChannelCount = 0;
  f32 morphFactor = 0;          // the largest weight the player took for any pair
  f32 time = 0;                 // seconds
  const u8* regionAddress = nullptr;  // the clip's data region (GetDataRegion)
  u32 regionWord = 0;           // low byte: the image's offset inside the region
  const u8* blockOverride = nullptr;
};

// One clip player's root-motion request.
struct RootMotionJob {
  const u8* header = nullptr;   // the compressed image
  u32 imageSize = 0;            // not read by the mixer
  f32 weight = 0;
  f32 translationFactor[3] = {1, 1, 1};
  f32 rotationFactor = 1;       // 1 keeps the rotation, 0 gives the identity
  f32 timeA = 0;                // previous sample time
  f32 timeB = 0;                // current sample time
  f32 loopStart = 0;            // C
  f32 loopEnd = 0;              // E
  s32 loops = 0;                // loop ends passed between A and B
  const u8* overrideAC = nullptr;  // block override at times A and C
  const u8* overrideBE = nullptr;  // block override at times B and E
};

enum RootMotionFlag : u32 {
  kRMF_Rotation = 0x1,     // the displacement turns
  kRMF_Translation = 0x2,  // the displacement moves
};

// Writes the mixed local pose of jointCount joints and morphCount morph
// weights. remainingWeights (null: no fill) gives the bind pose's share per
// joint; [fillFrom, fillTo) is the part the producer handles four at a
// time (the results do not depend on it).
void MixPoseSources(u32 morphCount, JointTransform* outPose, u32 jointCount, u32 fillFrom, u32 fillTo,
                    const JointTransform* bindPose, const f32* remainingWeights, f32* outMorphs,
                    const AnimSampleJob* jobs, u32 jobCount);
// The blended root at the current time and the blended displacement
// (translation with w 0 and rotation; scales are not written); returns
// RootMotionFlag bits of the displacement.
u32 MixRootMotion(JointTransform& outRoot, JointTransform& outDelta, const RootMotionJob* jobs, u32 jobCount);

void AccumulateWeightedPose(JointTransform* outPose, const JointTransform* sourcePose, const u8* pairs,
                            const f32* weights, u32 pairCount);
void AccumulateBindFill(JointTransform* outPose, const JointTransform* bindPose, const f32* weights, u32 jointCount);
void NormalizePoseRotations(JointTransform* pose, u32 jointCount);
// Translation and scale divided by the weight (0 at or below 1e-5); the
// rotation normalised (the identity below a squared length of 1e-5); the
// scale (1, 1, 1, 1) when x² + y² + z² of it is below 1e-5.
void NormalizeBlendedTransform(JointTransform& t, f32 weight);
// q moved towards the identity: f = 1 keeps it, f = 0 gives the identity.
quat ScaleRootRotation(const quat& q, f32 f);
