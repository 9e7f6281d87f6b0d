// The animation side of an entity: its skeleton component (CoSkeleton), the
// rig's joints, and the blend stack of clips playing on the skeleton.
//
// A skeleton may follow a master skeleton (SetMaster): it then takes its
// animation from the top-most skeleton of the attach-parent chain, whose
// blend stack is the one clips are added to (GetRootSkeleton). No pose is
// evaluated yet: the blend stack only records the nodes played on each
// priority layer, with their blend times and weights, until they are
// stopped.
//
// Ownership: the entity owns its skeleton component; the component owns its
// rig and its blend stack, the blend stack its nodes. Threads: the thread
// that steps the worlds. Failures: an unknown joint name or a layer out of
// range changes nothing (and says so through the result).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"

class CoTransform;
struct Transform;

// How a played clip moves the skeleton's root.
enum : s32 {
  kROOTMOTION_None = 0,
  kROOTMOTION_TranslationAndRotation = 3,
};

// A node that plays one clip.
class BlendNode_Control {
public:
  // Allocated under the animation tag.
  BlendNode_Control(s32 animation, bool loop, const char* jointName, s32 rootMotionMode);

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  s32 animation;
  bool loop;
  std::string jointName;
  s32 rootMotionMode;
  // Stays in the stack after the clip ends.
  bool hold = false;
  // Loops within the clip's loop section.
  bool loopSection = false;
  f32 blendIn = 0.0f;
  f32 blendOut = 0.0f;
  f32 weight = 0.0f;
  bool stopping = false;
};

class BlendLayer {
public:
  // Starts the blend-out of every node of the layer.
  void StopAll(f32 blendOutTime);
  std::vector<std::unique_ptr<BlendNode_Control>> nodes;
};

class BlendStack {
public:
  static constexpr s32 kLayerCount = 8;
  // Adds the node at a priority layer (taking it over); a negative start
  // weight means full weight without blend-in and 0 with one. False (the
  // node deleted) for a layer out of range.
  bool AddNode(s32 layer, BlendNode_Control* node, f32 blendIn, f32 blendOut, f32 startWeight);
  s32 GetLayerCount() const { return kLayerCount; }
  BlendLayer* GetLayer(s32 layer) { return layer >= 0 && layer < kLayerCount ? &m_layers[layer] : nullptr; }

private:
  BlendLayer m_layers[kLayerCount];
};

// The rig: the joint names of the skeleton.
class Skeleton {
public:
  std::vector<std::string> joints;
  // Attaches the transform to the named joint (its local transform, or the
  // current one when null); false for an unknown name.
  bool AttachToJointByName(CoTransform* owner, CoTransform* transform, const char* jointName, const Transform* local);
};

class CoSkeleton : public Component {
public:
  static constexpr const char* kTypeName = "CoSkeleton";
  static constexpr EntitySlot kEntitySlot = kSLOT_Skeleton;
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoSkeleton();

  // Stores the master (released when null), the animation-map handle and
  // whether there is a master.
  void SetMaster(Entity* master, s32 animMap);
  // The top-most skeleton along the master chain (this one without a
  // master; a chain that loops ends where it would repeat).
  CoSkeleton* GetRootSkeleton();

  Entity* GetMaster() { return m_master.Get(); }
  s32 GetAnimMap() const { return m_animMap; }
  bool HasMaster() const { return m_hasMaster; }
  Skeleton& GetRig() { return m_rig; }
  BlendStack& GetBlendStack() { return m_blendStack; }

private:
  EntityRef m_master;
  s32 m_animMap = -1;
  bool m_hasMaster = false;
  Skeleton m_rig;
  BlendStack m_blendStack;
};
