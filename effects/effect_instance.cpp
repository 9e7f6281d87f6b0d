/*
 * Runs one play of an effect: Init asks each event of the resource for a running object, Start
 * begins those already due, and Update advances time, moves the instances and starts the rest as
 * their times come. The instance list runs parallel to the resource's timeline, with null for
 * events that take no part, so an index means the same event in both. Stop and Release pass the
 * request on to the instances, while ReleaseResources deletes them and marks the effect finished.
 * Two change stamps tell Update whether the instances need a new transform.
 */
#include "effects/effect_instance.h"

#include "core/memory/memory.h"
#include "effects/effect.h"
#include "effects/effect_manager.h"
#include "effects/events/particle_event.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"

// --- EventInstance -----------------------------------------------------------

RTTIType* EventInstance::GetStaticType() {
  return StaticTypeRecord<EventInstance>(&RTTIObject::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                         kMEMTAG_Effect);
}

EventInstance::EventInstance(const Transform& transform_, Entity* owner_, const EffectInstance* effect_, s32 index,
                             s32 world_)
    : transform(transform_),
      effect(effect_ != nullptr ? effect_->GetEffect() : RsRef<Effect>()),
      eventIndex(index),
      owner(EntityRef::FromEntity(owner_)),
      world(world_) {}

s32 EventInstance::UpdateMoved(f32 dt, const Transform& moved) {
  // The transform is set first so that this tick's Update already works at the new place.
  SetTransform(moved);
  return Update(dt);
}

// These base versions ignore their input, which lets EffectInstance pass the values on without
// asking which kind of event it holds.
void EventInstance::AttachTo(const EntityRef&, const vec3&) {}
void EventInstance::SetUserVector(const vec3&) {}
void EventInstance::SetSpline(const Spline*) {}
void EventInstance::SetColor(const Color&) {}
void EventInstance::SetAlpha(f32) {}
void EventInstance::SetCullDistances(f32, f32) {}
void EventInstance::SetUserValue(f32) {}

Event* EventInstance::GetEvent() const {
  const Effect* resource = effect.Get();
  // The event is looked up by index each time instead of being held as a pointer, so a missing
  // resource or a shorter timeline gives null. The negative test must precede the cast, which
  // would turn -1 into a huge index.
  if (resource == nullptr || eventIndex < 0 || u32(eventIndex) >= resource->Timeline.Count()) return nullptr;
  return resource->Timeline[u32(eventIndex)];
}

// --- EffectInstance ----------------------------------------------------------

void* EffectInstance::operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Effect); }

// Counterpart of the class's operator new. Both are noexcept, so when that allocation returns null
// the new expression yields null without running the constructor.
void EffectInstance::operator delete(void* block) noexcept { MemDelete(block); }

EffectInstance::EffectInstance() : m_events(kMEMTAG_Effect) {}

EffectInstance::~EffectInstance() {
  ReleaseResources();
  m_attached.Release();
  m_events.Free();
}

EffectInstance* EffectInstance::Resolve(const PoolHandle& handle) {
  EffectManager* manager = EffectManager::Get();
  return manager != nullptr ? manager->Resolve(handle) : nullptr;
}

void EffectInstance::Init(RsRef<Effect> effect, s32 mask, const vec3& position, const quat& rotation, f32 scale,
                          s32 world, Entity* owner, f32 durationScale) {
  Effect* resource = effect.Get();
  m_clump = Clump::CreateFromRef(effect.Handle());
  if (m_clump == nullptr && effect.IsValid()) {
    // No clump of its own: one named after the effect that holds it.
    Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
    const char* name = table != nullptr && effect.Row() < table->GetRowCount() ? table->GetResourceName(effect.Row())
                                                                                : nullptr;
    m_clump = Clump::CreateNamed(name != nullptr ? name : "");
    if (m_clump != nullptr) Clump::AddResource(effect.Handle(), m_clump);
  }
  // This reference belongs to the running effect and is given back in ReleaseResources.
  if (m_clump != nullptr) Clump::AdjustReference(1, m_clump);
  m_mask = mask;
  // Unequal stamps make the first Update count as moved, so every instance it reaches receives the
  // transform once.
  m_changeStamp = 1;
  m_seenStamp = 0;
  m_owner.Assign(owner);
  m_elapsed = 0.0f;
  m_effect = effect;
  m_transform = Transform{position, rotation};
  m_scale = scale;
  // The two factors multiply: a resource scale of 2 played at 0.5 gives 1.
  m_durationScale = (resource != nullptr ? resource->DurationScale : 1.0f) * durationScale;
  m_world = world;
  const u32 count = resource != nullptr ? resource->Timeline.Count() : 0;
  // Drops pointers without deleting them, so instances of an earlier play must already have gone
  // through ReleaseResources.
  m_events.SetCount(0);
  m_events.Reserve(count);
  for (u32 i = 0; i < count; ++i) {
    Event* event = resource->Timeline[i];
    // A null is stored too, because skipping it would shift later instances away from their
    // timeline index.
    m_events.PushBack(event != nullptr
                          ? event->CreateInstance(this, s32(i), mask, m_transform, scale, world, owner)
                          : nullptr);
  }
  m_lastFinished = -1;
  m_state = kEFS_Waiting;
  // Needs the filled list, so it comes after the loop; with fewer than two events there is nothing
  // to link.
  if (resource != nullptr && resource->AtomicSorting && count >= 2) LinkParticleSortChain(*this);
}

void EffectInstance::Start() {
  // Also accepts a stopped effect, but not one that is releasing or finished.
  if (m_state != kEFS_Waiting && m_state != kEFS_Stopped) return;
  m_state = kEFS_Playing;
  m_lastFinished = -1;
  for (u32 i = 0; i < m_events.Count(); ++i) {
    EventInstance* instance = m_events[i];
    if (instance == nullptr) continue;
    const Event* event = instance->GetEvent();
    // Elapsed time is not reset here. On a first play it is 0, so events with start time 0 begin
    // at once; after a stop at 3, each event with a start time up to 3 starts again.
    if (event != nullptr && event->StartTime <= m_elapsed) instance->Start();
  }
}

void EffectInstance::Stop() {
  if (m_state == kEFS_Stopped || m_state == kEFS_Releasing || m_state == kEFS_Finished) return;
  m_state = kEFS_Stopped;
  // Update skips the finished run at the front of the list; going back to -1 makes it visit every
  // instance again after the state change.
  m_lastFinished = -1;
  for (EventInstance* instance : m_events)
    if (instance != nullptr) instance->Stop();
}

void EffectInstance::Release() {
  // Unlike Stop, this still acts on a stopped effect, so an effect can be stopped first and
  // released later.
  if (m_state == kEFS_Releasing || m_state == kEFS_Finished) return;
  m_state = kEFS_Releasing;
  m_lastFinished = -1;
  for (EventInstance* instance : m_events)
    if (instance != nullptr) instance->Release();
}

bool EffectInstance::Update(f32 dt) {
  if (m_state == kEFS_Finished) return true;
  // Time does not advance before Start. Stopped and releasing effects do go on, so their instances
  // can run to an end.
  if (m_state == kEFS_Waiting) return false;
  if (m_attached.GetHandle() != -1) {
    Entity* entity = m_attached.Get();
    // If the entity or its transform is gone, the last transform and stamp stay and the effect
    // remains where it was.
    if (CoTransform* followed = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr) {
      m_changeStamp = followed->GetChangeStamp();
      if (m_changeStamp != m_seenStamp) {
        followed->UpdateWorldTransform();
        m_transform = Transform{followed->GetWorldPosition(), followed->GetWorldRotation()};
      }
    }
  }
  m_elapsed += dt;
  const bool moved = m_changeStamp != m_seenStamp;
  bool allFinished = true;
  bool mayStart = true;
  s32 lastFinished = m_lastFinished;
  // The count and the storage are read again after every event's update:
  // an event may stop its own effect, which empties the list.
  for (u32 i = u32(m_lastFinished + 1); i < m_events.Count(); ++i) {
    EventInstance* instance = m_events[i];
    if (instance == nullptr) continue;
    const s32 state = moved ? instance->UpdateMoved(dt, m_transform) : instance->Update(dt);
    // A playing event neither extends the finished run nor starts anything.
    if (state == kEFS_Playing) [[likely]] {
      allFinished = false;
      continue;
    }
    if (allFinished && state == kEFS_Finished)
      lastFinished = s32(i);
    else
      allFinished = false;
    if (mayStart && state == kEFS_Waiting) {
      const Event* event = instance->GetEvent();
      if (event != nullptr && m_elapsed >= event->StartTime) {
        instance->Start();
        allFinished = false;
      } else {
        // The timeline is expected in start order, so once one waiting event is not due, later
        // ones are not tried. They are still updated.
        mayStart = false;
      }
    }
  }
  m_seenStamp = m_changeStamp;
  m_lastFinished = lastFinished;
  // True when no visited instance is unfinished, which includes an empty list or one holding only
  // nulls.
  return allFinished;
}

void EffectInstance::ReleaseResources() {
  for (u32 i = 0; i < m_events.Count(); ++i) {
    delete m_events[i];
    // Cleared at once so that the list holds no dangling pointer while the remaining instances are
    // deleted.
    m_events[i] = nullptr;
  }
  m_events.SetCount(0);
  if (m_clump != nullptr) {
    Clump::AdjustReference(-1, m_clump);
    Clump::Delete(m_clump);
    m_clump = nullptr;
  }
  m_owner.Release();
  m_state = kEFS_Finished;
}

void EffectInstance::SetTransform(const quat& rotation, const vec3& position) {
  m_transform = Transform{position, rotation};
  // Differs from the seen stamp afterwards, so the next Update hands out the new transform. While
  // an entity is followed, Update replaces this stamp with that transform's own.
  ++m_changeStamp;
}

void EffectInstance::AttachTo(CoTransform* transform) {
  if (transform == nullptr) {
    m_attached.Release();
    return;
  }
  // Keeps a reference to the entity, not the transform pointer; Update looks the component up
  // afresh each time.
  m_attached.Assign(transform->GetOwner());
}

// There is no IsLive test here, unlike for colour and alpha, so instances that are not live get
// the spline too.
void EffectInstance::SetSpline(const Spline* spline) {
  for (EventInstance* instance : m_events)
    if (instance != nullptr) instance->SetSpline(spline);
}

void EffectInstance::AttachToEntity(const EntityRef& owner, const vec3& offset) {
  for (EventInstance* instance : m_events)
    if (instance != nullptr && instance->IsLive()) instance->AttachTo(owner, offset);
}

void EffectInstance::SetCullDistances(f32 near, f32 far) {
  for (EventInstance* instance : m_events)
    if (instance != nullptr) instance->SetCullDistances(near, far);
}

// The colour is not stored in the effect: an instance that is not live at the time of the call
// does not receive it later.
void EffectInstance::SetColor(const Color& color) {
  for (EventInstance* instance : m_events)
    if (instance != nullptr && instance->IsLive()) instance->SetColor(color);
}

void EffectInstance::SetAlpha(f32 alpha) {
  for (EventInstance* instance : m_events)
    if (instance != nullptr && instance->IsLive()) instance->SetAlpha(alpha);
}

void EffectInstance::SetUserValue(f32 value) {
  for (EventInstance* instance : m_events)
    if (instance != nullptr && instance->IsLive()) instance->SetUserValue(value);
}

// Does nothing when there is no manager.
void EffectHandle::Stop(const PoolHandle& handle, bool release) {
  if (EffectManager* manager = EffectManager::Get()) manager->Stop(handle, release);
}
