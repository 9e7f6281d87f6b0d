// Prototype: the prototype class of entities, and the built-in
// "BaseEntity".
//
// To RTTIPrototype it adds the simulation world its objects go into
// ("World", written as the enumerator's name), "RegisterForDebug" (built
// objects join the application's debug overlay list), "NoOptimize" (kept,
// unused) and "Compile" (false keeps it from being compiled), all copied
// by CopyFrom. It fills the steps that make an entity of it (identity,
// components, world, placement, debug registration); they live with entity
// construction (entity_from_prototype.h). An object that is no entity gets
// only the bodies applied.
//
// RegisterBuiltinPrototypes makes Prototype the class of prototypes
// defined without parent and registers "BaseEntity" (class Entity, concrete,
// world 0), held in static storage. Call it once at start-up before any
// prototype file is read; a second call does nothing.
//
// Threads and failures: as rtti_prototype.h.
#pragma once

#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_world.h"

class Prototype : public RTTIPrototype {
public:
  static constexpr const char* kTypeName = "Prototype";
  // "Prototype": parent RTTIPrototype, a factory, tag 41.
  static RTTIType* GetStaticType();
  // RTTIPrototype's list plus "NoOptimize", "World", "RegisterForDebug"
  // and "Compile".
  static Array<Attribute*>* GetAttributes();

  // The object's record, or Prototype's when it has none.
  RTTIType* GetType() const override;
  // RTTIPrototype's copy, then World and the three flags.
  void CopyFrom(const RTTIPrototype& other, bool withText) override;

  // The entity steps (entity_from_prototype.cpp). Apply builds from the
  // compiled record when there is one, else by reading the bodies.
  bool Apply(RTTIObject* object, bool placed, const vec3& position, const quat& rotation,
             f32 scale) override;
  // The entity takes the nearest named prototype's name and type (when its
  // record is Entity's); its components join the build list.
  void SetObjectIdentity(RTTIObject* object, Array<RTTIObject*>& created) override;
  // Registers the entity for the debug overlays when RegisterForDebug.
  void OnObjectBuilt(RTTIObject* object) override;
  // Destroys the listed components (through the entity when given, else
  // directly) and queues the entity for deletion.
  void Undo(RTTIObject* object, Array<RTTIObject*>& created) override;
  // Puts a world-less entity into the world of World, then attaches every
  // listed component it does not have yet.
  void AddComponentsAndWorld(RTTIObject* object, Array<RTTIObject*>& created) override;
  // Gives the listed transforms the position and rotation, and a scale
  // other than 1 to the rigid body and render mesh.
  void PlaceObject(RTTIObject* object, Array<RTTIObject*>& created, const vec3& position,
                   const quat& rotation, f32 scale) override;

  WorldType World = WORLD_Game;
  bool RegisterForDebug = false;
  bool NoOptimize = false;
  bool Compile = true;
};

// The built-in "BaseEntity", or null before RegisterBuiltinPrototypes.
Prototype* GetBaseEntityPrototype();
void RegisterBuiltinPrototypes();
