// CoSkeleton: the component that makes an entity animated. It names the
// entity's Rig and attachment-point table, creates the entity's Skeleton
// and BlendStack when it is attached with a rig, and is driven by its
// simulation world in two passes per step (UpdateAnimation, then
// UpdateRoot). It can follow another entity three ways: as an attached part
// sharing the skeleton of the entity it hangs on (SetAttachParent), as a
// follower that copies four base layers of a master's stack every step
// (SetMaster), and as a pose copy (CopyPoseByJointNames).
//
// Gameplay code reaches the blend stack to play animations through
// GetRootSkeleton, the skeleton of the same top-most component through
// GetRootSkeletonObject. The attach-parent walk stops after 16 steps (a
// cycle) and at the last entity that still has a skeleton component.
//
// Ownership: the entity owns the component; the component owns its
// skeleton and blend stack from attachment (with a rig that loads) until
// detachment. Threads: the game thread; the tasks UpdateAnimation starts are
// finished by the world before UpdateRoot. Failures: a rig that cannot be
// had leaves the component without skeleton, and every update then does
// nothing; stale entity references are cleared when found.
#pragma once

#include "anim/attach/attachment_slot_record.h"
#include "anim/attachment_point_table_ref.h"
#include "anim/blend/blend_stack.h"
#include "anim/rig_rs_manager.h"
#include "anim/skeleton.h"
#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

class CoTransform;
class TaskDispatcher;

class CoSkeleton : public Component {
public:
  static constexpr const char* kTypeName = "CoSkeleton";
  static constexpr EntitySlot kEntitySlot = kSLOT_Skeleton;
  static constexpr s32 kMaxAttachDepth = 16;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSkeleton();
  ~CoSkeleton() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;
  void OnPeerAdded(Component* peer) override;
  void OnPeerRemoved(Component* peer) override;

  // The blend stack and skeleton of the top-most component along the
  // attach-parent chain (null without skeleton).
  BlendStack* GetRootSkeleton();
  Skeleton* GetRootSkeletonObject();
  CoSkeleton* GetRootComponent();

  // Hangs this component on the entity's skeleton (taking its rig); null
  // clears both.
  void SetAttachParent(Entity* entity);
  Entity* GetAttachParent() { return m_attachParent.Get(); }
  void SetMaster(Entity* master, s32 animMap);
  Entity* GetMaster() { return m_master.Get(); }
  // Hangs the transform on the named joint of the skeleton this one
  // follows (its own without an attach parent); false for an unknown joint.
  bool AttachToJointByName(CoTransform* transform, const Name& name, const Transform* offset);
  s32 GetAnimMap() const { return m_masterMap; }
  bool HasMaster() const { return m_hasMaster != 0; }

  // Evaluates the pose now (after a teleport); nothing on an attached part.
  void ForcePoseUpdate(bool stepStack);
  // Copies the owner transform's placement into the root transform.
  void SyncTransform(bool doIt);
  // The world's first (pass 0) and second (pass 1) skeleton passes;
  // false defers the component to the second pass.
  bool UpdateAnimation(TaskDispatcher* dispatcher, s32 pass, f32 dt);
  void UpdateRoot();
  // This component's top-most pose takes the source's joints by name.
  bool CopyPoseByJointNames(CoSkeleton* source);

  Skeleton* GetSkeleton() const { return m_skeleton; }
  BlendStack* GetBlendStack() const { return m_blendStack; }
  // The absolute-positioning switch: while on, the entity's transform is
  // the captured root transform plus the stack's root motion.
  void SetRootMotionDrive(bool on) { m_rootMotionDrive = on ? 1 : 0; }
  bool GetRootMotionDrive() const { return m_rootMotionDrive != 0; }
  void SetRootTransform(const vec3& position, const quat& rotation) {
    m_rootPosition = position;
    m_rootRotation = rotation;
  }
  const vec3& GetRootPosition() const { return m_rootPosition; }
  const quat& GetRootRotation() const { return m_rootRotation; }
  // The last level at which morphs play (a render mesh hands over its
  // set's deepest blend-shape level); the animated skeleton takes it too.
  void SetMorphLevelLimit(u8 limit) {
    m_morphLevelLimit = limit;
    if (m_skeleton != nullptr) m_skeleton->SetMorphLevelLimit(limit);
  }
  u8 GetMorphLevelLimit() const { return m_morphLevelLimit; }

  RsRef<::Rig> Rig;

private:
  void CreateSkeleton();
  void DestroySkeleton();
  bool HasLiveAttachParent();

  Skeleton* m_skeleton = nullptr;
  BlendStack* m_blendStack = nullptr;
  EntityRef m_attachParent;
  u8 m_morphLevelLimit = 255;
  u8 m_rootMotionDrive = 0;
  vec3 m_rootPosition;
  quat m_rootRotation = quat::Identity();
  u8 m_hasMaster = 0;
  EntityRef m_master;
  s32 m_masterMap = -16;
  EntityRef m_self;

public:
  u8 slotsSized = 0;
  u8 slotsEnabled = 1;
  Array<AttachmentSlotRecord> occupancy{kMEMTAG_AnimRuntime};
  RsRef<::AttachmentPointTable> AttachmentPointTable;
  Array<Name> FaceJoints;
  bool DebugDrawSkeleton = false;
  bool DebugDrawJointAxes = false;
  bool DebugDrawJointNames = false;
};
