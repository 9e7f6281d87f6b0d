// CharacterCollisionBody: what ties a walking character's sphere, the ghost
// object that holds it and the kinematic controller that moves it
// together: it builds them, steps the controller, reads its ground contact
// back and lets the character push the dynamic bodies it touches.
//
// The sphere (radius r, margin r) sits r above the feet; its bounding box
// is padded 0.2 on every side, so the ghost's pairs begin 0.2 beyond the
// sphere, while sweeps and contacts use the sphere itself. The ghost is a
// character object without contact response (library flags 4 | 16).
//
// Pushing only accumulates impulses on the other bodies' physics
// components (AddImpulseAtPoint), applied at their next flush; the library's
// bodies are never touched here.
//
// Ownership: the character component owns the body; the body owns its
// ghost, its sphere (marked owned, released with ReleaseShape) and its
// controller. The dynamics world is not owned. Threads: the thread that
// steps the worlds. Failures: a failed allocation calls the out-of-memory
// handler and leaves Create false; Step does nothing without a world.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/types.h"

class PhysicsTileClient;
class btDiscreteDynamicsWorld;
class btPairCachingGhostObject;
class btSphereShape;
class kwKinematicCharacter;

// What the character tells its body about pushing.
struct CharacterPushFacts {
  vec3 plannedVelocity;
  bool immovable = false;
  f32 immovableThreshold = 12000.0f;
  // The character's ResistStrength as it reads it (Strength while negative).
  f32 resistStrength = 0.0f;
  // Turns contact points into world coordinates; null: they are already.
  const PhysicsTileClient* tiles = nullptr;
};

class CharacterCollisionBody {
public:
  struct ContactState {
    bool onGround = false;
    bool onSteepGround = false;
    vec3 normal;
    vec3 point;
    u32 userWord = 0;
  };

  CharacterCollisionBody() = default;
  // Deletes the ghost's shape, the ghost, then the controller.
  ~CharacterCollisionBody();
  CharacterCollisionBody(const CharacterCollisionBody&) = delete;
  CharacterCollisionBody& operator=(const CharacterCollisionBody&) = delete;

  // Builds sphere, ghost and controller with the feet at `feet` (physics
  // frame); false when an allocation failed.
  bool Create(f32 radius, const vec3& feet);
  // This tick's walk displacement and its direction.
  void SetWalkMove(const vec3& displacement);
  // One controller step from the ghost's current place; nothing without a
  // dynamics world.
  void Step(f32 dt);
  void ReadContactState(ContactState& out) const;
  // Impulses on the dynamic rigid bodies the ghost touches.
  void PushBodies(const vec3& gravity, f32 dt, f32 mass, const CharacterPushFacts& facts);

  btPairCachingGhostObject* GetGhost() const { return m_ghost; }
  btSphereShape* GetSphere() const { return m_sphere; }
  kwKinematicCharacter* GetController() const { return m_controller; }
  btDiscreteDynamicsWorld* GetDynamicsWorld() const { return m_world; }
  void SetDynamicsWorld(btDiscreteDynamicsWorld* world) { m_world = world; }
  const vec3& GetCentreOffset() const { return m_centreOffset; }
  f32 GetStrength() const { return m_strength; }
  void SetStrength(f32 strength) { m_strength = strength; }
  // The ghost's origin (physics frame).
  vec3 GetGhostOrigin() const;

  static void* operator new(size_t size);
  static void operator delete(void* block);

private:
  // The manifolds of every pair in the ghost's own pair cache, freshly
  // dispatched at the ghost's present place.
  void CollectManifolds();

  btDiscreteDynamicsWorld* m_world = nullptr;
  kwKinematicCharacter* m_controller = nullptr;
  btPairCachingGhostObject* m_ghost = nullptr;
  btSphereShape* m_sphere = nullptr;
  vec3 m_centreOffset;
  f32 m_strength = 0.0f;
};
