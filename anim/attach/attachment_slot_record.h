// The occupancy record of one attachment point, kept by the skeleton
// component per point of its table (attachment_slots.h hands them out).
#pragma once

#include <type_traits>

#include "core/types.h"
#include "object/entity/entity_ref.h"

struct AttachmentSlotRecord {
  EntityRef occupant;  // -1 when free; released with the component
  f32 value = 0;       // cleared on every reservation and release
  u8 slotEnabled = 1;
};

template <class T>
struct IsRelocatable;
template <>
struct IsRelocatable<AttachmentSlotRecord> : std::true_type {};
