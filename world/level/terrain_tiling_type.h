// TerrainTilingType: how a level's terrain is tiled. The application's enum
// registration enters the names at start-up, so that level texts read them.
#pragma once

#include "core/types.h"
#include "object/reflection/type_identity.h"

enum TerrainTilingType : s32 { kTTT_None = 0, kTTT_RecenterOrigin = 1 };
KW_TYPE_NAME(TerrainTilingType, "TerrainTilingType");
