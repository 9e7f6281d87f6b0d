/*
 * Hands out the points of a skeleton component's table to occupants and hangs entities on them.
 * Reserve picks a free point and returns a reference of owner and index; Resolve, GetOffset and
 * AttachEntity turn that reference back into a point, and Release frees its record. The occupancy
 * records on the component run parallel to the table's points, so one index serves both. They are
 * sized on the first reservation, and the table is fetched again on each call instead of being
 * kept.
 */
#include "anim/attach/attachment_slots.h"

#include "anim/co_skeleton.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"

namespace {

// The table of a component that hands out slots at all.
AttachmentPointTable* SlotTable(CoSkeleton* slots) {
  if (slots == nullptr || !slots->slotsEnabled) return nullptr;
  return GetAttachmentPointTable(slots->AttachmentPointTable);
}

// A point can be barred by its slotEnabled flag even while nobody holds it.
bool IsFree(const AttachmentSlotRecord& record) {
  EntityRef occupant = record.occupant;
  return record.slotEnabled && !occupant.IsValid();
}

}  // namespace

const AttachmentPoint* AttachmentSlot::Resolve(AttachmentSlotRef& ref) {
  if (ref.index == -1) return nullptr;
  Entity* owner = ref.owner.Get();
  if (owner == nullptr) return nullptr;
  AttachmentPointTable* table = SlotTable(owner->GetComponent<CoSkeleton>());
  if (table == nullptr || !table->ValidIndex(ref.index)) return nullptr;
  return &table->AttachmentPoints[u32(ref.index)];
}

bool AttachmentSlot::GetOffset(AttachmentSlotRef& ref, Transform& out) {
  const AttachmentPoint* point = Resolve(ref);
  if (point == nullptr) return false;
  // The tuple's members are a for the joint name, b for the position and c for the Euler angles in
  // degrees.
  out.position = point->b;
  out.rotation = quat::FromEulerDegrees(point->c);
  return true;
}

bool AttachmentSlot::AttachEntity(Entity* entity, AttachmentSlotRef& ref) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  Entity* owner = ref.owner.Get();
  if (transform == nullptr || owner == nullptr) return false;
  const AttachmentPoint* point = Resolve(ref);
  // A reference that does not resolve has no point to hang on.
  if (point == nullptr) return false;
  Transform offset;
  // Resolve has just succeeded for the same reference, so the result is not checked.
  GetOffset(ref, offset);
  offset.rotation = quat::Normalize(offset.rotation);
  // An empty joint name means the point is relative to the owner itself, so the entity is parented
  // to the owner's transform and no skeleton is needed.
  if (point->a == Name()) {
    CoTransform* ownerTransform = owner->GetComponent<CoTransform>();
    if (ownerTransform == nullptr) return false;
    transform->SetParent(ownerTransform, &offset);
    return true;
  }
  CoSkeleton* skeleton = owner->GetComponent<CoSkeleton>();
  if (skeleton == nullptr) return false;
  return skeleton->AttachToJointByName(transform, point->a, &offset);
}

void AttachmentSlot::Release(AttachmentSlotRef& ref) {
  const s32 index = ref.index;
  // Cleared before the early return below, so the reference ends up empty even if the owner is
  // gone, and a second Release stops at the negative index.
  ref.index = -1;
  Entity* owner = ref.owner.Get();
  CoSkeleton* skeleton = owner != nullptr ? owner->GetComponent<CoSkeleton>() : nullptr;
  if (skeleton == nullptr || index < 0 || u32(index) >= skeleton->occupancy.Count()) return;
  AttachmentSlotRecord& record = skeleton->occupancy[u32(index)];
  record.occupant.Release();
  record.value = 0;
}

bool AttachmentSlots::HasFreePoint(CoSkeleton* slots, const Name& name) {
  AttachmentPointTable* table = SlotTable(slots);
  if (table == nullptr) return false;
  const Array<int>* indices = table->FindIndices(name);
  if (indices == nullptr) return false;
  for (const int index : *indices) {
    if (!table->ValidIndex(index)) continue;
    // Until the records are sized there is no occupancy to consult, and the first index that names
    // a point counts as free.
    if (!slots->slotsSized) return true;
    if (u32(index) < slots->occupancy.Count() && IsFree(slots->occupancy[u32(index)])) return true;
  }
  return false;
}

void AttachmentSlots::EnsureSized(CoSkeleton* slots) {
  if (slots == nullptr || slots->slotsSized) return;
  AttachmentPointTable* table = GetAttachmentPointTable(slots->AttachmentPointTable);
  // slotsSized stays 0 when the table cannot be had, so a later call tries again.
  if (table == nullptr) return;
  const u32 count = table->AttachmentPoints.Count();
  // Records past the new count give up their occupants before SetCount drops them. With 5 records
  // and 3 points, records 3 and 4 are released.
  for (u32 i = count; i < slots->occupancy.Count(); ++i) slots->occupancy[i].occupant.Release();
  slots->occupancy.SetCount(count);
  slots->slotsSized = 1;
}

AttachmentSlotRef AttachmentSlots::Reserve(CoSkeleton* slots, const Name& name, Entity* occupant,
                                           const vec3& position) {
  AttachmentSlotRef result;
  AttachmentPointTable* table = SlotTable(slots);
  if (table == nullptr) return result;
  const Array<int>* indices = table->FindIndices(name);
  if (indices == nullptr) return result;
  EnsureSized(slots);
  // A position of exactly (0, 0, 0) stands for no position, so the first free index in list order
  // wins.
  const bool nearest = position.x != 0 || position.y != 0 || position.z != 0;
  Skeleton* skeleton = nearest ? slots->GetRootSkeletonObject() : nullptr;
  s32 chosen = -1;
  // Distances are compared squared, so this start value leaves out points more than about 31,600
  // units away.
  f32 bestDistance = 1e9f;
  for (const int index : *indices) {
    if (!table->ValidIndex(index) || u32(index) >= slots->occupancy.Count()) continue;
    if (!IsFree(slots->occupancy[u32(index)])) continue;
    if (!nearest) {
      chosen = index;
      break;
    }
    const AttachmentPoint& point = table->AttachmentPoints[u32(index)];
    Transform joint;
    // A point whose joint cannot be located drops out of the search. Without a root skeleton they
    // all do, and a nearest request returns none.
    if (skeleton == nullptr || !skeleton->GetJointWorldTransformByName(point.a, joint)) continue;
    const vec3 world = joint.position + quat::Rotate(joint.rotation, point.b);
    const vec3 d = world - position;
    // Squared length is enough for comparing: an offset of (3, 4, 0) gives 25. On a tie the
    // earlier index in the list stays chosen.
    const f32 distance = d.x * d.x + d.y * d.y + d.z * d.z;
    if (distance < bestDistance) {
      bestDistance = distance;
      chosen = index;
    }
  }
  if (chosen == -1) return result;
  result.owner.Assign(slots->GetOwner());
  result.index = chosen;
  AttachmentSlotRecord& record = slots->occupancy[u32(chosen)];
  record.occupant.Assign(occupant);
  record.value = 0;
  return result;
}
