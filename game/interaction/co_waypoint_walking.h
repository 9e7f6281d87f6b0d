// CoWaypointWalking: makes a character walk a circuit of named waypoints,
// playing an animation at each. Its one state, Waypointing, starts the
// next waypoint whenever the queued walk and animation of the previous one
// have finished: it straightens the walker to its heading, paths to the
// waypoint's entity (when it lives), plays the waypoint's animation once
// as "Root" on kAP_AIAnim (when it has one) and moves on, back to the
// first after the last.
//
// Other components pause the circuit: they set `halted` and call Halt,
// which stops the walk and, when a walk was under way, steps the index
// back so that the interrupted waypoint is walked again once `halted` is
// cleared. Scripts add waypoints with "AddWaypoint" (namespace "game").
//
// Waypoint entities are the first CoTransform owners of the game world
// that bear the name; they are looked up again whenever the first entry's
// entity is unset or dead (its part of the level unloaded, say).
//
// Record "CoWaypointWalking" (parent Component, factory) with the
// attribute "WaypointTable" (a list of <name, animation, entity> tuples).
//
// Ownership: the entity owns the component; the table holds counted
// entity references. Threads: the thread that steps the worlds. Failures:
// a missing entity is skipped for walking (its animation still plays), an
// unresolved animation plays nothing; nothing is reported.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/text/name.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"

class AnimResource;

class CoWaypointWalking : public Component {
public:
  static constexpr const char* kTypeName = "CoWaypointWalking";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class Waypointing;

  using Waypoint = Tuple<Name, RsRef<AnimResource>, EntityRef>;

  CoWaypointWalking();
  ~CoWaypointWalking() override;

  void OnAttached() override;
  void Update(f32 dt) override;

  // Stops the walk; a walk that was running is taken up again later.
  // Callers set `halted` first.
  void Halt();
  // Appends {name, animation, entity} when a live entity of any world
  // bears the name; nothing otherwise.
  void AddWaypoint(const Name& name, RsRef<AnimResource> animation);
  // Stores in each entry the first game-world transform owner of its name.
  void ResolveWaypoints();
  // Starts the current waypoint (the Waypointing state's work).
  void StartNextWaypoint(class KW::State* state);

  Array<Waypoint> WaypointTable;
  s32 currentWaypoint = 0;
  bool halted = false;
};

// Registers "AddWaypoint" in the "game" bindings (once).
void RegisterWaypointScriptBindings();
