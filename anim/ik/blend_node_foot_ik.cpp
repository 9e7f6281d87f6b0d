/*
 * Turns leg descriptions into per-leg solver records and, on each evaluation, into bent legs and
 * footfall events. Bind resolves the joints and derives heights and probe lengths from the rig's
 * bind pose; Advance clears the old triggers; Apply then casts the ground ray, runs LegIK::Solve
 * and compares the planted state with the last one. The entries of legs and legState pair up by
 * index, and a null record marks a leg that Apply passes over.
 */
#include "anim/ik/blend_node_foot_ik.h"

#include <algorithm>

#include "anim/ik/foot_ground_probe.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "core/log/log.h"
#include "core/memory/memory.h"

namespace {

// The mean of the leg's three blend factors must reach this. The gap below 1 absorbs rounding,
// while factors of 1, 1 and 0.9 give 0.967 and fail.
constexpr f32 kOwnsLeg = 0.99999f;

u8 FindLegJoint(const Rig& rig, const Name& name) {
  return name.IsEmpty() ? kRigNoJoint : rig.FindJoint(name, 0, true);
}

bool ZeroScale(const vec4& scale) { return scale.x == 0 && scale.y == 0 && scale.z == 0; }

}  // namespace

BlendNode_FootIK::BlendNode_FootIK(const Array<LegSetup>& setups, bool owner, bool probe)
    : ownerFlag(owner), probeGround(probe) {
  kind = kKind_FootIK;
  const u32 count = std::min(setups.Count(), kMaxLegs);
  for (u32 i = 0; i < count; ++i) legs.PushBack(setups[i]);
  if (setups.Count() > kMaxLegs)
    Log::Print(kLOGCHAN_Anim, kLOG_Warning, "foot IK: %u legs given, the last %u ignored (at most %u)",
               setups.Count(), setups.Count() - kMaxLegs, kMaxLegs);
}

BlendNode_FootIK::~BlendNode_FootIK() { DeleteRecords(); }

// Records are built by placement new, so the destructor is called by hand before the memory goes
// back. Clearing the pointer lets Bind, Unbind and the destructor each call this without freeing
// twice.
void BlendNode_FootIK::DeleteRecords() {
  for (LegState& state : legState) {
    if (state.record != nullptr) {
      state.record->~LegRecord();
      MemDelete(state.record);
    }
    state.record = nullptr;
  }
}

bool BlendNode_FootIK::Advance(f32 w, f32 dt) {
  for (LegState& state : legState) state.plantTrigger = false;
  return BlendNode_Procedural::Advance(w, dt);
}

void BlendNode_FootIK::Bind(Skeleton* target) {
  BlendNode_Procedural::Bind(target);
  DeleteRecords();
  const Rig* rig = target != nullptr ? target->GetRig() : nullptr;
  u8 list[kMaxLegs * 3];
  u32 count = 0;
  for (u32 i = 0; i < legs.Count() && rig != nullptr; ++i) {
    const LegSetup& leg = legs[i];
    LegState& state = legState[i];
    const u8 hip = FindLegJoint(*rig, leg.HipJoint);
    const u8 knee = FindLegJoint(*rig, leg.KneeJoint);
    const u8 ankle = FindLegJoint(*rig, leg.AnkleJoint);
    if (hip == kRigNoJoint || knee == kRigNoJoint || ankle == kRigNoJoint) continue;
    // Counts complete legs, not `i`: if leg 0 lacks a joint, leg 1 starts at 0. Apply uses it to
    // ask for the leg's blend factors.
    state.firstJoint = u8(count);
    list[count++] = hip;
    list[count++] = knee;
    list[count++] = ankle;

    void* block = MemNew(sizeof(LegRecord), kMEMTAG_AnimRuntime);
    if (block == nullptr) continue;
    LegRecord* record = new (block) LegRecord();
    LegIK::InitRecord(*record);
    const f32 thigh = rig->bindPose[knee].translation.Xyz().Length();
    const f32 shin = rig->bindPose[ankle].translation.Xyz().Length();
    const f32 length = thigh + shin;
    const f32 hipY = rig->GetBindModelTransform(hip).translation.y;
    const f32 kneeY = rig->GetBindModelTransform(knee).translation.y;
    const f32 ankleY = rig->GetBindModelTransform(ankle).translation.y;
    record->rig = rig;
    // With the bind ankle at 0.1 and knee at 0.5, scales of 0.25 and 0.5 give a planted height of
    // 0.2 and a raised height of 0.3.
    record->plantedHeight = ankleY + (kneeY - ankleY) * leg.FootPlantedScale;
    record->raisedHeight = ankleY + (kneeY - ankleY) * leg.FootRaisedScale;
    record->kneeHeightLimit = kneeY * 1.5f;
    // Solve treats ankle targets lower than this as out of reach. A hip at 1.0, a leg 0.8 long and
    // a scale of 1 give -0.1.
    record->minHipHeight = hipY - leg.MaxExtensionScale * length - 0.3f;
    record->downProbe = std::max(0.9f, length * 0.25f);
    record->upProbe = std::max(0.9f, length * 0.5f);
    record->plantSmoothing = 0.4f;
    record->tiltSmoothing = 0.5f;
    record->joints.hip = hip;
    record->joints.knee = knee;
    record->joints.ankle = ankle;
    record->joints.kneeAxis = leg.KneeFwd ? vec3(0, 0, 1) : vec3(0, 0, -1);
    record->joints.kneeMinCos = leg.KneeMinCosAngle;
    record->joints.kneeMaxCos = leg.KneeMaxCosAngle;
    state.record = record;
    state.planted = false;
    state.plantTrigger = false;
    state.suppressTrigger = false;
  }
  SetJoints(list, count);
}

void BlendNode_FootIK::Unbind() {
  DeleteRecords();
  BlendNode_Procedural::Unbind();
}

void BlendNode_FootIK::SetGroundRotation(const quat& rotation) {
  groundRotation = rotation;
  hasGroundRotation = !(rotation == quat::Identity());
}

void BlendNode_FootIK::SetMode(bool on) {
  if (on == mode) return;
  mode = on;
  for (LegState& state : legState) {
    state.planted = false;
    state.suppressTrigger = true;
  }
}

void BlendNode_FootIK::Apply(f32* claimed, Skeleton* target) {
  if (target == nullptr) return;
  SkeletonPose& pose = target->GetPose();
  const vec3 up = quat::Rotate(groundRotation, vec3(0, 1, 0));
  LegGround ground;
  OwnerWorldTransform(target, ground.worldPosition, ground.worldRotation);
  FootGroundProbe* probe = GetFootGroundProbe();

  for (u32 i = 0; i < legs.Count(); ++i) {
    LegState& state = legState[i];
    LegRecord* record = state.record;
    if (record == nullptr) continue;
    bool ownsLeg = false;
    if (enabled) {
      f32 sum = 0;
      for (u32 k = 0; k < 3; ++k) sum += ConsumeBlendFactor(state.firstJoint + k, claimed);
      ownsLeg = probeGround && sum / 3.0f >= kOwnsLeg;
    }
    const u8 ankle = record->joints.ankle;
    const JointTransform& ankleModel = pose.GetModelTransform(ankle);
    // An ankle scaled to nothing has no foot to place. The leg counts as lifted, so a later return
    // to the ground is a new plant.
    if (ZeroScale(ankleModel.scale)) {
      state.planted = false;
      state.plantTrigger = false;
      continue;
    }
    record->groundUp = up;
    record->modelUp = up;

    bool planted = false;
    if (enabled && probeGround) {
      const vec3 p = ground.worldPosition + quat::Rotate(ground.worldRotation, ankleModel.translation.Xyz());
      ground.hit = probe != nullptr && probe->CastStatic(p + vec3(0, record->upProbe, 0),
                                                         p - vec3(0, record->downProbe, 0), &ground.point,
                                                         &ground.normal);
      // Without ownership Solve still measures the height and lets its plant weight fade, so
      // footfalls go on.
      ground.mayMove = ownsLeg;
      LegSolveResult result;
      LegIK::Solve(*record, pose, ground, result);
      // h comes from the ankle height before the solve, so a plant needs both a low animated foot
      // and ground within the ray.
      planted = ground.hit && result.h >= 1.0f;
    } else {
      planted = LegIK::HeightMeasure(*record, ankleModel.translation.y) >= 1.0f;
    }

    if (planted == state.planted) {
      state.plantTrigger = false;
      continue;
    }
    state.planted = planted;
    // After SetMode the leg is unplanted, so the first change seen here is a touchdown; it is
    // swallowed and later ones trigger.
    state.plantTrigger = planted && !state.suppressTrigger;
    state.suppressTrigger = false;
    state.stateChanged = true;
    if (planted) {
      // Read again, since Solve may have moved the ankle.
      const vec3 at = pose.GetModelTransform(ankle).translation.Xyz();
      state.plantPosition = ground.worldPosition + quat::Rotate(ground.worldRotation, at);
      state.sincePlant = 0;
    }
  }
}
