/*
 * Plays a list of child effects as one event of a parent effect. CreateInstance asks PlayEffect
 * for each child and keeps the handles; from then on the instance's calls walk `children`, resolve
 * each handle and pass the call on, skipping children that are gone. Only Update and UpdateMoved
 * remove dead handles, and an empty list is what finishes the event. `state` decides which calls
 * still act: nothing is pruned before Start, and Release acts once.
 */
#include "effects/events/effect_event.h"

#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"

namespace {

void EffectEventTable(Array<Attribute*>& list) {
  using C = EffectEvent;
  AddReferenceAttribute<Array<RsRef<Effect>>>(list, KW_ATTRIBUTE_OFFSET(C, Effects), "Effects");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, DurationScale), "DurationScale");
}

// Drops the handle at `i` by moving the last one into its place.
void DropChild(Array<PoolHandle>& children, u32 i) {
  children[i] = children.Back();
  children.PopBack();
}

}  // namespace

RTTIType* EffectEvent::GetStaticType() {
  return StaticTypeRecord<EffectEvent>(&Event::GetStaticType, &ClassFactory<EffectEvent>, &EffectEvent::GetAttributes,
                                       kMEMTAG_Object);
}

Array<Attribute*>* EffectEvent::GetAttributes() { return ClassAttributeList<EffectEvent, Event>(&EffectEventTable); }

EventInstance* EffectEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                           f32 scale, s32 world, Entity* owner) {
  // Returns before any child is played, so a mask without this kind leaves out the whole subtree.
  if ((u32(mask) & kEVK_Effect) == 0) return nullptr;
  auto* instance = new EffectEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  // Replaces the effect's plain transform given to the constructor with the event's own place,
  // which the children below are played at.
  instance->transform = Transform::Combine(transform, Transform{Position, Orientation});
  // Scales multiply down the nesting: a parent at 2 with a DurationScale of 0.5 plays its children
  // at 1.
  const f32 durationScale = (effect != nullptr ? effect->GetDurationScale() : 1.0f) * DurationScale;
  for (const RsRef<Effect>& child : Effects) {
    PoolHandle handle;
    PlayEffect(EffectManager::Get(), handle, child, instance->transform.position, scale, instance->transform.rotation,
               world, owner, mask, durationScale, false);
    // Stored without looking at the outcome; a handle that does not resolve is skipped everywhere
    // and pruned after Start.
    instance->children.PushBack(handle);
  }
  return instance;
}

RTTIType* EffectEventInstance::GetStaticType() {
  return StaticTypeRecord<EffectEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                               kMEMTAG_Effect);
}

EffectEventInstance::EffectEventInstance(const Transform& transform_, Entity* owner_, const EffectInstance* effect_,
                                         s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

EffectEventInstance::~EffectEventInstance() {
  // Asks the children to release, not to vanish, so they may outlive this object under the
  // manager. After an earlier Release this call does nothing.
  Release();
  children.Free();
}

// Expects the effect's transform, not the stored `transform`, which already includes the event's
// place. With a Position of (0, 1, 0) an unrotated effect at (5, 0, 0) gives (5, 1, 0); feeding
// that result back in would give (5, 2, 0).
Transform EffectEventInstance::Place(const Transform& effectTransform) const {
  const Event* event = GetEvent();
  if (event == nullptr) return effectTransform;
  return Transform::Combine(effectTransform, Transform{event->Position, event->Orientation});
}

void EffectEventInstance::Start() {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->Start();
  state = kEFS_Playing;
}

void EffectEventInstance::Stop() {
  state = kEFS_Stopped;
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->Stop();
}

void EffectEventInstance::Release() {
  // A stopped event passes this test, so Stop followed by Release still releases the children.
  if (state == kEFS_Releasing || state == kEFS_Finished) return;
  // Set before the loop, so a call that came back here while the children are released would
  // return at once.
  state = kEFS_Releasing;
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->Release();
}

void EffectEventInstance::SetTransform(const Transform& value) {
  transform = Place(value);
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child))
      running->SetTransform(transform.rotation, transform.position);
}

s32 EffectEventInstance::Update(f32) {
  // Before Start the children must stay listed even if some do not resolve, or the event could
  // finish without having played. An event with an empty list finishes at its first update after
  // Start.
  if (state == kEFS_Stopped || state == kEFS_Waiting || state == kEFS_Finished) return state;
  // Walking backwards keeps DropChild correct: the handle moved into place `i` comes from the end
  // and has been checked already. In [A, dead, C], C is checked first, then moved over the dead
  // one, and A comes last.
  for (u32 i = children.Count(); i-- > 0;)
    if (EffectInstance::Resolve(children[i]) == nullptr) DropChild(children, i);
  if (children.Count() == 0) state = kEFS_Finished;
  return state;
}

s32 EffectEventInstance::UpdateMoved(f32, const Transform& moved) {
  // Stopped is let through, unlike in Update, so children that are still fading out keep following
  // the moving parent.
  if (state == kEFS_Waiting || state == kEFS_Finished) return state;
  transform = Place(moved);
  for (u32 i = children.Count(); i-- > 0;) {
    if (EffectInstance* running = EffectInstance::Resolve(children[i]))
      running->SetTransform(transform.rotation, transform.position);
    else
      DropChild(children, i);
  }
  if (children.Count() == 0) state = kEFS_Finished;
  return state;
}

// The offset goes to each child as given; the event's own position and orientation are not added
// to it.
void EffectEventInstance::AttachTo(const EntityRef& owner_, const vec3& offset) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->AttachToEntity(owner_, offset);
}

// Reaches into each child's event instances directly. A nested effect event among them runs this
// same method, so the value arrives at every depth. Empty slots are skipped.
void EffectEventInstance::SetUserVector(const vec3& value) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child))
      for (u32 i = 0; i < running->GetEventCount(); ++i)
        if (EventInstance* event = running->GetEventInstance(i)) event->SetUserVector(value);
}

void EffectEventInstance::SetSpline(const Spline* spline) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->SetSpline(spline);
}

void EffectEventInstance::SetColor(const Color& color) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->SetColor(color);
}

// Not stored here, so the value reaches just the children that resolve at the time of the call.
void EffectEventInstance::SetAlpha(f32 alpha) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->SetAlpha(alpha);
}

void EffectEventInstance::SetCullDistances(f32 near, f32 far) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child))
      for (u32 i = 0; i < running->GetEventCount(); ++i)
        if (EventInstance* event = running->GetEventInstance(i)) event->SetCullDistances(near, far);
}

void EffectEventInstance::SetUserValue(f32 value) {
  for (const PoolHandle& child : children)
    if (EffectInstance* running = EffectInstance::Resolve(child)) running->SetUserValue(value);
}
