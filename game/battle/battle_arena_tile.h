// The arena's tile: what the arena level's tile at (0, 0) brings into the
// arena world (world 3) besides its placed objects: its effect entities
// ("FX<id>_Anvilworks") and light entities ("Light<id>_Anvilworks"), the
// static collision of its placed objects ("StaticObjs_Anvilworks") and its
// static scene object (id (0, 0), keyed by the arena world's index) with
// its mesh placements and the tile's shared visual objects.
//
// Ownership: the entities belong to world 3 and are also marked for
// removal when the arena is left; the static bodies and the scene object
// are this file's until ReleaseBattleArenaTile. Threads: the thread that
// steps the worlds. Failures: a level without that tile, or a tile whose
// object data does not load, brings up nothing of it.
#pragma once

#include "core/types.h"

class LevelData;

// Instantiates the tile's effects, lights, statics and scene object; a
// second call without a release in between releases the first set.
void SpawnBattleArenaTile(LevelData* level);
// Takes down what SpawnBattleArenaTile brought up; nothing when nothing is up.
void ReleaseBattleArenaTile();
// How many effect and light entities the tile brought up (0 when it is down).
u32 GetBattleArenaTileEffectCount();
u32 GetBattleArenaTileLightCount();
bool AreBattleArenaTileStaticsUp();
