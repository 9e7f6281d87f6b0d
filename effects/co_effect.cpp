/*
 * Plays one effect at the owner entity's transform and keeps it in step with the entity. The
 * running instance is known only through the handle in playing, which is resolved at each use
 * because the instance can end by itself. Play sets a new instance up, Update moves it when the
 * transform's change stamp differs from the one last seen, and once the handle no longer resolves,
 * Update applies the completion behaviour. Enabling, messages and peer changes all come down to
 * stopping the handle or calling Play.
 */
#include "effects/co_effect.h"

#include "core/text/enum_registry.h"
#include "effects/co_render_mesh.h"
#include "effects/effect.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/entity/message.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_world.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"

namespace {

// Landmarks stay visible from far away; everything else keeps each
// event's own distances (-1).
constexpr f32 kLandmarkCullNear = 2500.0f;
constexpr f32 kLandmarkCullFar = 2600.0f;

CoEffectStats g_stats;

// Null without an owner or without a transform, so a non-null result also proves that there is an
// owner.
CoTransform* OwnerTransform(const Component* component) {
  Entity* owner = component->GetOwner();
  return owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
}

}  // namespace

const CoEffectStats& GetCoEffectStats() { return g_stats; }

void RegisterEffectBehaviors() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const EnumTypeKey key = EnumKeyOf<EffectBehaviors>();
  EnumRegistry::Register(key, "kEB_DestroyOnComplete", kEB_DestroyOnComplete);
  EnumRegistry::Register(key, "kEB_RemoveOnComplete", kEB_RemoveOnComplete);
  EnumRegistry::Register(key, "kEB_LoopOnComplete", kEB_LoopOnComplete);
  EnumRegistry::Register(key, "kEB_DoNothingOnComplete", kEB_DoNothingOnComplete);
}

RTTIType* CoEffect::GetStaticType() {
  return StaticTypeRecord<CoEffect>(&Component::GetStaticType, &ClassFactory<CoEffect>, &CoEffect::GetAttributes,
                                    kMEMTAG_Entity);
}

Array<Attribute*>* CoEffect::GetAttributes() {
  // Both enums are registered before the list is built, so their value names are known to the
  // attributes that use them.
  RegisterEffectBehaviors();
  RegisterVisualTypeEnum();
  return ClassAttributeList<CoEffect, Component>([](Array<Attribute*>& list) {
    using C = CoEffect;
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, effect), "Effect")
        ->SetDescription("The effect to play.");
    AddReferenceAttribute<EffectBehaviors>(list, KW_ATTRIBUTE_OFFSET(C, behaviour), "Behavior");
    // Goes through the accessors, so setting this attribute stops or restarts the effect as
    // SetEnabled does.
    AddAttribute(list,
                 new (kMEMTAG_Attribute) AccessorAttribute<bool, C>("Enabled", &C::IsEnabled, &C::SetEnabled));
    AddReferenceAttribute<VisualType>(list, KW_ATTRIBUTE_OFFSET(C, visualType), "VisualType");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SetAtTerrainHeight), "SetAtTerrainHeight")
        ->SetDescription(
            "The position of the effect is set at the terrain height instead of the entity's y position");
  });
}

CoEffect::CoEffect() { Type = GetStaticType(); }

CoEffect::CoEffect(RsRef<Effect> effectRef, EffectBehaviors behaviourAtEnd, f32 playScale)
    : effect(effectRef), behaviour(behaviourAtEnd), scale(playScale) {
  Type = GetStaticType();
}

CoEffect::~CoEffect() = default;

// Needs the component enabled, a valid effect, an owner and a transform; otherwise it returns
// without a change. It does not stop a running instance itself, which is why Restart does so
// first.
void CoEffect::Play() {
  Entity* owner = GetOwner();
  CoTransform* transform = OwnerTransform(this);
  if (!enabled || !effect.IsValid() || owner == nullptr || transform == nullptr) return;
  // Reset first, so the opacity of a mesh that has since gone does not dim the new instance. A
  // mesh that is present also replaces the scale given to the constructor.
  meshAlpha = 1.0f;
  if (CoRenderMesh* mesh = owner->GetComponent<CoRenderMesh>()) {
    meshAlpha = mesh->GetOpacity();
    scale = mesh->instance.scale;
  }
  // Noted here so that Update leaves the instance alone until the transform changes again.
  seenTransform = transform->GetChangeStamp();
  const vec3 position = transform->GetWorldPosition();
  const quat rotation = transform->GetWorldRotation();
  SimWorld* world = owner->GetWorld();
  const s32 worldType = world != nullptr ? s32(world->GetWorldType()) : 0;
  PlayEffect(EffectManager::Get(), playing, effect, position, scale, rotation, worldType, owner, -1, 1.0f, true);
  // Counts the request, even when no instance comes of it.
  ++g_stats.plays;
  EffectInstance* instance = EffectInstance::Resolve(playing);
  if (instance == nullptr) return;
  instance->AttachToEntity(EntityRef::FromEntity(owner), vec3(0.0f, 0.0f, 0.0f));
  if (visualType == kVT_Landmark)
    instance->SetCullDistances(kLandmarkCullNear, kLandmarkCullFar);
  else
    instance->SetCullDistances(-1.0f, -1.0f);
  instance->SetColor(colour);
  instance->SetAlpha(alpha < meshAlpha ? alpha : meshAlpha);
}

// The old instance is stopped even when the effect cannot be played again. The restart is counted
// before Play, so it counts even if Play then returns because the component is disabled.
void CoEffect::Restart() {
  EffectHandle::Stop(playing, false);
  if (!effect.IsValid() || OwnerTransform(this) == nullptr) return;
  playing = PoolHandle();
  ++g_stats.restarts;
  Play();
}

void CoEffect::StartInstance() {
  if (EffectInstance* instance = EffectInstance::Resolve(playing)) instance->Start();
}

// The component's own alpha and the mesh's are kept apart and the lower one is shown. With a mesh
// alpha of 0.3, SetAlpha(0.6) shows 0.3; a later SetMeshAlpha(1) shows 0.6, because the value was
// kept.
void CoEffect::SetAlpha(f32 value) {
  alpha = value;
  if (EffectInstance* instance = EffectInstance::Resolve(playing))
    instance->SetAlpha(value < meshAlpha ? value : meshAlpha);
}

void CoEffect::SetMeshAlpha(f32 value) {
  meshAlpha = value;
  if (EffectInstance* instance = EffectInstance::Resolve(playing)) instance->SetAlpha(value < alpha ? value : alpha);
}

void CoEffect::SetEnabled(bool on) {
  if (on == enabled) return;
  if (!on) {
    EffectHandle::Stop(playing, true);
    enabled = false;
    return;
  }
  // Has to be set before Restart, since Play returns at once while the component is disabled.
  enabled = true;
  Restart();
  StartInstance();
}

void CoEffect::HandleMessage(Message* message) {
  if (message == nullptr) return;
  if (IsA(message->GetType(), HideMessage::GetStaticType())) {
    EffectHandle::Stop(playing, false);
    enabled = false;
  } else if (IsA(message->GetType(), UnhideMessage::GetStaticType())) {
    // Unlike SetEnabled, this has no test for a change: an UnhideMessage restarts the effect even
    // when it is already enabled.
    enabled = true;
    Restart();
  }
}

void CoEffect::OnDetached() {
  EffectHandle::Stop(playing, true);
  Component::OnDetached();
}

void CoEffect::Update(f32 dt) {
  Component::Update(dt);
  if (!enabled) return;
  Entity* owner = GetOwner();
  if (EffectInstance* instance = EffectInstance::Resolve(playing)) {
    CoTransform* transform = OwnerTransform(this);
    if (transform == nullptr) return;
    const u64 stamp = transform->GetChangeStamp();
    // An entity that has not moved costs no ground query and no transform update.
    if (stamp == seenTransform) return;
    seenTransform = stamp;
    vec3 position = transform->GetWorldPosition();
    if (SetAtTerrainHeight) {
      SimWorld* world = owner->GetWorld();
      PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
      f32 ground = position.y;
      // Off the ground (no tile, no hit) the entity's own height stays.
      if (physics != nullptr && physics->GetGroundHeight(position, &ground, false, kQUERY_Static)) position.y = ground;
    }
    EffectInstance::SetTransform(instance, position, transform->GetWorldRotation());
    return;
  }
  // Reached whenever no instance resolves, which covers an effect that never started as well as
  // one that has finished.
  switch (behaviour) {
    case kEB_DestroyOnComplete:
      if (owner != nullptr) owner->QueueDelete();
      break;
    case kEB_RemoveOnComplete:
      // The component may be gone after this call, so nothing below may touch its members.
      if (owner != nullptr) owner->DestroyComponent(this);
      break;
    case kEB_LoopOnComplete:
      Play();
      break;
    case kEB_DoNothingOnComplete:
      break;
  }
}

void CoEffect::OnPeerAdded(Component* peer) {
  Component::OnPeerAdded(peer);
  if (peer == nullptr) return;
  if (IsA(peer->GetType(), CoTransform::GetStaticType())) {
    // Covers a transform that is added after this component, when an earlier Play would have found
    // none. Play itself checks the enabled flag.
    if (effect.IsValid()) Play();
  }
}

void CoEffect::OnPeerRemoved(Component* peer) {
  // Without a transform Update could no longer move the instance, so it is stopped here.
  if (peer != nullptr && IsA(peer->GetType(), CoTransform::GetStaticType())) EffectHandle::Stop(playing, true);
  Component::OnPeerRemoved(peer);
}
