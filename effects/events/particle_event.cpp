/*
 * Runs one particle system for each particle event and gives its emitter a joint to follow.
 * CreateInstance binds the joint through ResolveEffectJoint and then makes the system with
 * CreateSystem, which metaparticle events use as well. From then on the running copy steers the
 * system by handle: PlaceEmitter moves the emitter, while Stop, Release and the destructor write
 * PendingState. Skeleton questions go through EffectSkeletonSource::Get, which gives the installed
 * source or else the stateless EntitySkeletonSource. LinkParticleSortChain ties an effect's
 * systems together for sorting, and RegisterParticleEventKinds sets up the types.
 */
#include "effects/events/particle_event.h"

#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "anim/skeleton.h"
#include "effects/events/decal_event.h"
#include "effects/events/metaparticle_event.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/particle_system_instance.h"
#include "render/environment/particles/particle_enums.h"
#include "render/scene/particles/particle_manager.h"
#include "resource/handles/rs_handle.h"

namespace {

void ParticleEventTable(Array<Attribute*>& list) {
  using C = ParticleEvent;
  AddReferenceAttribute<RsRef<ParticleSystemData>>(list, KW_ATTRIBUTE_OFFSET(C, ParticleSystem), "ParticleSystem");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, AttachJoint), "AttachJoint");
  AddReferenceAttribute<s32>(list, KW_ATTRIBUTE_OFFSET(C, SortOrder), "SortOrder");
}

// The owner's CoSkeleton and the rig of the skeleton that drives it.
class EntitySkeletonSource final : public EffectSkeletonSource {
public:
  // Names, joint counts and poses all go through this one skeleton, so an index found by name fits
  // the pose it is later used on. Null when the owner, its component or the driving skeleton is
  // absent.
  static Skeleton* Driving(Entity* owner) {
    CoSkeleton* component = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
    return component != nullptr ? component->GetRootSkeletonObject() : nullptr;
  }
  static const Rig* DrivingRig(Entity* owner) {
    Skeleton* skeleton = Driving(owner);
    return skeleton != nullptr ? skeleton->GetRig() : nullptr;
  }

  bool HasSkeleton(Entity* owner) const override {
    // Asks only for the component. An owner with a CoSkeleton but no driving skeleton or rig still
    // gives true, and then GetJointCount gives 0 and FindName -1.
    return owner != nullptr && owner->GetComponent<CoSkeleton>() != nullptr;
  }
  u32 GetJointCount(Entity* owner) const override {
    const Rig* rig = DrivingRig(owner);
    return rig != nullptr ? rig->jointCount : 0;
  }
  s32 FindName(Entity* owner, const Name& name) const override {
    const Rig* rig = DrivingRig(owner);
    if (rig == nullptr) return -1;
    const u8 joint = rig->FindJoint(name, 0, true);
    // The rig has its own mark for a missing name; users of this interface test for a negative
    // number instead.
    return joint == kRigNoJoint ? -1 : s32(joint);
  }
  // With no entries past the joints there is no point to describe, and false makes
  // ResolveEffectJoint give up its walk.
  bool GetAttachmentPoint(Entity*, u32, u32*, JointTransform*) const override { return false; }
  Transform GetJointModelTransform(Entity* owner, u8 joint) const override {
    Skeleton* skeleton = Driving(owner);
    return skeleton != nullptr ? skeleton->GetJointModelTransform(joint) : Transform{};
  }
  Transform GetOwnerWorldTransform(Entity* owner) const override {
    CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
    // An owner without a transform counts as standing at the origin, so a joint's model transform
    // then serves as its world transform.
    if (transform == nullptr) return Transform{vec3(0.0f, 0.0f, 0.0f), quat::Identity()};
    return Transform{transform->GetWorldPosition(), transform->GetWorldRotation()};
  }
};
const EntitySkeletonSource g_entitySkeletons;

}  // namespace

const EffectSkeletonSource* EffectSkeletonSource::Get() {
  // The running copies ask for the source at each use and do not keep it, so installing one also
  // affects copies that already run.
  return s_installed != nullptr ? s_installed : &g_entitySkeletons;
}

EffectJointBinding ResolveEffectJoint(const EffectSkeletonSource& source, Entity* owner, const Name& name) {
  EffectJointBinding binding;
  if (owner == nullptr || name.IsEmpty() || !source.HasSkeleton(owner)) return binding;
  const s32 found = source.FindName(owner, name);
  // A binding uses 255 for not attached and stores entries as u8, so an entry from 255 up is
  // treated like a missing name.
  if (found < 0 || found >= 255) return binding;
  const u32 jointCount = source.GetJointCount(owner);
  JointTransform offset;
  // Say there are 40 joints, entry 42 hangs from 41 and 41 from joint 7. The first step takes 42's
  // transform and goes to 41, the second puts 41's transform above it and reaches 7, giving named
  // 42 and base 7. A name that is itself a joint skips the loop, so base equals named.
  u32 base = u32(found);
  // Each point hangs from a joint or from another point; a table that
  // never reaches a joint within its own size is not followed.
  for (u32 steps = 0; base >= jointCount; ++steps) {
    u32 parent = 0;
    JointTransform local;
    if (steps >= 255 || !source.GetAttachmentPoint(owner, base, &parent, &local)) return binding;
    offset = JointTransform::Concatenate(local, offset);
    base = parent;
  }
  // Filled in only once the walk has reached a joint, so the early returns above hand back an
  // unattached binding and never a partial one.
  binding.named = u8(found);
  binding.base = u8(base);
  binding.offset = Transform{offset.translation.Xyz(), offset.rotation};
  return binding;
}

// --- the event --------------------------------------------------------------------------------

RTTIType* ParticleEvent::GetStaticType() {
  return StaticTypeRecord<ParticleEvent>(&Event::GetStaticType, &ClassFactory<ParticleEvent>,
                                         &ParticleEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* ParticleEvent::GetAttributes() {
  return ClassAttributeList<ParticleEvent, Event>(&ParticleEventTable);
}

PoolHandle ParticleEvent::CreateSystem(EffectInstance* effect, const Transform& transform, f32 scale, s32 world,
                                       Entity* owner) const {
  ParticleManager* manager = ParticleManager::Get();
  if (manager == nullptr) return PoolHandle();
  const Effect* resource = effect != nullptr ? effect->GetEffect().Get() : nullptr;
  ParticleSystemInstance::StartParams params;
  params.position = transform.position;
  params.orientation = transform.rotation;
  // The play's scale is applied to the offset alone: at a scale of 1.5 a Position of (0, 2, 0)
  // becomes (0, 3, 0), while the orientation is passed on unchanged.
  params.localOffset = Position * scale;
  params.localRotation = Orientation;
  params.sortOrder = SortOrder;
  params.sortBias = resource != nullptr ? resource->SortBias : 0.0f;
  params.durationScale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  params.worldIndex = world;
  // A handle of -1 stands for no owner; the metaparticle pass relies on a negative handle meaning
  // this.
  params.skeletonEntity = owner != nullptr ? owner->GetHandle() : -1;
  const PoolHandle handle = manager->CreateSystem(ParticleSystem, params);
  if (resource != nullptr && resource->SimTicking) manager->SetSimTicked(handle);
  return handle;
}

EventInstance* ParticleEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                             f32 scale, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Particle) == 0) return nullptr;
  auto* instance = new ParticleEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  if (owner != nullptr && !AttachJoint.IsEmpty())
    instance->joint = ResolveEffectJoint(*EffectSkeletonSource::Get(), owner, AttachJoint);
  // The system is made at the effect's transform even when a joint was bound; the joint takes over
  // once Start calls PlaceEmitter.
  instance->system = CreateSystem(effect, transform, scale, world, owner);
  return instance;
}

// --- the running copy -----------------------------------------------------------------------

RTTIType* ParticleEventInstance::GetStaticType() {
  return StaticTypeRecord<ParticleEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                                 kMEMTAG_Effect);
}

ParticleEventInstance::ParticleEventInstance(const Transform& transform_, Entity* owner_,
                                             const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  // LinkParticleSortChain compares this pointer to pick out particle copies, so it has to name
  // this exact class.
  Type = GetStaticType();
}

ParticleEventInstance::~ParticleEventInstance() {
  ParticleSystemInstance* running = Resolve();
  // The copy has only a handle, so without this request the system could run on with nothing left
  // to stop it.
  if (running != nullptr && running->State != kPSS_Released) running->PendingState = kPSS_Kill;
}

ParticleSystemInstance* ParticleEventInstance::Resolve() const {
  ParticleManager* manager = ParticleManager::Get();
  return manager != nullptr ? manager->Resolve(system) : nullptr;
}

void ParticleEventInstance::PlaceEmitter(const Transform& value) {
  Entity* holder = owner.Get();
  const EffectSkeletonSource* source = EffectSkeletonSource::Get();
  if (joint.named != 255 && holder != nullptr && source->HasSkeleton(holder)) {
    // A joint is read straight from the pose. An entry past the joints takes its base joint's pose
    // with the stored offset applied below it, so entry 42 on joint 7 moves with joint 7.
    const Transform model = joint.named < source->GetJointCount(holder)
                                ? source->GetJointModelTransform(holder, joint.named)
                                : Transform::Combine(source->GetJointModelTransform(holder, joint.base), joint.offset);
    transform = Transform::Combine(source->GetOwnerWorldTransform(holder), model);
  } else {
    // The place is remembered as well as sent to the system, because Start and Update pass
    // transform back in. The value is then this same member, and an emitter that has lost its
    // skeleton stays where it was.
    transform = value;
  }
  if (ParticleSystemInstance* running = Resolve()) running->SetTransform(transform.rotation, transform.position);
}

void ParticleEventInstance::Start() {
  // The emitter is placed before StorePreviousTransform, so the stored transform is the starting
  // place; the other way round it would be the place before the move.
  PlaceEmitter(transform);
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr || running->State == kPSS_Released || running->State == kPSS_Finished) return;
  running->State = kPSS_Emitting;
  running->StorePreviousTransform();
}

void ParticleEventInstance::Stop() {
  ParticleSystemInstance* running = Resolve();
  // A system in kPSS_Finished is already being released, and a stop request would ask it to go
  // back to kPSS_Stopped.
  if (running == nullptr || running->State == kPSS_Released || running->State == kPSS_Finished) return;
  running->PendingState = kPSS_Stopped;
}

void ParticleEventInstance::Release() {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr || running->State == kPSS_Released) return;
  // Only kPSS_Released is turned away above, so a stopped system can still be released, and a
  // repeated release just writes the same request.
  running->PendingState = kPSS_Finished;
}

void ParticleEventInstance::UnloadResources() {
  // The reference unloaded is the event's own, as the copy holds none to the system data.
  if (auto* event = static_cast<ParticleEvent*>(GetEvent())) event->ParticleSystem.Unload();
}

s32 ParticleEventInstance::Update(f32) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return kEFS_Finished;
  const s32 state = running->State;
  // A joint can move while the effect stands still, so a bound emitter is placed again on each
  // update. An unbound one needs nothing here.
  if (joint.named != 255 && state != kPSS_Released && state != kPSS_Idle) PlaceEmitter(transform);
  return state;
}

s32 ParticleEventInstance::UpdateMoved(f32, const Transform& value) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return kEFS_Finished;
  const s32 state = running->State;
  // A waiting or ended system is not moved, but the value is kept, so a later Start places the
  // emitter from the latest transform.
  if (state == kPSS_Released || state == kPSS_Idle)
    transform = value;
  else
    PlaceEmitter(value);
  return state;
}

void ParticleEventInstance::AttachTo(const EntityRef& entity, const vec3& offset) {
  attachedEntity = entity;
  attachOffset = offset;
  if (ParticleSystemInstance* running = Resolve()) running->SetAttachEntity(entity.GetHandle(), offset);
}

void ParticleEventInstance::SetUserVector(const vec3& value) {
  if (ParticleSystemInstance* running = Resolve()) running->EmitterScale = value;
}

void ParticleEventInstance::SetSpline(const Spline* spline) {
  ParticleSystemInstance* running = Resolve();
  // A system with another emitter type keeps the SplinePath it has.
  if (running != nullptr && running->EmitterType == kEMITTER_Spline) running->SplinePath = spline;
}

void ParticleEventInstance::SetColor(const Color& color) {
  if (ParticleSystemInstance* running = Resolve()) running->TintColor = vec4(color.r, color.g, color.b, color.a);
}

void ParticleEventInstance::SetAlpha(f32 alpha) {
  if (ParticleSystemInstance* running = Resolve()) running->AlphaScale = alpha;
}

void ParticleEventInstance::SetCullDistances(f32 near, f32 far) {
  ParticleSystemInstance* running = Resolve();
  if (running == nullptr) return;
  // Each distance is set on its own and a negative one keeps the present value: near 20 with far
  // -1 changes only DistanceFadeStart.
  if (near >= 0.0f) running->DistanceFadeStart = near;
  if (far >= 0.0f) running->DistanceFadeEnd = far;
}

void ParticleEventInstance::SetUserValue(f32 value) {
  // For this kind the user value is a sort bias; it replaces the system's present one and is not
  // added to it.
  if (ParticleSystemInstance* running = Resolve()) running->SortBias = value;
}

// --- sort chains ------------------------------------------------------------------------------

void LinkParticleSortChain(const EffectInstance& effect) {
  ParticleManager* manager = ParticleManager::Get();
  if (manager == nullptr) return;
  // Holds the last system found, to link the next one to. Systems 1, 2 and 3 give the links 1-2
  // and 2-3; if 2 no longer resolves, 1 is linked straight to 3, and a lone system gets no link.
  ParticleSystemInstance* previous = nullptr;
  for (u32 i = 0; i < effect.GetEventCount(); ++i) {
    EventInstance* entry = effect.GetEventInstance(i);
    // The exact type is compared because the cast below is valid only for a ParticleEventInstance.
    // Other kinds are passed over without breaking the chain.
    if (entry == nullptr || entry->Type != ParticleEventInstance::GetStaticType()) continue;
    ParticleSystemInstance* running = static_cast<ParticleEventInstance*>(entry)->Resolve();
    if (running == nullptr) continue;
    if (previous != nullptr) manager->LinkSystems(previous, running);
    previous = running;
  }
}

void RegisterParticleEventKinds() {
  static bool registered = false;
  if (registered) return;
  // The GetStaticType calls below are made for the type records they set up, so their results are
  // dropped.
  registered = true;
  ParticleEvent::GetStaticType();
  MetaparticleEvent::GetStaticType();
  DecalEvent::GetStaticType();
  ParticleEventInstance::GetStaticType();
  MetaparticleEventInstance::GetStaticType();
  DecalEventInstance::GetStaticType();
}
