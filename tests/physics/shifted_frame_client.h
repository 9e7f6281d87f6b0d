// A tile client whose physics frame lies `offset` away from the world's,
// inside whose world every box fits and which tracks nothing. Tests derive
// from it for the tile questions they need answered.
#pragma once

#include "core/math/vector.h"
#include "physics/physics_tile_client.h"

namespace physicstest {

struct ShiftedFrameClient : PhysicsTileClient {
  vec3 offset{0, 0, 0};

  vec3 WorldToLocal(const vec3& p) const override { return p - offset; }
  vec3 LocalToWorld(const vec3& p) const override { return p + offset; }
  bool IsBoxInsideWorld(const vec3&, const vec3&) const override { return true; }
  void TrackObject(btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {}
  void SleepEntity(Entity*, btCollisionObject*, const vec3&, const vec3&, PhysicsWorld*) override {}
  bool UntrackObject(const void*) override { return false; }
  bool CheckTrackedObjects(btCollisionObject*) override { return false; }
};

}  // namespace physicstest
