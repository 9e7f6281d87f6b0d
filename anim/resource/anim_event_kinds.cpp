/*
 * Starts, follows and stops the sounds, effects and entities that a clip's timeline asks for while
 * a skeleton plays it. Each kind pairs reflection code with a Clone that copies only the authored
 * fields; Fire then stores a handle or reference on the clone, and Update and End work from that.
 * Fire therefore has to come first, and an Update that finds its handle no longer resolving
 * answers false. End removes a spawned entity outright, but stops a sound or effect only when the
 * event's flag asks for it. The kinds that place something in the world share one helper, which
 * reads the skeleton's current pose.
 */
#include "anim/resource/anim_event_kinds.h"

#include "anim/rig.h"
#include "anim/skeleton.h"
#include "effects/effect_instance.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"

namespace {

// One hook for the whole process, held without a lock: setting it replaces the previous one, and
// null turns it off.
AnimSoundStartedHook g_soundStartedHook = nullptr;

// The event's place in the world on the skeleton's current pose.
void EventWorldTransform(const AnimEvent& event, Skeleton* skeleton, vec3& position, quat& rotation) {
  const Transform owner = skeleton->GetOwnerWorldTransform();
  // Without a rig there is no joint to look up, so the offset sits directly on the owner. An
  // unrotated owner at (10, 0, 0) and an offset of (0, 2, 0) give (10, 2, 0).
  if (skeleton->GetRig() == nullptr) {
    position = quat::Rotate(owner.rotation, event.Position) + owner.position;
    rotation = quat::Multiply(owner.rotation, event.Rotation);
    return;
  }
  AnimEvent::ComputeWorldTransform(event, *skeleton->GetRig(), skeleton->GetPose(), owner.position, owner.rotation,
                                   position, rotation);
}

// No entity, or an entity outside any world, answers 0, which callers cannot tell apart from a
// world whose type value is 0.
s32 WorldIndexOf(Entity* entity) {
  SimWorld* world = entity != nullptr ? entity->GetWorld() : nullptr;
  return world != nullptr ? s32(world->GetWorldType()) : 0;
}

template <class T>
T* CloneOf(const T& source) {
  // The class's operator new is noexcept, so running out of memory gives null here instead of an
  // exception, and the test below is needed.
  T* copy = new T;
  if (copy == nullptr) return nullptr;
  // GetType prefers this field over the static record, so the clone must carry it to report the
  // same type as its source. Fields added by T are left for its Clone to copy.
  copy->Type = source.Type;
  AnimEvent::CopyFrom(*copy, source);
  return copy;
}

template <class T>
RTTIType* KindType() {
  return StaticTypeRecord<T>(&AnimEvent::GetStaticType, &ClassFactory<T>, &T::GetAttributes, kMEMTAG_AnimRuntime);
}

}  // namespace

void SetAnimSoundStartedHook(AnimSoundStartedHook hook) { g_soundStartedHook = hook; }
AnimSoundStartedHook GetAnimSoundStartedHook() { return g_soundStartedHook; }

// --- Sound -------------------------------------------------------------------

RTTIType* AnimEvent_PlaySound::GetStaticType() { return KindType<AnimEvent_PlaySound>(); }

// Only authored fields are listed. The sound handle and playerParam are set by Fire and stay out
// of the event data.
Array<Attribute*>* AnimEvent_PlaySound::GetAttributes() {
  return ClassAttributeList<AnimEvent_PlaySound, AnimEvent>([](Array<Attribute*>& list) {
    using T = AnimEvent_PlaySound;
    AddReferenceAttribute<SoundCue>(list, KW_ATTRIBUTE_OFFSET(T, Sound), "Sound");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, StopAtEnd), "StopAtEnd");
  });
}

AnimEvent* AnimEvent_PlaySound::Clone() const {
  AnimEvent_PlaySound* copy = CloneOf(*this);
  if (copy == nullptr) return nullptr;
  copy->Sound = Sound;
  copy->StopAtEnd = StopAtEnd;
  return copy;
}

// Tells the cue whether its owner is the local player: 1 if so, otherwise 0. It runs on Fire and
// again on each successful Update, so the value follows a change of local player. A playerParam of
// -1 means the cue has no such parameter, and nothing is set.
void AnimEvent_PlaySound::SetPlayerParameter(Entity* owner) {
  SoundInstance* instance = SoundInstance::Resolve(sound);
  if (instance == nullptr || playerParam == -1) return;
  SessionHooks& session = GetSessionHooks();
  const s32 local = session.GetLocalPlayerIndex();
  Entity* player = local >= 0 ? session.GetPlayerEntity(u32(local)) : nullptr;
  // The null test on owner matters: with no local player, `player` is null too, and a missing
  // owner would otherwise compare equal and be given 1.
  SoundInstance::SetParameter(instance, playerParam, owner != nullptr && owner == player ? 1.0f : 0.0f);
}

void AnimEvent_PlaySound::Fire(Skeleton* skeleton, Entity* owner) {
  vec3 position;
  quat rotation;
  EventWorldTransform(*this, skeleton, position, rotation);
  PlaySoundEventAt(position, Sound, sound, WorldIndexOf(owner));
  // The hook runs before the player parameter is set, and the handle is passed on without testing
  // that it resolves.
  if (g_soundStartedHook != nullptr) g_soundStartedHook(sound, owner);
  // Must come before SetPlayerParameter, which does nothing while playerParam is still -1.
  playerParam = SoundCue::FindParam(Sound, Name::Intern("player"));
  SetPlayerParameter(owner);
}

// Moves the sound to the event's place on the current pose every tick, so it follows the joint.
// False once the sound instance is gone.
bool AnimEvent_PlaySound::Update(Skeleton* skeleton, Entity* owner, f32) {
  SoundInstance* instance = SoundInstance::Resolve(sound);
  if (instance == nullptr) return false;
  vec3 position;
  quat rotation;
  EventWorldTransform(*this, skeleton, position, rotation);
  SoundInstance::SetPosition(instance, position);
  SetPlayerParameter(owner);
  return true;
}

// Without StopAtEnd the sound is left playing where the last Fire or Update put it.
void AnimEvent_PlaySound::End(Skeleton*) {
  if (StopAtEnd && SoundInstance::Resolve(sound) != nullptr) SoundInstance::Stop(SoundInstance::Resolve(sound), true);
}

// --- Particles ---------------------------------------------------------------

RTTIType* AnimEvent_SpawnParticles::GetStaticType() { return KindType<AnimEvent_SpawnParticles>(); }

Array<Attribute*>* AnimEvent_SpawnParticles::GetAttributes() {
  return ClassAttributeList<AnimEvent_SpawnParticles, AnimEvent>([](Array<Attribute*>& list) {
    using T = AnimEvent_SpawnParticles;
    AddReferenceAttribute<RsRef<Effect>>(list, KW_ATTRIBUTE_OFFSET(T, ParticleSystem), "ParticleSystem");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, AttachToJoint), "AttachToJoint")
        ->SetDescription("If true the fx is parented under the joint. If false the fx stays at the spawn position.");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, StopOnAnimEnd), "StopOnAnimEnd")
        ->SetDescription("True to stop the particles when the animation ends, false to leave them playing");
  });
}

AnimEvent* AnimEvent_SpawnParticles::Clone() const {
  AnimEvent_SpawnParticles* copy = CloneOf(*this);
  if (copy == nullptr) return nullptr;
  copy->ParticleSystem = ParticleSystem;
  copy->AttachToJoint = AttachToJoint;
  copy->StopOnAnimEnd = StopOnAnimEnd;
  return copy;
}

void AnimEvent_SpawnParticles::Fire(Skeleton* skeleton, Entity* owner) {
  // Leaves the effect handle unset, so the next Update finds no instance and answers false.
  if (!ParticleSystem.IsValid()) return;
  vec3 position;
  quat rotation;
  EventWorldTransform(*this, skeleton, position, rotation);
  PlayEffect(EffectManager::Get(), effect, ParticleSystem, position, 1.0f, rotation, WorldIndexOf(owner), owner, -1,
             1.0f, true);
  EffectInstance* instance = EffectInstance::Resolve(effect);
  // The attachment goes through an EntityRef, so an owner whose handle is -1 is passed over; the
  // effect has already been started at the event's position.
  if (instance != nullptr && owner != nullptr && owner->GetHandle() != -1)
    instance->AttachToEntity(EntityRef::FromEntity(owner), vec3(0, 0, 0));
}

bool AnimEvent_SpawnParticles::Update(Skeleton* skeleton, Entity*, f32) {
  EffectInstance* instance = EffectInstance::Resolve(effect);
  if (instance == nullptr) return false;
  // Only a joint-bound effect has its transform rewritten from the pose each tick; otherwise
  // Update merely reports whether the instance still exists.
  if (AttachToJoint) {
    vec3 position;
    quat rotation;
    EventWorldTransform(*this, skeleton, position, rotation);
    instance->SetTransform(rotation, position);
  }
  return true;
}

void AnimEvent_SpawnParticles::End(Skeleton*) {
  // Stopped at once: without release the instance is gone with its handle.
  if (StopOnAnimEnd && EffectInstance::Resolve(effect) != nullptr) EffectHandle::Stop(effect, false);
}

// --- Spawned entities --------------------------------------------------------

RTTIType* AnimEvent_SpawnEntity::GetStaticType() { return KindType<AnimEvent_SpawnEntity>(); }

Array<Attribute*>* AnimEvent_SpawnEntity::GetAttributes() {
  return ClassAttributeList<AnimEvent_SpawnEntity, AnimEvent>([](Array<Attribute*>& list) {
    using T = AnimEvent_SpawnEntity;
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(T, Prototype), "Prototype");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(T, AttachToJoint), "AttachToJoint")
        ->SetDescription(
            "If true the prototype is parented under the joint. If false the prototype stays at the spawn position.");
    AddReferenceAttribute<Euler>(list, KW_ATTRIBUTE_OFFSET(T, RotOffsetEuler), "RotOffsetEuler");
  });
}

// Covers an instance deleted without End having run. After End the reference is already released,
// and this finds nothing to remove.
AnimEvent_SpawnEntity::~AnimEvent_SpawnEntity() { RemoveSpawned(); }

AnimEvent* AnimEvent_SpawnEntity::Clone() const {
  AnimEvent_SpawnEntity* copy = CloneOf(*this);
  if (copy == nullptr) return nullptr;
  copy->Prototype = Prototype;
  copy->AttachToJoint = AttachToJoint;
  copy->RotOffsetEuler = RotOffsetEuler;
  return copy;
}

// Positions the entity in one of two ways, each with its own rotation field. Attached, the
// skeleton gets the joint's name and an offset built from Position and RotOffsetEuler (degrees),
// and Rotation is not used. Unattached, the world transform is computed once from Position and
// Rotation, and RotOffsetEuler is not used. An entity without a CoTransform stays where it was
// created.
void AnimEvent_SpawnEntity::Place(Skeleton* skeleton, Entity* entity) {
  CoTransform* transform = entity->GetComponent<CoTransform>();
  if (transform == nullptr) return;
  if (AttachToJoint) {
    Transform offset;
    offset.position = Position;
    offset.rotation = quat::FromEulerDegrees(RotOffsetEuler);
    skeleton->AttachToJointByName(transform, JointName, &offset);
    return;
  }
  vec3 position;
  quat rotation;
  EventWorldTransform(*this, skeleton, position, rotation);
  transform->SetWorldPositionRotation(rotation, position);
}

void AnimEvent_SpawnEntity::Fire(Skeleton* skeleton, Entity* owner) {
  Entity* entity = spawned.Get();
  // An instance fired again while its entity is still alive creates no second one; the existing
  // entity is only placed anew.
  if (entity == nullptr && !Prototype.IsEmpty()) {
    RTTIPrototype* prototype = FindPrototype(Prototype);
    if (prototype == nullptr) {
      // Not looked up again for this occurrence.
      Prototype = Name();
      return;
    }
    // The owner supplies the world and domain to create in, so without an owner nothing is
    // spawned. The origin passed here is provisional: Place below sets the real position.
    if (owner != nullptr)
      entity = CreateEntityFromPrototype(owner->GetWorld(), prototype, owner->GetDomain(), false, vec3(0, 0, 0),
                                         quat::Identity());
    if (entity == nullptr) return;
    spawned.Assign(entity);
  }
  if (entity != nullptr) Place(skeleton, entity);
}

// False on the first tick if Fire spawned nothing, and later as soon as the entity is deleted by
// other code.
bool AnimEvent_SpawnEntity::Update(Skeleton*, Entity*, f32) { return spawned.Get() != nullptr; }

// Runs from both End and the destructor. The IsDeleteQueued test avoids queueing an entity that is
// already on its way out, and releasing the reference makes a second call find nothing.
void AnimEvent_SpawnEntity::RemoveSpawned() {
  Entity* entity = spawned.Get();
  if (entity != nullptr && !entity->IsDeleteQueued()) entity->QueueDelete();
  spawned.Release();
}

void AnimEvent_SpawnEntity::End(Skeleton*) { RemoveSpawned(); }

// --- Removing an attached entity --------------------------------------------

RTTIType* AnimEvent_RemoveEntity::GetStaticType() { return KindType<AnimEvent_RemoveEntity>(); }

Array<Attribute*>* AnimEvent_RemoveEntity::GetAttributes() {
  return ClassAttributeList<AnimEvent_RemoveEntity, AnimEvent>(nullptr);
}

AnimEvent* AnimEvent_RemoveEntity::Clone() const { return CloneOf(*this); }

// Looks the joint up on the rig directly, without the event's joint cache. Only the one transform
// that GetJointFollowerChildren returns is acted on; further followers of the joint are not
// walked.
void AnimEvent_RemoveEntity::Fire(Skeleton* skeleton, Entity*) {
  const Rig* rig = skeleton->GetRig();
  if (rig == nullptr) return;
  const u8 joint = rig->FindJoint(JointName, 0, true);
  if (joint == kRigNoJoint) return;
  CoTransform* attached = skeleton->GetJointFollowerChildren(joint);
  Entity* entity = attached != nullptr ? attached->GetOwner() : nullptr;
  if (entity != nullptr) entity->QueueDelete();
}

// --- Markers -----------------------------------------------------------------

RTTIType* AnimEvent_Footstep::GetStaticType() { return KindType<AnimEvent_Footstep>(); }
// The null initialiser means the markers add no attributes of their own to those of AnimEvent.
Array<Attribute*>* AnimEvent_Footstep::GetAttributes() {
  return ClassAttributeList<AnimEvent_Footstep, AnimEvent>(nullptr);
}
AnimEvent* AnimEvent_Footstep::Clone() const { return CloneOf(*this); }

RTTIType* AnimEvent_GoRagdoll::GetStaticType() { return KindType<AnimEvent_GoRagdoll>(); }
Array<Attribute*>* AnimEvent_GoRagdoll::GetAttributes() {
  return ClassAttributeList<AnimEvent_GoRagdoll, AnimEvent>(nullptr);
}
AnimEvent* AnimEvent_GoRagdoll::Clone() const { return CloneOf(*this); }

// The getters are called for their side effect and the results dropped. All type records are made
// before the attribute lists; a new kind needs a line in both groups.
void RegisterAnimEventKindTypes() {
  AnimEvent_PlaySound::GetStaticType();
  AnimEvent_SpawnParticles::GetStaticType();
  AnimEvent_SpawnEntity::GetStaticType();
  AnimEvent_RemoveEntity::GetStaticType();
  AnimEvent_Footstep::GetStaticType();
  AnimEvent_GoRagdoll::GetStaticType();
  AnimEvent_PlaySound::GetAttributes();
  AnimEvent_SpawnParticles::GetAttributes();
  AnimEvent_SpawnEntity::GetAttributes();
  AnimEvent_RemoveEntity::GetAttributes();
  AnimEvent_Footstep::GetAttributes();
  AnimEvent_GoRagdoll::GetAttributes();
}
