/*
 * Drives a companion's locomotion with a move input that follows a cosine speed curve, and turns
 * his foot IK state into a line of text. The entity reference taken at the start is shared by all
 * the calls, and the locomotion is looked up through it afresh each time instead of being cached.
 * The report reads live state through that reference, so it has to be taken before stopping.
 */
#include "game/tour/companion_gait.h"

#include <cmath>
#include <cstdio>

#include "anim/ik/blend_node_foot_ik.h"
#include "game/player/co_controller_ai.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

namespace {

// The requested speed rises from 0.5 to 5 and falls back within the
// default run of 150 frames (his locomotion caps it at his top speed).
constexpr f32 kSpeedPeriod = 2.5f;
constexpr f32 kFrameTime = 1.0f / 60.0f;

f32 SpeedAt(f32 t) {
  // At t = 1.25 (frame 75) the turn is half a circle, the cosine is -1 and the speed peaks at 2.75
  // + 2.25 = 5.
  const f32 turn = 6.2831853f * t / kSpeedPeriod;
  return 2.75f - 2.25f * std::cos(turn);
}

}  // namespace

CoLocomotionCharacter* CompanionGait::Locomotion() const {
  Entity* companion = m_companion.Get();
  return companion != nullptr ? companion->GetComponent<CoLocomotionCharacter>() : nullptr;
}

bool CompanionGait::Start(Entity* companion) {
  m_companion.Assign(companion);
  // The lookup reads m_companion, so the assignment must come first; a failed start drops the
  // reference again.
  if (Locomotion() != nullptr) return true;
  m_companion.Release();
  return false;
}

void CompanionGait::Update(Entity* player) {
  CoLocomotionCharacter* locomotion = Locomotion();
  if (locomotion == nullptr) return;
  // Counted even while a leader is followed, so the speed curve moves on meanwhile.
  ++m_frames;
  CoTransform* transform = m_companion.Get()->GetComponent<CoTransform>();
  const vec3 ahead = transform != nullptr ? quat::Rotate(transform->GetWorldRotation(), vec3(0, 0, 1)) : vec3(0, 0, 1);
  // Once he follows a leader, his navigation walks him instead.
  CoControllerAI* follower = m_companion.Get()->GetComponent<CoControllerAI>();
  if (follower == nullptr || follower->GetLeader() == nullptr)
    locomotion->SetMoveVelocity(ahead, SpeedAt(f32(m_frames) * kFrameTime));
  if (player != nullptr) locomotion->SetLookAtRequest(m_lookSlot, player, kLOCO_HeadLook, 1, vec3(0, 1.6f, 0));
}

std::string CompanionGait::Report() const {
  CoLocomotionCharacter* locomotion = Locomotion();
  BlendNode_FootIK* feet = locomotion != nullptr ? locomotion->GetFootIKNode() : nullptr;
  if (feet == nullptr) return "";
  std::string line = ", footfalls";
  for (u32 leg = 0; leg < feet->legs.Count() && leg < 2; ++leg) {
    const vec3& at = feet->legState[leg].plantPosition;
    char part[160];
    // Adding 0.0 turns a negative zero into plain zero, which prints without a minus sign.
    std::snprintf(part, sizeof(part), "%s %s %u at (%.3f, %.3f, %.3f)", leg == 0 ? "" : ",",
                  feet->legs[leg].AnkleJoint.Text(), locomotion->GetFootfalls(leg), f64(at.x) + 0.0,
                  f64(at.y) + 0.0, f64(at.z) + 0.0);
    line += part;
  }
  return line;
}

void CompanionGait::Stop() {
  m_companion.Release();
  m_frames = 0;
  m_lookSlot = -1;
}
