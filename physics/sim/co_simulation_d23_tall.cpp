/*
 * Lets a two-particle pendulum drive the turn of one rig joint. Attaching reads both joints from
 * the current pose, builds and finalizes the solver, and puts an adjustment node into the blend
 * stack. Each update anchors the solver to the pose, feeds it the owner's motion since the last
 * update, steps it and hands the resulting turn to the node. adjustRotation carries that turn into
 * the next update, where it is taken out of the pose before pose and pendulum are compared. The
 * solver pointer doubles as the switch: while it is null, nothing is simulated.
 */
#include "physics/sim/co_simulation_d23_tall.h"

#include <cmath>

#include "anim/blend/blend_node_adjust.h"
#include "anim/blend/blend_stack.h"
#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "core/math/scalar.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "physics/sim/verlet_sim.h"

namespace {

struct TallNames {
  Name cage = Name::Intern("Cage", kNAME_Static);
  Name prop = Name::Intern("Cage_Prop", kNAME_Static);
};

// Interning waits for the first call, so it does not depend on the order in which static objects
// of different files are built.
const TallNames& GetTallNames() {
  static const TallNames names;
  return names;
}

// unit(v), or v itself below a length of 1e-5.
vec3 UnitOrSelf(const vec3& v) {
  // The result is not always unit length. If the two particles coincide, the near-zero vector
  // gives a dot product near 0, so Update keeps its last turn and GetSwingAngle reports about 90
  // degrees.
  const f32 length = v.Length();
  return length >= 1e-5f ? v * (1.0f / length) : v;
}

}  // namespace

RTTIType* CoSimulation_D23_Tall::GetStaticType() {
  return StaticTypeRecord<CoSimulation_D23_Tall>(&Component::GetStaticType, &ClassFactory<CoSimulation_D23_Tall>,
                                                 &CoSimulation_D23_Tall::GetAttributes, kMEMTAG_VerletSim);
}

Array<Attribute*>* CoSimulation_D23_Tall::GetAttributes() { return Component::GetAttributes(); }

CoSimulation_D23_Tall::CoSimulation_D23_Tall() {
  Type = GetStaticType();
  // The order matters: entry 0 is the joint that turns and anchors particle 0, entry 1 gives the
  // pendulum's far end.
  jointNames.PushBack(GetTallNames().cage);
  jointNames.PushBack(GetTallNames().prop);
}

CoSimulation_D23_Tall::~CoSimulation_D23_Tall() {
  // The node stays in its stack with the last offset; it must not call
  // back into a component that is gone.
  if (adjustNode != nullptr && adjustNode->deleteListener == this) adjustNode->deleteListener = nullptr;
  adjustNode = nullptr;
  delete sim;
  sim = nullptr;
}

Skeleton* CoSimulation_D23_Tall::TopSkeleton() const {
  Entity* owner = GetOwner();
  CoSkeleton* skeleton = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
  return skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
}

mat4 CoSimulation_D23_Tall::OwnerWorldMatrix() const {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  // With identity on every call the differences taken in Update are zero, so the solver sees no
  // owner motion.
  if (transform == nullptr) return mat4::Identity();
  return mat4::FromQuatPosition(transform->GetWorldRotation(), transform->GetWorldPosition());
}

bool CoSimulation_D23_Tall::OnDelete(BlendNode* node) {
  if (node == adjustNode) adjustNode = nullptr;
  return true;
}

void CoSimulation_D23_Tall::OnAttached() {
  Component::OnAttached();
  Skeleton* top = TopSkeleton();
  const Rig* rig = top != nullptr ? top->GetRig() : nullptr;
  // An existing solver is kept, so attaching twice without a detach adds neither a second solver
  // nor a second node.
  if (rig == nullptr || sim != nullptr) return;
  jointIndices[0] = rig->FindJoint(jointNames[0], 0, true);
  jointIndices[1] = jointIndices[0] != kRigNoJoint ? rig->FindJoint(jointNames[1], 0, true) : kRigNoJoint;
  if (jointIndices[0] == kRigNoJoint || jointIndices[1] == kRigNoJoint) return;

  SkeletonPose& pose = top->GetPose();
  const JointTransform A = pose.GetModelTransform(jointIndices[0]);
  const JointTransform B = pose.GetModelTransform(jointIndices[1]);
  const vec3 a = A.translation.Xyz();
  const vec3 b = B.translation.Xyz();
  restAxis = UnitOrSelf(b - a);
  ownerMatrix = OwnerWorldMatrix();

  const vec3 points[2] = {a, b};
  sim = new VerletSim(b, A.rotation, 2, points);
  if (sim == nullptr) return;
  sim->AddRestPosPin(vec3(), 0, 1.0f);
  sim->AddStick(0, 1, (a - b).Length(), 0.9f);
  sim->AddConeLimit();
  sim->gravityScale = 1.5f;
  sim->damping = 0.998f;
  sim->thickness = 1.0f;
  sim->rootDamping = vec3(0, 0, 0);
  sim->rootRotationDamping = vec3(0, 0, 0);
  // The solver is given a pointer to this matrix, so it has static storage and outlives the call.
  static const mat4 identity = mat4::Identity();
  sim->jointFrames = &identity;
  sim->jointFrameCount = 1;
  sim->Finalize();

  CoSkeleton* skeleton = GetOwner()->GetComponent<CoSkeleton>();
  BlendStack* stack = skeleton != nullptr ? skeleton->GetRootSkeleton() : nullptr;
  if (stack != nullptr) {
    adjustNode = new BlendNode_Adjust(1, jointNames);
    if (adjustNode != nullptr) {
      adjustNode->deleteListener = this;
      stack->AddNode(16, adjustNode, 0.1f, 0.1f, -1.0f);
    }
  }
  // The parent's pose is sampled once, here; Update converts its turn with this stored rotation. A
  // joint with a negative parent index leaves parentRotation as it was.
  const s16 parent = rig->parents[jointIndices[0]];
  if (parent >= 0) {
    const JointTransform& up = pose.GetModelTransform(u32(parent));
    parentPosition = up.translation.Xyz();
    parentRotation = up.rotation;
  }
  adjustRotation = quat::Identity();
}

void CoSimulation_D23_Tall::OnDetached() {
  delete sim;
  sim = nullptr;
  Component::OnDetached();
}

void CoSimulation_D23_Tall::Update(f32 dt) {
  Component::Update(dt);
  Skeleton* top = sim != nullptr ? TopSkeleton() : nullptr;
  if (top == nullptr) return;
  SkeletonPose& pose = top->GetPose();
  const vec3 a = pose.GetModelTransform(jointIndices[0]).translation.Xyz();
  const vec3 b = pose.GetModelTransform(jointIndices[1]).translation.Xyz();

  const mat4 M = OwnerWorldMatrix();
  const mat4 inverse = mat4::Inverse(M);
  // Multiplies a row vector by the rotation part of the inverse, leaving translation out, because
  // differences have a direction but no place. World differences become owner-space ones.
  auto rotateBack = [&](const vec3& v) {
    return vec3(v.x * inverse.m[0][0] + v.y * inverse.m[1][0] + v.z * inverse.m[2][0],
                v.x * inverse.m[0][1] + v.y * inverse.m[1][1] + v.z * inverse.m[2][1],
                v.x * inverse.m[0][2] + v.y * inverse.m[1][2] + v.z * inverse.m[2][2]);
  };
  const vec3 linear = rotateBack(M.Row3(3) - ownerMatrix.Row3(3));
  // The change of the owner's third axis stands in for its rotation since the last update. Like
  // linear, it is a plain difference, not divided by dt.
  const vec3 angular = rotateBack(M.Row3(2) - ownerMatrix.Row3(2));
  sim->AnchorToPose(jointIndices[0], pose, false);
  sim->SetMotion(linear, angular);
  sim->Step(dt);
  ownerMatrix = M;

  const vec3 s = UnitOrSelf(sim->positions[1].Xyz() - sim->positions[0].Xyz());
  const f32 normSq = quat::Dot(adjustRotation, adjustRotation);
  // Conjugate over squared norm is the true inverse even when rounding has moved the quaternion
  // off unit length; a zero quaternion falls back to identity instead of dividing by zero.
  const quat undo = normSq > 0.0f ? quat::Conjugate(adjustRotation) * (1.0f / normSq) : quat::Identity();
  const vec3 p = UnitOrSelf(quat::Rotate(undo, b - a));
  // At 60 degrees the dot product is 0.5 and the turn is renewed; at 80 degrees it is about 0.17
  // and the function returns before touching adjustRotation or the node.
  if (vec3::Dot(p, s) < 0.19f) return;
  adjustRotation = quat::FromTo(s, p, vec3(-1, 0, 0));
  if (adjustNode == nullptr) return;
  JointTransform offset;
  offset.translation = vec4(0, 0, 0, 0);
  // Conjugating by the parent's rotation re-expresses the model-space turn in the parent's axes;
  // with an identity parent the offset equals adjustRotation.
  offset.rotation =
      quat::Multiply(quat::Multiply(quat::Conjugate(parentRotation), adjustRotation), parentRotation);
  adjustNode->SetJointOffset(jointNames[0], offset);
}

f32 CoSimulation_D23_Tall::GetSwingAngle() const {
  if (sim == nullptr) return 0.0f;
  const vec3 d = UnitOrSelf(sim->positions[1].Xyz() - sim->positions[0].Xyz());
  // Rounding can push the dot product of two unit vectors slightly past 1, outside the domain of
  // acos, hence the clamp. A dot product of 0.5 gives 60 degrees.
  return Math::Acos(Math::ClampUnit(vec3::Dot(d, restAxis))) * Math::kRadToDeg;
}
