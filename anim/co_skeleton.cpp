#include "anim/co_skeleton.h"

#include "core/memory/memory.h"
#include "object/entity/co_transform.h"

BlendNode_Control::BlendNode_Control(s32 animation_, bool loop_, const char* jointName_, s32 rootMotionMode_)
    : animation(animation_), loop(loop_), jointName(jointName_ != nullptr ? jointName_ : ""),
      rootMotionMode(rootMotionMode_) {}

void* BlendNode_Control::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_AnimRuntime); }
void BlendNode_Control::operator delete(void* block) noexcept { MemDelete(block); }

void BlendLayer::StopAll(f32 blendOutTime) {
  for (auto& node : nodes) {
    node->stopping = true;
    node->blendOut = blendOutTime;
  }
}

bool BlendStack::AddNode(s32 layer, BlendNode_Control* node, f32 blendIn, f32 blendOut, f32 startWeight) {
  BlendLayer* target = GetLayer(layer);
  if (target == nullptr) {
    delete node;
    return false;
  }
  node->blendIn = blendIn;
  node->blendOut = blendOut;
  node->weight = startWeight >= 0.0f ? startWeight : (blendIn > 0.0f ? 0.0f : 1.0f);
  target->nodes.emplace_back(node);
  return true;
}

bool Skeleton::AttachToJointByName(CoTransform* owner, CoTransform* transform, const char* jointName,
                                   const Transform* local) {
  if (owner == nullptr || transform == nullptr || jointName == nullptr) return false;
  for (const std::string& joint : joints) {
    if (joint != jointName) continue;
    // Joints have no poses yet: a joint sits at the skeleton's own origin.
    transform->SetParent(owner, local);
    return true;
  }
  return false;
}

RTTIType* CoSkeleton::GetStaticType() {
  return StaticTypeRecord<CoSkeleton>(&Component::GetStaticType, &ClassFactory<CoSkeleton>,
                                      &CoSkeleton::GetAttributes, kMEMTAG_AnimRuntime);
}

Array<Attribute*>* CoSkeleton::GetAttributes() { return Component::GetAttributes(); }

CoSkeleton::CoSkeleton() { Type = GetStaticType(); }

void CoSkeleton::SetMaster(Entity* master, s32 animMap) {
  if (master != nullptr)
    m_master.Assign(master);
  else
    m_master.Release();
  m_animMap = animMap;
  m_hasMaster = master != nullptr;
}

CoSkeleton* CoSkeleton::GetRootSkeleton() {
  CoSkeleton* current = this;
  // A chain longer than this loops back on itself.
  for (int guard = 0; guard < 64 && current->m_hasMaster; ++guard) {
    Entity* master = current->m_master.Get();
    CoSkeleton* next = master != nullptr ? master->GetComponent<CoSkeleton>() : nullptr;
    if (next == nullptr || next == this) break;
    current = next;
  }
  return current;
}
