// Debug shapes: lines and spheres that developer scripts place in the
// debug world (world 2) to mark places.
//
// Each shape is an entity with a transform at its start (or centre); the
// shape itself (end point or radius, colour) is kept in the shape list
// beside its entity until there is a renderer to draw it. The list holds a
// counted reference to every shape entity; ClearDebugShapeEntities queues
// them all for deletion and empties it.
//
// Threads: main thread. Failures: null when there is no debug world.
#pragma once

#include "core/math/vector.h"
#include "core/types.h"

class Entity;

struct DebugShape {
  enum Kind { kLine, kSphere } kind;
  vec3 start;   // the line's start or the sphere's centre
  vec3 end;     // the line's end
  f32 radius;   // the sphere's radius
  f32 color[4];
};

// A line from start to end in (r, g, b) with alpha 1.
Entity* CreateDebugLineEntity(const vec3& start, const vec3& end, const f32 color[3]);
// A sphere (centre, radius) in (r, g, b, a).
Entity* CreateDebugSphereEntity(const vec3& centre, f32 radius, const f32 color[4]);
void ClearDebugShapeEntities();

// The shapes alive now, oldest first (for drawing and tests).
u32 GetDebugShapeCount();
// The shape of the list entry `index` and its entity (null once deleted).
const DebugShape* GetDebugShape(u32 index, Entity** entity);
