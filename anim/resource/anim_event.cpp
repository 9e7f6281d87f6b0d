/*
 * Implements events that sit at times on an animation: their reflection, text form, cloning, joint
 * lookup and placement in the world. Reading a key list fills keys that own their events,
 * CollectEvents picks those due in a time window, and ComputeWorldTransform places one by way of
 * FindJoint. Lookups go through a small per-event cache that threads share without a lock; a slot
 * passes from null to claimed to a rig's address.
 */
#include "anim/resource/anim_event.h"

#include "anim/resource/anim_event_kinds.h"
#include "anim/rig.h"
#include "anim/skeleton_pose.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"

namespace {

// A slot being written: never a rig's address.
const Rig* const kClaimed = reinterpret_cast<const Rig*>(uintptr_t(1));

void AnimEventTable(Array<Attribute*>& list) {
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(AnimEvent, JointName), "JointName");
  auto* use = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(AnimEvent, UseTransform), "UseTransform");
  if (use != nullptr) use->SetDescription("Use the transform from Maya");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(AnimEvent, Position), "Position");
  AddReferenceAttribute<quat>(list, KW_ATTRIBUTE_OFFSET(AnimEvent, Rotation), "Rotation");
}

void AnimEventKeyTable(Array<Attribute*>& list) {
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(AnimEventKey, Time), "Time");
  AddReferenceAttribute<AnimEvent*>(list, KW_ATTRIBUTE_OFFSET(AnimEventKey, Event), "Event");
}

}  // namespace

RTTIType* AnimEvent::GetStaticType() {
  return StaticTypeRecord<AnimEvent>(&RTTIObject::GetStaticType, &ClassFactory<AnimEvent>, &AnimEvent::GetAttributes,
                                     kMEMTAG_AnimRuntime);
}

Array<Attribute*>* AnimEvent::GetAttributes() {
  return ClassAttributeList<AnimEvent, RTTIObject>(&AnimEventTable);
}

// Copying Type makes the copy report the same type as the original. A derived event needs its own
// override, or its clone would be a plain AnimEvent object.
AnimEvent* AnimEvent::Clone() const {
  AnimEvent* copy = new AnimEvent;
  if (copy == nullptr) return nullptr;
  copy->Type = Type;
  CopyFrom(*copy, *this);
  return copy;
}

bool AnimEvent::Update(Skeleton*, Entity*, f32) { return false; }
void AnimEvent::Fire(Skeleton*, Entity*) {}
void AnimEvent::End(Skeleton*) {}

void AnimEvent::CopyFrom(AnimEvent& destination, const AnimEvent& source) {
  if (&destination == &source) return;
  destination.JointName = source.JointName;
  for (u32 i = 0; i < kJointCacheSlots; ++i) {
    const Rig* rig = source.m_joints[i].rig.load(std::memory_order_acquire);
    // A claimed slot's index is not yet published, so the copy treats that slot as empty and can
    // look the joint up itself.
    if (rig == kClaimed) rig = nullptr;
    destination.m_joints[i].index = source.m_joints[i].index;
    destination.m_joints[i].rig.store(rig, std::memory_order_release);
  }
  destination.UseTransform = source.UseTransform;
  destination.Position = source.Position;
  destination.Rotation = source.Rotation;
  destination.animation = source.animation;
}

bool AnimEvent::CachedJoint(const Rig& rig, u8& index) const {
  for (const JointCacheSlot& slot : m_joints) {
    // The acquire pairs with the release store in CacheJoint, so a matching rig address means its
    // index can be read.
    if (slot.rig.load(std::memory_order_acquire) == &rig) {
      index = slot.index;
      return true;
    }
  }
  return false;
}

// Claims an empty slot, writes the index and only then publishes the rig, so readers cannot match
// a half-written slot. A thread that meets a claimed slot moves on, so one rig may fill two slots.
// When no slot is free nothing is stored and later lookups search by name again.
void AnimEvent::CacheJoint(const Rig& rig, u8 index) const {
  for (JointCacheSlot& slot : m_joints) {
    const Rig* expected = nullptr;
    if (slot.rig.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
      slot.index = index;
      slot.rig.store(&rig, std::memory_order_release);
      return;
    }
    if (expected == &rig) return;  // another evaluation got there first
  }
}

bool AnimEvent::FindJoint(const AnimEvent& event, const Rig& rig, u8& index) {
  if (event.JointName.IsEmpty()) return false;
  if (event.CachedJoint(rig, index)) return true;
  const u8 found = rig.FindJoint(event.JointName, 0, true);
  const u32 lastLevel = rig.levelCount != 0 ? rig.levelJointCounts[rig.levelCount - 1] : rig.jointCount;
  // Joints beyond the last level's count are refused: with level counts 80, 40 and 20, joint 25
  // fails. Failures are not cached and leave index as it was.
  if (found == kNoJoint || found >= lastLevel) return false;
  event.CacheJoint(rig, found);
  index = found;
  return true;
}

// Goes from event space through the joint's model space to the world, or straight through the
// owner when no joint is found. An event at (1, 0, 0) on an unturned joint at (0, 2, 0), with an
// unturned owner at (10, 0, 0), lands at (11, 2, 0). Joint scale is left out.
void AnimEvent::ComputeWorldTransform(const AnimEvent& event, const Rig& rig, SkeletonPose& pose,
                                      const vec3& ownerPosition, const quat& ownerRotation, vec3& position,
                                      quat& rotation) {
  position = event.Position;
  rotation = event.Rotation;
  u8 joint = kNoJoint;
  if (FindJoint(event, rig, joint) && s32(joint) < pose.GetJointCount()) {
    const JointTransform& model = pose.GetModelTransform(joint);
    const vec3 jointPosition(model.translation.x, model.translation.y, model.translation.z);
    position = quat::Rotate(model.rotation, position) + jointPosition;
    rotation = quat::Multiply(model.rotation, rotation);
  }
  position = quat::Rotate(ownerRotation, position) + ownerPosition;
  rotation = quat::Multiply(ownerRotation, rotation);
}

RTTIType* AnimEvent_LoopWindow::GetStaticType() {
  return StaticTypeRecord<AnimEvent_LoopWindow>(&AnimEvent::GetStaticType, &ClassFactory<AnimEvent_LoopWindow>,
                                                &AnimEvent_LoopWindow::GetAttributes, kMEMTAG_AnimRuntime);
}

Array<Attribute*>* AnimEvent_LoopWindow::GetAttributes() {
  return ClassAttributeList<AnimEvent_LoopWindow, AnimEvent>(nullptr);
}

AnimEvent* AnimEvent_LoopWindow::Clone() const {
  AnimEvent_LoopWindow* copy = new AnimEvent_LoopWindow;
  if (copy == nullptr) return nullptr;
  copy->Type = Type;
  CopyFrom(*copy, *this);
  return copy;
}

Array<Attribute*>* AnimEventKey::GetAttributes() { return ClassAttributeList<AnimEventKey>(&AnimEventKeyTable); }

void WriteEventKeys(OutputDataStream& stream, u32 count, const AnimEventKey* keys) {
  stream.WriteToken(kTOKEN_ListOpen);
  for (u32 i = 0; i < count; ++i) WriteRecordText(stream, keys[i]);
  stream.WriteToken(kTOKEN_ListClose);
}

// Appends to keys. On failure the keys read so far stay in the array with their events, so the
// caller still has to release them with DeleteEventKeys.
bool ReadEventKeys(InputDataStream& stream, Array<AnimEventKey>& keys) {
  const Array<Attribute*>& list = *AnimEventKey::GetAttributes();
  if (!stream.ExpectToken(kTOKEN_ListOpen)) return false;
  while (!stream.ExpectToken(kTOKEN_ListClose, true)) {
    if (stream.AtEnd() || stream.HasErrors()) {
      stream.ExpectToken(kTOKEN_ListClose);
      return false;
    }
    const size_t before = stream.GetPosition();
    const u32 i = keys.PushBack(AnimEventKey());
    if (i >= keys.Count()) return false;
    ReadAttributeBlock(stream, &keys[i], list);
    // A block that consumed nothing would repeat for ever, so it ends the read.
    if (stream.GetPosition() == before) return false;
  }
  keys.SetCapacity(keys.Count());
  return !stream.HasErrors();
}

// Pointers handed out earlier by CollectEvents dangle after this, as the keys own the events.
void DeleteEventKeys(Array<AnimEventKey>& keys) {
  for (AnimEventKey& key : keys) delete key.Event;
  keys.SetCount(0);
}

void CollectEvents(Array<AnimEvent*>& out, const Array<AnimEventKey>& keys, f32 from, f32 to) {
  if (from > to) return;
  for (const AnimEventKey& key : keys) {
    if (key.Time >= to) break;
    if (key.Time >= from) out.PushBack(key.Event);
  }
}

// The results are dropped; the calls are made for the records and lists they set up.
void RegisterAnimEventTypes() {
  AnimEvent::GetStaticType();
  AnimEvent_LoopWindow::GetStaticType();
  AnimEvent::GetAttributes();
  AnimEvent_LoopWindow::GetAttributes();
  AnimEventKey::GetAttributes();
  // The kinds clips carry are created by name from their event data.
  RegisterAnimEventKindTypes();
}
