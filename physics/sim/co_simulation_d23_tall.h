// CoSimulation_D23_Tall: makes a tall prop carried by a character sway as
// a pendulum. The rig joints "Cage" and its child "Cage_Prop" form a
// two-particle VerletSim, run inline every update; the swinging direction,
// held within 35 degrees of its rest direction, turns "Cage" through a
// BlendNode_Adjust at layer 16. When the pendulum leaves the posed
// direction by more than about 79 degrees (dot product below 0.19) the last
// turn stays in force.
//
// Ownership: the component owns its solver; the blend stack owns the
// adjustment node, which stays there after the component is detached or
// destroyed, holding the last offset. The component is the node's delete
// listener and forgets the node when the stack deletes it (and lets go of
// the node when it is destroyed itself). Threads: the thread that ticks
// the owner's world. Failures: a rig without both joints, or an owner
// without a skeleton when attached, leaves the component without a solver,
// and its updates do nothing.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/component.h"

class BlendNode_Adjust;
class Skeleton;
class VerletSim;

class CoSimulation_D23_Tall : public Component, public BlendNode::DeleteListener {
public:
  static constexpr const char* kTypeName = "CoSimulation_D23_Tall";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSimulation_D23_Tall();
  ~CoSimulation_D23_Tall() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  bool OnDelete(BlendNode* node) override;

  // The angle in degrees between the pendulum's current direction and its
  // rest direction (model space); 0 without a solver.
  f32 GetSwingAngle() const;

  VerletSim* sim = nullptr;
  BlendNode_Adjust* adjustNode = nullptr;
  Array<Name> jointNames{kMEMTAG_PhysicsRuntime};
  u8 jointIndices[2] = {255, 255};
  vec3 parentPosition;
  quat parentRotation = quat::Identity();
  vec3 restAxis;
  mat4 ownerMatrix = mat4::Identity();
  quat adjustRotation = quat::Identity();

private:
  Skeleton* TopSkeleton() const;
  mat4 OwnerWorldMatrix() const;
};
