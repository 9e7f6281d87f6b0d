/*
 * Shows the live particles of an invisible particle system as entities and child effects, looked
 * up by particle id. CreateInstance fills a running copy and creates its system last; Start sets
 * the system emitting, and Update or UpdateMoved then calls RunParticlePass, which carries
 * survivors from the current pair of tables into the spare pair, adds newcomers, ends what is left
 * behind and swaps the pairs. The spare pair is empty between passes, so Stop, Release,
 * EndParticles and the destructor need only the current one. The system is held by handle, so a
 * method that needs it resolves it anew and copes with null.
 */
#include "effects/events/metaparticle_event.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/co_render_mesh.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_enums.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/handles/rs_handle.h"

namespace {

// Shared by all metaparticle copies and only counted up, so the figures are totals and not the
// number alive now.
MetaparticleCounts g_counts;

void MetaparticleEventTable(Array<Attribute*>& list) {
  using C = MetaparticleEvent;
  AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, ChildEffect), "ChildEffect");
  AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(C, DeathEffect), "DeathEffect");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, PrototypeName), "Prototype");
}

// Indexes the array through its own element type before converting to ParticleRecord, so the step
// between records is right for either layout. Particles64 wins when both are set. The index is not
// checked here, so the caller must keep it below LiveCount.
const ParticleRecord* RecordAt(const ParticleSystemInstance& running, u32 i) {
  if (running.Particles64 != nullptr) return &running.Particles64[i];
  return running.Particles48 != nullptr ? &running.Particles48[i] : nullptr;
}

// Sizes a table for `count` entries without giving back room it already
// has, so a steady pass reuses its storage.
template <class V>
void PrepareTable(HashTable<u32, V>& table, u32 count) {
  table.Clear();
  // At least 8 entries are asked for. A count of 5 gives 8; with a count of 20 a table of capacity
  // 8 goes through Reserve(20), while one of capacity 32 is only rehashed at 32.
  const u32 wanted = count < 8 ? 8 : count;
  if (table.Capacity() < wanted)
    table.Reserve(wanted);
  else
    table.Rehash(table.Capacity());
}

// The entity the system was made for, or null when it is gone.
Entity* OwnerOf(const ParticleSystemInstance& running) {
  return running.SkeletonEntity >= 0 ? EntityHandleTable::Get().GetEntity(running.SkeletonEntity) : nullptr;
}

// Only a reference that still resolves is queued and counted, so an entity that is already gone
// does not add to the removed total.
void QueueDeleteEntity(EntityRef& ref) {
  if (Entity* entity = ref.Get()) {
    entity->QueueDelete();
    ++g_counts.removed;
  }
}

}  // namespace

const MetaparticleCounts& GetMetaparticleCounts() { return g_counts; }

// --- the event --------------------------------------------------------------------------------

RTTIType* MetaparticleEvent::GetStaticType() {
  return StaticTypeRecord<MetaparticleEvent>(&ParticleEvent::GetStaticType, &ClassFactory<MetaparticleEvent>,
                                             &MetaparticleEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* MetaparticleEvent::GetAttributes() {
  return ClassAttributeList<MetaparticleEvent, ParticleEvent>(&MetaparticleEventTable);
}

RTTIPrototype* MetaparticleEvent::ResolvePrototype() {
  // A failed lookup leaves Prototype null, so the next instance asks again; while Prototype holds
  // a result the name is not looked up.
  if (Prototype.Get() == nullptr && !PrototypeName.IsEmpty()) Prototype.Set(FindPrototype(PrototypeName));
  return Prototype.Get();
}

EventInstance* MetaparticleEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask,
                                                 const Transform& transform, f32 scale, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Metaparticle) == 0) return nullptr;
  auto* instance = new MetaparticleEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  instance->childEffect = ChildEffect;
  instance->deathEffect = DeathEffect;
  instance->prototype.Set(ResolvePrototype());
  instance->domain = GetKnownDomain(kKD_GameMission);
  const EffectSkeletonSource* source = EffectSkeletonSource::Get();
  if (owner != nullptr && !AttachJoint.IsEmpty() && source->HasSkeleton(owner)) {
    // Only joints are followed: an attachment point's entry lies past the
    // joints and is no joint index.
    const s32 found = source->FindName(owner, AttachJoint);
    // In the joint field 255 means not attached, so the highest joint that can be followed is 254.
    if (found >= 0 && u32(found) < source->GetJointCount(owner) && found < 255) instance->joint = u8(found);
  }
  instance->system = CreateSystem(effect, transform, scale, world, owner);
  return instance;
}

// --- the running copy -----------------------------------------------------------------------

RTTIType* MetaparticleEventInstance::GetStaticType() {
  // No factory is given, since a copy needs the constructor arguments that CreateInstance passes.
  return StaticTypeRecord<MetaparticleEventInstance>(&EventInstance::GetStaticType, nullptr,
                                                     &RTTIObject::GetAttributes, kMEMTAG_Effect);
}

MetaparticleEventInstance::MetaparticleEventInstance(const Transform& transform_, Entity* owner_,
                                                     const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

MetaparticleEventInstance::~MetaparticleEventInstance() {
  HashTable<u32, PoolHandle>& children = Children();
  HashTable<u32, EntityRef>& entities = Entities();
  // Unlike EndLeftOver, this plays no death effects: the entities are queued and the children
  // simply released.
  for (auto it = entities.Begin(); it.IsValid(); entities.Next(it)) QueueDeleteEntity(it.Value());
  for (auto it = children.Begin(); it.IsValid(); children.Next(it))
    EffectInstance::Release(EffectInstance::Resolve(it.Value()));
  ParticleSystemInstance* running = Resolve();
  // The system belongs to the particle manager and can outlast this copy, so it is asked to end;
  // in kPSS_Released it already has.
  if (running != nullptr && running->State != kPSS_Released) running->PendingState = kPSS_Kill;
}

ParticleSystemInstance* MetaparticleEventInstance::Resolve() const {
  ParticleManager* manager = ParticleManager::Get();
  return manager != nullptr ? manager->Resolve(system) : nullptr;
}

void MetaparticleEventInstance::DeleteEntities() {
  // Child handles are only forgotten here, neither stopped nor released, so a caller has to deal
  // with the children first, as Stop and Release do.
  HashTable<u32, PoolHandle>& children = Children();
  HashTable<u32, EntityRef>& entities = Entities();
  for (auto it = entities.Begin(); it.IsValid(); entities.Next(it)) QueueDeleteEntity(it.Value());
  entities.Clear();
  children.Clear();
}

void MetaparticleEventInstance::Start() {
  Entities().Clear();
  Children().Clear();
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return;
  if (running->State != kPSS_Released && running->State != kPSS_Finished) {
    // State is written directly, not through PendingState, so the system is emitting at once and
    // not from its next update.
    running->State = kPSS_Emitting;
    running->StorePreviousTransform();
  }
  // The particles themselves are never drawn: their entities are.
  running->AlphaScale = 0.0f;
}

void MetaparticleEventInstance::Stop() {
  // The children are stopped before DeleteEntities runs, because that empties the table their
  // handles are in.
  HashTable<u32, PoolHandle>& children = Children();
  for (auto it = children.Begin(); it.IsValid(); children.Next(it))
    if (EffectInstance* child = EffectInstance::Resolve(it.Value())) child->Stop();
  ParticleSystemInstance* running = Resolve();
  if (running != nullptr && running->State != kPSS_Released && running->State != kPSS_Finished)
    running->PendingState = kPSS_Stopped;
  DeleteEntities();
}

void MetaparticleEventInstance::Release() {
  HashTable<u32, PoolHandle>& children = Children();
  for (auto it = children.Begin(); it.IsValid(); children.Next(it))
    EffectInstance::Release(EffectInstance::Resolve(it.Value()));
  ParticleSystemInstance* running = Resolve();
  // Here kPSS_Finished is the release request, while kPSS_Released is the end state in which
  // Update calls EndParticles; the two are easily mixed up.
  if (running != nullptr && running->State != kPSS_Released) running->PendingState = kPSS_Finished;
  DeleteEntities();
}

void MetaparticleEventInstance::UnloadResources() {
  if (auto* event = static_cast<ParticleEvent*>(GetEvent())) event->ParticleSystem.Unload();
  if (childEffect.IsValid()) childEffect.Unload();
  if (deathEffect.IsValid()) deathEffect.Unload();
  Entities().Clear();
  Children().Clear();
}

void MetaparticleEventInstance::SetTransform(const Transform& value) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return;
  Entity* holder = owner.Get();
  const EffectSkeletonSource* source = EffectSkeletonSource::Get();
  // While the joint can be followed, the value passed in is ignored and the joint's model
  // transform is placed under the owner's world transform. The joint count is asked for on each
  // call, so an index past the present rig falls back to the value.
  if (joint != 255 && holder != nullptr && source->HasSkeleton(holder) && joint < source->GetJointCount(holder))
    transform = Transform::Combine(source->GetOwnerWorldTransform(holder), source->GetJointModelTransform(holder, joint));
  else
    transform = value;
  running->SetTransform(transform.rotation, transform.position);
}

s32 MetaparticleEventInstance::Update(f32) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return kEFS_Finished;
  const s32 state = running->State;
  // Passing the copy's own transform means that an emitter whose skeleton has gone stays where the
  // joint last put it.
  if (joint != 255 && state != kPSS_Released && state != kPSS_Idle) SetTransform(transform);
  RunParticlePass(*running);
  // This comes after the pass, so whatever the pass still made for a released system is ended in
  // the same update.
  if (state == kPSS_Released) EndParticles();
  // The system's state is returned as the effect state, next to kEFS_Finished above, so the kPSS
  // and kEFS values have to agree.
  return state;
}

s32 MetaparticleEventInstance::UpdateMoved(f32, const Transform& value) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return kEFS_Finished;
  const s32 state = running->State;
  // Unlike Update, this moves the emitter without a joint too, since the effect itself has a new
  // transform.
  if (state != kPSS_Released && state != kPSS_Idle) SetTransform(value);
  RunParticlePass(*running);
  if (state == kPSS_Released) EndParticles();
  return state;
}

void MetaparticleEventInstance::AttachTo(const EntityRef& entity, const vec3& offset) {
  attachedEntity = entity;
  attachOffset = offset;
  if (ParticleSystemInstance* running = Resolve()) running->SetAttachEntity(entity.GetHandle(), offset);
}

void MetaparticleEventInstance::SetUserVector(const vec3& value) {
  if (ParticleSystemInstance* running = Resolve()) running->EmitterScale = value;
}

void MetaparticleEventInstance::SetSpline(const Spline* spline) {
  ParticleSystemInstance* running = Resolve();
  if (running != nullptr && running->EmitterType == kEMITTER_Spline) running->SplinePath = spline;
}

void MetaparticleEventInstance::SetColor(const Color& color) {
  if (ParticleSystemInstance* running = Resolve()) running->TintColor = vec4(color.r, color.g, color.b, color.a);
}

void MetaparticleEventInstance::SetCullDistances(f32 near, f32 far) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return;
  // A negative distance leaves that end as it is: near -1 with far 50 changes only
  // DistanceFadeEnd.
  if (near >= 0.0f) running->DistanceFadeStart = near;
  if (far >= 0.0f) running->DistanceFadeEnd = far;
}

void MetaparticleEventInstance::PlayDeathEffect(const vec3& position, const quat& rotation, Entity* systemOwner) {
  PoolHandle played;
  PlayEffect(EffectManager::Get(), played, deathEffect, position, 1.0f, rotation, world, systemOwner, -1, 1.0f, true);
  // The handle only tells whether the play succeeded. It is not kept, so a later Stop or Release
  // of this copy does not reach the death effect.
  if (EffectInstance::Resolve(played) != nullptr) ++g_counts.deathEffects;
}

void MetaparticleEventInstance::RunParticlePass(ParticleSystemInstance& running) {
  const u32 count = running.LiveCount;
  // Past this check one of the arrays is present, so RecordAt cannot return null in the loop
  // below.
  if (count == 0 || (running.Particles48 == nullptr && running.Particles64 == nullptr)) return;
  Entity* systemOwner = OwnerOf(running);
  // The spare tables become this pass's; the current ones are the old.
  HashTable<u32, PoolHandle>& children = m_children[m_current];
  HashTable<u32, EntityRef>& entities = m_entities[m_current];
  HashTable<u32, PoolHandle>& newChildren = m_children[m_current ^ 1];
  HashTable<u32, EntityRef>& newEntities = m_entities[m_current ^ 1];
  PrepareTable(newChildren, count);
  PrepareTable(newEntities, count);
  const ParticleSystemData* data = ParticleSystemRef::Get(running.Resource);
  const bool childValid = childEffect.IsValid();
  const bool deathValid = deathEffect.IsValid();
  for (u32 i = 0; i < count; ++i) {
    const ParticleRecord& particle = *RecordAt(running, i);
    const u32 id = particle.randomIndex;
    // Record positions are taken relative to the emitter: with the emitter at (10, 0, 0) and a
    // particle at (1, 2, 0), p is (11, 2, 0).
    const vec3 p = particle.position + running.EmitterPosition;
    const f32 speed = particle.velocity.Length();
    // A particle almost at rest has no usable direction, and dividing by its speed could divide by
    // zero, so it faces -Z.
    const vec3 direction = speed < 1e-5f ? vec3(0.0f, 0.0f, -1.0f) : particle.velocity / speed;
    const quat r = quat::RotationFromZ(direction);
    // An age of 1.5 with an inverse lifetime of 0.5 gives 0.75. An age of 2.2 would give 1.1 and
    // is clamped to 1, so the curve is never read past its end.
    const f32 a = std::clamp(particle.age * particle.inverseLifetime, 0.0f, 1.0f);
    const f32 particleAlpha = alpha * (data != nullptr ? data->Alpha.Evaluate(a, 0.0f) : 1.0f);

    // The newEntities test covers two live particles with the same id. The first has made or
    // carried the entity and the old table no longer lists it, so without the test the second
    // would make another. As it is, the two share one entity, placed by the first.
    if (prototype.Get() != nullptr && entities.Find(id) == nullptr && newEntities.Find(id) == nullptr) {
      if (Entity* made = CreateEntityFromPrototype(nullptr, prototype.Get(), domain, true, p, r)) {
        EntityRef ref;
        ref.Assign(made);
        newEntities.Set(id, ref);
        ++g_counts.made;
      }
    } else if (EntityRef* old = entities.Find(id)) {
      // An entity that no longer resolves is not carried over. Its id is then in neither table, so
      // the next pass makes a new one if there is a prototype.
      if (Entity* entity = old->Get()) {
        newEntities.Set(id, *old);
        if (CoTransform* placed = entity->GetComponent<CoTransform>()) {
          placed->SetWorldPosition(p);
          placed->SetWorldRotation(r);
        }
        if (CoRenderMesh* mesh = entity->GetComponent<CoRenderMesh>()) {
          mesh->SetScale(particle.sizeX);
          mesh->SetAlpha(particleAlpha);
        }
      }
      // Taking the id out marks the particle as alive, since EndLeftOver ends whatever is still
      // listed. The pointer old leads into this table and must not be used after this line.
      entities.Remove(id);
    }

    if (childValid && children.Find(id) == nullptr && newChildren.Find(id) == nullptr) {
      PoolHandle played;
      PlayEffect(EffectManager::Get(), played, childEffect, p, 1.0f, r, world, systemOwner, -1, 1.0f, true);
      // A failed play is stored too. The next pass finds the handle, cannot resolve it and drops
      // the id, and the pass after that tries again.
      newChildren.Set(id, played);
      if (EffectInstance* child = EffectInstance::Resolve(played)) {
        child->Start();
        child->SetAlpha(particleAlpha);
        ++g_counts.childEffects;
      }
    } else if (PoolHandle* old = children.Find(id)) {
      if (EffectInstance* child = EffectInstance::Resolve(*old)) {
        newChildren.Set(id, *old);
        child->SetTransform(r, p);
        child->SetAlpha(particleAlpha);
        if (child->GetState() == kEFS_Releasing && deathValid) PlayDeathEffect(p, r, systemOwner);
      }
      children.Remove(id);
    }
  }
  // What is left in the old tables died since the last pass.
  EndLeftOver(children, entities, systemOwner);
  // Swapped last, as Children() and Entities() give the old pair until here. EndLeftOver has just
  // emptied that pair, which now becomes the spare one.
  m_current ^= 1;
}

void MetaparticleEventInstance::EndLeftOver(HashTable<u32, PoolHandle>& oldChildren,
                                            HashTable<u32, EntityRef>& oldEntities, Entity* systemOwner) {
  for (auto it = oldEntities.Begin(); it.IsValid(); oldEntities.Next(it)) QueueDeleteEntity(it.Value());
  for (auto it = oldChildren.Begin(); it.IsValid(); oldChildren.Next(it)) {
    EffectInstance* child = EffectInstance::Resolve(it.Value());
    if (child == nullptr) continue;
    // Played before Release, while the child's transform can still be read. Death effects depend
    // on a child that resolves, so a particle without one ends with none.
    if (deathEffect.IsValid()) PlayDeathEffect(child->GetTransform().position, child->GetTransform().rotation, systemOwner);
    child->Release();
  }
  oldEntities.Clear();
  oldChildren.Clear();
}

void MetaparticleEventInstance::EndParticles() {
  ParticleSystemInstance* running = Resolve();
  // The tables are empty afterwards, so calling this again with nothing new in them does nothing.
  EndLeftOver(Children(), Entities(), running != nullptr ? OwnerOf(*running) : nullptr);
}
