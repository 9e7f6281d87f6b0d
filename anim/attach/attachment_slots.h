// Attachment slots: the points of a skeleton component's attachment-point
// table handed out to occupants (held items, accessories). Each point is a
// slot one occupant can hold; gameplay asks for a free slot under a point
// name, optionally the one nearest a world position, attaches the occupant
// there and releases the slot later.
//
// The slot state lives in the skeleton component (CoSkeleton: slotsSized,
// slotsEnabled, the occupancy records, the self reference and the table).
// A slot reference {owner, point index} is held by whoever reserved it;
// {-1, -1} is none.
//
// Threads: the game thread. Failures: every operation answers none
// ({-1, -1}, false or null) instead of failing: invalid handles, missing
// tables, absent names, occupied or disabled points, indices of the table
// that name no point (skipped, logged once per table).
#pragma once

#include "anim/attach/attachment_point_table.h"
#include "anim/attach/attachment_slot_record.h"
#include "core/math/mat4.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

class CoSkeleton;
class Entity;

struct AttachmentSlotRef {
  EntityRef owner;
  s32 index = -1;
};

namespace AttachmentSlot {
// The point a reference names, or null.
const AttachmentPoint* Resolve(AttachmentSlotRef& ref);
// The point's position and rotation (from degrees); false when the
// reference does not resolve.
bool GetOffset(AttachmentSlotRef& ref, Transform& out);
// Hangs the entity's transform on the point: on the owner's transform for
// a point without joint, else on the named joint. False when the entity has
// no transform, the owner is gone or the reference does not resolve.
bool AttachEntity(Entity* entity, AttachmentSlotRef& ref);
// Gives the slot up (the reference's index becomes -1).
void Release(AttachmentSlotRef& ref);
}  // namespace AttachmentSlot

namespace AttachmentSlots {
bool HasFreePoint(CoSkeleton* slots, const Name& name);
void EnsureSized(CoSkeleton* slots);
// A free point of the name for the occupant: the first one, or with a
// non-zero position the one nearest it.
AttachmentSlotRef Reserve(CoSkeleton* slots, const Name& name, Entity* occupant, const vec3& position);
}  // namespace AttachmentSlots
