// The direction of a movement relative to the character's facing, which
// stances index their stagger, flinch and speed tables by and scripts name
// as "MoveDirection" (the game registers the names once, with its script
// enums). Plain values; nothing here can fail.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum MoveDirection : s32 {
  kDIRECTION_Forward = 0,
  kDIRECTION_Backward = 1,
  kDIRECTION_Left = 2,
  kDIRECTION_Right = 3,
  kDIRECTION_None = 4
};
constexpr u32 kMoveDirectionCount = 5;

KW_TYPE_NAME(MoveDirection, "MoveDirection");
