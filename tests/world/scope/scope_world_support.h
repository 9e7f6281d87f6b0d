// Fixtures of the placed-object and object-scope tests: a headless game
// simulation (known domains, four worlds, the game world's physics on the
// physics subsystem's hooks) made the process-wide manager,
// fixture prototypes parsed from text, object data written with the
// engine's writer into a scratch read root and fetched through the
// resource system, and two small components: one holding an entity
// reference read by Name, one that runs a test's code when it is built.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "object/simulation/hooks/level_hooks.h"
#include "core/math/vector.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "resource/instances/rs_instance_mgr.h"
#include "tests/resource/files/resource_folder_test.h"
#include "world/objects/object_data.h"

class RTTIPrototype;

namespace scopetest {

// "CoScopeLink": Target, an entity reference.
class ScopeLink : public Component {
public:
  static constexpr const char* kTypeName = "CoScopeLink";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ScopeLink() { Type = GetStaticType(); }
  EntityRef Target;
};

// "CoScopeProbe": runs ProbeAction() (when set) once its entity is built.
class ScopeProbe : public Component {
public:
  static constexpr const char* kTypeName = "CoScopeProbe";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ScopeProbe() { Type = GetStaticType(); }
  void OnPostConstruction() override;
};
std::function<void(Entity*)>& ProbeAction();

// Entity references read by Name find the entities of the spawn in
// progress, as the level's adapter does.
class ScopeLevelHooks : public LevelHooks {
public:
  bool FindLevelObjectEntity(const Name& name, Entity*& entity) override;
};

class ScopeWorldTest : public ResourceFolderTest {
protected:
  void SetUp() override;
  void TearDown() override;
  void RegisterTypes() override;

  // Parses prototype text; false when any statement failed.
  bool Parse(const char* text);
  static RTTIPrototype* Proto(const char* name);

  // A new empty object data, destroyed at the end of the test.
  ObjectData* NewData();
  // Appends a placement of `prototype` (null: none; one reference held).
  static PrototypePlacement* Place(ObjectData& data, const char* name, const char* prototype, u32 id,
                                   vec3 position = {0, 0, 0}, u32 flags = 0);
  // Writes the data under `name` (in the folder "Scopes") and resolves it.
  RsRef<ObjectData> Store(const char* name, const ObjectData& data);

  // The live entity of that name in the world, or null.
  Entity* Named(const char* name, s32 world = WORLD_Game);
  // Steps every world's pending deletions.
  void Flush();

  LvSimulationManager manager;
  ScopeLevelHooks levelHooks;
  Array<RTTIPrototype*> defined;
  // Object data the test built in memory, destroyed at the end.
  Array<ObjectData*> owned;
};

// A text resource as the text manager stores it: the byte count, then the
// text, which starts with the integer 1.
std::string StoredTextResource(const std::string& body);

// The same simulation with no worlds until a level makes them: the level
// data type, the prototype resource and level hooks installed, both tiling
// types named, the folders "Levels" and "Tiles", and the default
// heightfield buffer of a 512 tile. Tear-down unloads the level, then runs
// OnLevelUnloaded, then removes the hooks.
class LevelWorldTest : public ScopeWorldTest {
protected:
  void SetUp() override;
  void TearDown() override;
  // What a test must undo between the level's unload and the hooks' removal.
  virtual void OnLevelUnloaded() {}
};

}  // namespace scopetest
