// LevelHooks: what the simulation manager asks of the world subsystem when
// it loads and unloads a level: the reflected level object (memory tag 42
// "Level"), the level loader and the level unloader; and what entity
// references in text ask of it: the entity of a named object of the current
// level.
//
// The object model holds one registration slot for this interface
// (SetLevelHooks, object/simulation/simulation_hooks.h) that starts with an instance
// of this class: no level object can be made, so loading fails. The world
// subsystem installs its adapter at start-up and keeps it alive until it
// removes it (null restores the default).
//
// Ownership: the level object belongs to the simulation manager from
// CreateLevel until it deletes it after the unloader ran.
// Threads: the main thread.
// Failures: a null level object or a false loader answer; nothing else.
#pragma once

class Entity;
class Name;
class RTTIObject;

class LevelHooks {
public:
  virtual ~LevelHooks() = default;

  // A new Level object, or null.
  virtual RTTIObject* CreateLevel() { return nullptr; }
  // The level loader: (request, level object, argument); its success byte.
  virtual bool LoadLevel(const void* request, RTTIObject* level, void* argument) {
    (void)request;
    (void)level;
    (void)argument;
    return false;
  }
  // The level unloader, run before the level object is deleted.
  virtual void UnloadLevel(RTTIObject* level) { (void)level; }

  // The entity of the current level's object named `name`, created now
  // when the level has not made it yet (and the object is not marked
  // done). False, with `entity` null, when there is no level, no such
  // object or no entity for it; the caller then looks for a world entity
  // of that unique name itself.
  virtual bool FindLevelObjectEntity(const Name& name, Entity*& entity) {
    (void)name;
    entity = nullptr;
    return false;
  }
};
