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

// Where the 3D listener stands and how it faces when it follows `camera`:
// the camera's position and its rotation applied to forward (0, 0, 1), up
// (0, 1, 0) and side (-1, 0, 0); those, at the origin, without a camera.
struct ListenerFrame {
  vec3 position{0, 0, 0};
  vec3 forward{0, 0, 1};
  vec3 up{0, 1, 0};
  vec3 side{-1, 0, 0};
};
ListenerFrame CameraListenerFrame(Entity* camera);

}  // namespace rules_world
