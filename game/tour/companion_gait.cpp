#include "game/tour/companion_gait.h"

#include <cmath>
#include <cstdio>

#include "anim/anim_enums.h"
#include "anim/blend/blend_node_control.h"
#include "anim/blend/blend_node_look_at.h"
#include "anim/blend/blend_node_motion.h"
#include "anim/co_skeleton.h"
#include "anim/ik/blend_node_foot_ik.h"
#include "anim/resource/anim_resource.h"
#include "core/text/text_input_data_stream.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/values/record_value_kinds.h"

namespace {

constexpr const char* kCycles[] = {"Characters/Vessa/Walk", "Characters/Vessa/Jog", "Characters/Vessa/Run"};
// The requested speed rises from 0.5 to 5 and falls back within the
// default run of 150 frames.
constexpr f32 kSpeedPeriod = 2.5f;
constexpr f32 kFrameTime = 1.0f / 60.0f;

f32 SpeedAt(f32 t) {
  const f32 turn = 6.2831853f * t / kSpeedPeriod;
  return 2.75f - 2.25f * std::cos(turn);
}

}  // namespace

const char* const CompanionGait::kCompanionLegs =
    "[LegSetup{HipJoint=LeftThigh;KneeJoint=LeftShin;AnkleJoint=LeftFoot;ToeJoint=LeftToe;},"
    "LegSetup{HipJoint=RightThigh;KneeJoint=RightShin;AnkleJoint=RightFoot;ToeJoint=RightToe;}]";

bool CompanionGait::Start(Entity* companion) {
  CoSkeleton* skeleton = companion != nullptr ? companion->GetComponent<CoSkeleton>() : nullptr;
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  if (stack == nullptr) return false;
  RsRef<AnimResource> cycles[3];
  for (u32 i = 0; i < 3; ++i) {
    cycles[i] = AnimResourceFromName(kCycles[i]);
    if (!cycles[i].IsValid()) return false;
  }
  Array<LegSetup> legs{kMEMTAG_Container};
  TextInputDataStream text(kCompanionLegs, 0);
  RecordListKind<LegSetup>::Read(text, legs);
  if (text.HasErrors() || legs.Count() != 2) return false;

  m_motion = new BlendNode_Motion();
  for (const RsRef<AnimResource>& cycle : cycles) {
    auto* node = new BlendNode_Control(cycle, true, Name(), kRMF_Rotation | kRMF_Translation);
    m_motion->forward.PushBack({node, BlendNode_Motion::NaturalSpeed(node)});
  }
  m_motion->SetSpeed(SpeedAt(0));
  m_feet = new BlendNode_FootIK(legs, false, true);
  m_look = new BlendNode_LookAt(Name::Intern("Head"), vec3(0, 0, 1), vec3(0, 1, 0));
  m_look->targetInWorld = 1;
  m_look->targetIsDirection = 0;
  stack->AddNode(kAP_Movement, m_motion, 0.2f, 0.2f, -1.0f);
  stack->AddNode(kAP_FootIK, m_feet, 0.0f, 0.2f, -1.0f);
  stack->AddNode(kAP_HeadLook, m_look, 0.5f, 0.2f, -1.0f);
  m_companion.Assign(companion);
  return true;
}

bool CompanionGait::Alive() const { return m_motion != nullptr && m_companion.Get() != nullptr; }

void CompanionGait::Update(Entity* player) {
  if (!Alive()) return;
  ++m_frames;
  m_motion->SetSpeed(SpeedAt(f32(m_frames) * kFrameTime));
  CoTransform* target = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  if (target != nullptr) m_look->target = target->GetWorldPosition() + vec3(0, 1.6f, 0);
  // A trigger lasts until the node's next evaluation, which need not come
  // with every step: count each change of a foot's state once.
  for (u32 leg = 0; leg < 2; ++leg) {
    BlendNode_FootIK::LegState& state = m_feet->legState[leg];
    if (!state.stateChanged) continue;
    state.stateChanged = false;
    if (state.plantTrigger) ++m_footfalls[leg];
  }
}

std::string CompanionGait::Report() const {
  if (!Alive()) return "";
  std::string line = ", footfalls";
  for (u32 leg = 0; leg < 2; ++leg) {
    const vec3& at = m_feet->legState[leg].plantPosition;
    char part[160];
    std::snprintf(part, sizeof(part), "%s %s %u at (%.3f, %.3f, %.3f)", leg == 0 ? "" : ",",
                  m_feet->legs[leg].AnkleJoint.Text(), m_footfalls[leg], f64(at.x) + 0.0, f64(at.y) + 0.0,
                  f64(at.z) + 0.0);
    line += part;
  }
  return line;
}

void CompanionGait::Stop() {
  m_companion.Release();
  m_motion = nullptr;
  m_feet = nullptr;
  m_look = nullptr;
}
