// The three enumerations of the unlockables: the events that accumulate
// progress, the rewards (pieces of art) they unlock and the categories the
// art is shown under. Each is a contiguous run from 0: 0 means none (for
// rewards: art available from the start) and the last value is the count
// marker. Only the first and last values are named here; the names between
// are registered as text with the enum registry (RegisterUnlockableEnums),
// as "kULE_", "kULR_" and "kULC_" names.
//
// Plain values; any thread.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum UnlockableEventType : s32 {
  kULE_None = 0,
  kULE_Count = 725,
};

enum UnlockableRewardType : s32 {
  kULR_StartingArt = 0,
  kULR_Count = 110,
};

enum UnlockableCategoryType : s32 {
  kULC_None = 0,
  kULC_Count = 12,
};

KW_TYPE_NAME(UnlockableEventType, "UnlockableEventType");
KW_TYPE_NAME(UnlockableRewardType, "UnlockableRewardType");
KW_TYPE_NAME(UnlockableCategoryType, "UnlockableCategoryType");
