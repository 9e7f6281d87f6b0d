// LinearCastShape: a convex shape swept through the physics world, kept as
// a region (physics/region_listener.h) whose ghost carries the shape. Short
// sweeps (shorter than five of the shape's box diagonals) test only the
// objects the ghost already overlaps, and do nothing at all when it
// overlaps nothing; longer ones cast through the whole world. The game
// camera sweeps one sphere from its target towards its eye
// (game_camera_collision.h).
//
// The ghost gets the library's no-contact-response flag and the game flags
// 0x80 and 0x1000 (cast ghost of a region).
//
// Ownership: the sweep owns its region, ghost and shape. Threads: the
// thread that steps the worlds. Failures: a shape that is not a convex
// primitive never hits; without a world's dynamics nothing is hit.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"
#include "physics/region_listener.h"

class btConvexShape;

class LinearCastShape : public RegionListener {
public:
  LinearCastShape(u32 queryWord, const vec3& position, NotifyGhost* ghost, PhysicsWorld* world);
  ~LinearCastShape() override;

  // The closest hit of the shape swept from `from` to `to`; the caller
  // starts hit->entity empty and releases it.
  bool Sweep(const vec3& from, const vec3& to, CastResult* hit);

  // World-wide casts made so far (the rest tested the ghost's pairs only).
  u32 GetLongSweepCount() const { return m_longSweeps; }

  s32 resourceHandle = -16;

private:
  u32 m_longSweeps = 0;
};

// A ghost for the shape (which it then owns), flagged as a cast ghost.
NotifyGhost* MakeCastGhost(btConvexShape* shape);
// The game camera's sweep: a sphere of radius 0.25 at the origin, query
// kQUERY_StaticCamera. Null without a world.
LinearCastShape* CreateCameraSweep(PhysicsWorld* world);
