// Fixtures of the entity-construction and compiler tests: component
// classes with every kind of attribute an override path meets, stand-ins
// for the render mesh and rigid body hooks, and a headless simulation in
// which prototypes parsed from text are built.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "object/entity/co_transform.h"
#include "object/entity/component.h"
#include "object/entity/entity.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/hooks/app_sim_hooks.h"
#include "object/simulation/hooks/effects_hooks.h"
#include "object/simulation/hooks/physics_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "tests/object/object_test_support.h"

namespace buildtest {

// A nested record held by value: "BuildShape" {Width, Height}.
struct BuildShape {
  static constexpr const char* kTypeName = "BuildShape";
  static Array<Attribute*>* GetAttributes();
  f32 Width = 1.0f;
  f32 Height = 2.0f;
};

// "BuildNote": a reflected object a light points to (and owns).
class BuildNote : public RTTIObject {
public:
  static constexpr const char* kTypeName = "BuildNote";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  BuildNote() { Type = GetStaticType(); }
  s32 Page = 0;
};

// Counts post-construction hooks and deletions and remembers the radius
// at attachment.
class BuildComponent : public Component {
public:
  ~BuildComponent() override { ++Destroyed(); }
  // Every build component deleted so far.
  static int& Destroyed() {
    static int destroyed = 0;
    return destroyed;
  }
  void OnAttached() override { attachedRadius = RadiusNow(); }
  void OnPostConstruction() override { ++postConstructions; }
  virtual f32 RadiusNow() const { return 0; }
  f32 attachedRadius = -1;
  int postConstructions = 0;
  // The prototype whose application made the component (null otherwise).
  RTTIPrototype* madeBy = GetPrototypeBeingApplied();
};

// "CoBuildLight": Radius (default 1), Label, Shape, Target, Spawn, Note,
// ReadOnlyLevel (read-only accessor).
class BuildLight : public BuildComponent {
public:
  static constexpr const char* kTypeName = "CoBuildLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  ~BuildLight() override { delete Note; }
  f32 RadiusNow() const override { return Radius; }
  s32 GetLevel() const { return 3; }
  void SetLevel(const s32&) {}
  f32 Radius = 1.0f;
  Name Label;
  BuildShape Shape;
  EntityRef Target;
  PrototypeRef Spawn;
  BuildNote* Note = nullptr;
};

// "CoBuildSpotLight": a light of the same family with Angle.
class BuildSpotLight : public BuildLight {
public:
  static constexpr const char* kTypeName = "CoBuildSpotLight";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  f32 Angle = 30.0f;
};

// "CoBuildGlow": Intensity (default 0).
class BuildGlow : public BuildComponent {
public:
  static constexpr const char* kTypeName = "CoBuildGlow";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  f32 Intensity = 0.0f;
};

// The render mesh stand-in, registered as "CoRenderMesh": Visible.
class BuildRenderMesh : public BuildComponent {
public:
  static constexpr const char* kTypeName = "CoRenderMesh";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();
  bool Visible = true;
};

// Records what construction asks of the physics, effects and application
// hooks: "<class>:<scale>" per scale, the entities registered for debug.
class BuildHooks : public PhysicsHooks, public EffectsHooks, public AppSimHooks {
public:
  void SetRigidBodyScale(Component* transform, f32 scale) override;
  void SetRenderMeshScale(Component* mesh, f32 scale) override;
  void AddDebugEntity(Entity* entity, bool force) override;
  std::vector<std::string> scales;
  std::vector<Entity*> debugEntities;
};

// The log lines posted while it exists.
class BuildLog {
public:
  BuildLog();
  ~BuildLog();
  bool Has(const std::string& text) const;
  std::string All() const;
  std::vector<std::string> lines;

private:
  static void Listen(void* context, int channel, int severity, const char* line);
};

// A headless simulation made the process-wide manager, the built-in
// prototypes, the hooks above installed; prototypes parsed by the test are
// released, and the compiled cache destroyed, at the end.
class EntityBuildTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Parses a prototype file's text; false when any statement failed.
  bool Parse(const std::string& text);
  static RTTIPrototype* Find(const char* name);
  // CreateEntityFromPrototype in the game world, Player domain, unplaced.
  Entity* Build(const char* name, bool compiled, SimWorld* world = nullptr);
  SimWorld* World(s32 index) { return manager.GetWorld(index); }
  // The whole entity as text (its components as objects).
  static std::string TextOf(Entity* entity);

  LvSimulationManager manager;
  BuildHooks hooks;
  BuildLog log;
  Array<RTTIPrototype*> defined;
};

}  // namespace buildtest
