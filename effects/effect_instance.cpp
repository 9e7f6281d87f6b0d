#include "effects/effect_instance.h"

#include "core/memory/memory.h"
#include "effects/effect_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

void* EffectInstance::operator new(std::size_t size) noexcept { return MemNew(size, kMEMTAG_Effect); }

void EffectInstance::operator delete(void* block) noexcept { MemDelete(block); }

EffectInstance* EffectInstance::Resolve(const PoolHandle& handle) {
  EffectManager* manager = EffectManager::Get();
  return manager != nullptr ? manager->Resolve(handle) : nullptr;
}

void EffectInstance::Release(EffectInstance* instance) {
  if (instance != nullptr) instance->released = true;
}

void EffectInstance::SetColour(EffectInstance* instance, const Color& colour) {
  if (instance != nullptr) instance->colour = colour;
}

void EffectInstance::SetVariation(EffectInstance* instance, f32 value) {
  if (instance != nullptr) instance->variation = value;
}

void EffectHandle::Stop(const PoolHandle& handle, bool release) {
  if (EffectManager* manager = EffectManager::Get()) manager->StopInstance(handle, release);
}

void EffectInstance::SetOwnerEntity(EffectInstance* instance, Entity* entity, const vec3& offset) {
  if (instance == nullptr) return;
  instance->owner = entity;
  instance->ownerOffset = offset;
}

void EffectInstance::AttachTo(EffectInstance* instance, CoTransform* transform) {
  if (instance == nullptr) return;
  instance->attachedTo.Assign(transform != nullptr ? transform->GetOwner() : nullptr);
  if (transform != nullptr) SetTransform(instance, transform->GetWorldPosition(), transform->GetWorldRotation());
}

void EffectInstance::SetTransform(EffectInstance* instance, const vec3& position, const quat& rotation) {
  if (instance == nullptr) return;
  instance->position = position;
  instance->orientation = rotation;
  ++instance->transformVersion;
}
