// Prototype: the prototype class of entities, and the built-in
// "BaseEntity".
//
// To RTTIPrototype it adds the simulation world its objects go into
// ("World", written as the enumerator's name), "RegisterForDebug" (built
// objects join the application's debug overlay list), "NoOptimize" (kept,
// unused) and "Compile" (false keeps it from being compiled), all copied
// by CopyFrom. The steps that make an entity of it (identity, components,
// world, placement, debug registration) are filled in with entity
// construction; until then they are the base's empty steps.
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

  WorldType World = WORLD_Game;
  bool RegisterForDebug = false;
  bool NoOptimize = false;
  bool Compile = true;
};

// The built-in "BaseEntity", or null before RegisterBuiltinPrototypes.
Prototype* GetBaseEntityPrototype();
void RegisterBuiltinPrototypes();
