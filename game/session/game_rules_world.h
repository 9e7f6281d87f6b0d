// What the rules' own files share of the running game's world: the game
// world and its tile manager, the current level, and the ground under a
// point. Internal to the rules (game_rules*.cpp).
//
// Threads: main thread. Failures: each answers null or false outside a
// game.
#pragma once

#include "core/math/vector.h"

class Entity;
class Level;
class SimWorld;
class TileManager;

namespace rules_world {

// The checkpoint timer's period, in seconds.
constexpr f32 kCheckpointPeriod = 300.0f;

SimWorld* GameWorld();
TileManager* GameTiles();
Level* CurrentLevel();
// The ground height below a point of the game world (static ground).
bool GroundHeight(const vec3& point, f32& height);
// The entity stands at `position`, on the ground below it where there is
// ground.
void PutOnGround(Entity* entity, vec3 position);

}  // namespace rules_world
