/*
 * Builds entities from prototype text in a headless simulation, and supplies the reflected
 * classes, recording hooks and log listener that tests inspect. A test calls Parse, which fills
 * the fixture's defined list, then Build, which looks a prototype up by name and constructs it
 * with compiled prototypes switched on or off; TextOf turns the entity into text for comparison.
 * SetUp installs process-wide state, namely the manager, the hooks and the worker count, and
 * TearDown has to undo it in an order that keeps prototypes and hooks alive until the simulation
 * is gone.
 */
#include "tests/object/prototype/entity_build_support.h"

#include <cstdio>

#include "core/log/log.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/domain.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/prototype_parser.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_hooks.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "tests/object/prototype/defined_prototypes.h"

namespace buildtest {

Array<Attribute*>* BuildShape::GetAttributes() {
  // No parent class is given, because BuildShape is a plain struct held by value and has no type
  // record. The other classes name theirs as the second argument.
  return ClassAttributeList<BuildShape>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(BuildShape, Width), "Width"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(BuildShape, Height), "Height"));
  });
}

RTTIType* BuildNote::GetStaticType() {
  return StaticTypeRecord<BuildNote>(&RTTIObject::GetStaticType, &ClassFactory<BuildNote>,
                                     &BuildNote::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* BuildNote::GetAttributes() {
  return ClassAttributeList<BuildNote, RTTIObject>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<s32>(KW_ATTRIBUTE_OFFSET(BuildNote, Page), "Page"));
  });
}

RTTIType* BuildLight::GetStaticType() {
  return StaticTypeRecord<BuildLight>(&Component::GetStaticType, &ClassFactory<BuildLight>,
                                      &BuildLight::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* BuildLight::GetAttributes() {
  return ClassAttributeList<BuildLight, Component>([](Array<Attribute*>& list) {
    auto* radius = AddAttribute(list, new (kMEMTAG_Attribute)
                                          ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(BuildLight, Radius), "Radius"));
    // AddAttribute may return null, hence the check. The declared default repeats the member
    // initializer, 1.0f, so the two should change together.
    if (radius != nullptr) radius->Default = Any::FromFloat(1.0f, kMEMTAG_Object);
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(BuildLight, Label), "Label"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<BuildShape>(KW_ATTRIBUTE_OFFSET(BuildLight, Shape), "Shape"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<EntityRef>(KW_ATTRIBUTE_OFFSET(BuildLight, Target), "Target"));
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<PrototypeRef>(KW_ATTRIBUTE_OFFSET(BuildLight, Spawn), "Spawn"));
    // Held by pointer, and deleted by the light's destructor, so two lights must never share one
    // note.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<BuildNote*>(KW_ATTRIBUTE_OFFSET(BuildLight, Note), "Note"));
    // GetLevel returns a constant 3 and SetLevel discards its argument, so this attribute reads as
    // 3 whatever is written to it.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           AccessorAttribute<s32, BuildLight>(
                               "ReadOnlyLevel", &BuildLight::GetLevel,
                               static_cast<AccessorAttribute<s32, BuildLight>::Setter>(&BuildLight::SetLevel), true));
  });
}

RTTIType* BuildSpotLight::GetStaticType() {
  return StaticTypeRecord<BuildSpotLight>(&BuildLight::GetStaticType, &ClassFactory<BuildSpotLight>,
                                          &BuildSpotLight::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* BuildSpotLight::GetAttributes() {
  return ClassAttributeList<BuildSpotLight, BuildLight>([](Array<Attribute*>& list) {
    // Angle starts at 30 in the class but declares no Default here, unlike Radius in the parent
    // class.
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(BuildSpotLight, Angle), "Angle"));
  });
}

RTTIType* BuildGlow::GetStaticType() {
  return StaticTypeRecord<BuildGlow>(&Component::GetStaticType, &ClassFactory<BuildGlow>,
                                     &BuildGlow::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* BuildGlow::GetAttributes() {
  return ClassAttributeList<BuildGlow, Component>([](Array<Attribute*>& list) {
    auto* intensity = AddAttribute(
        list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(KW_ATTRIBUTE_OFFSET(BuildGlow, Intensity), "Intensity"));
    if (intensity != nullptr) intensity->Default = Any::FromFloat(0.0f, kMEMTAG_Object);
  });
}

RTTIType* BuildRenderMesh::GetStaticType() {
  return StaticTypeRecord<BuildRenderMesh>(&Component::GetStaticType, &ClassFactory<BuildRenderMesh>,
                                           &BuildRenderMesh::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* BuildRenderMesh::GetAttributes() {
  return ClassAttributeList<BuildRenderMesh, Component>([](Array<Attribute*>& list) {
    AddAttribute(list, new (kMEMTAG_Attribute)
                           ReferenceAttribute<bool>(KW_ATTRIBUTE_OFFSET(BuildRenderMesh, Visible), "Visible"));
  });
}

namespace {
// Classes are found by name only once their records exist, and the entity
// looks its well-known classes up once: register before any test runs.
struct BuildRegistration {
  // BuildLight is not listed; it is named as the parent in BuildSpotLight's record.
  BuildRegistration() {
    BuildNote::GetStaticType();
    BuildSpotLight::GetStaticType();
    BuildGlow::GetStaticType();
    BuildRenderMesh::GetStaticType();
  }
} s_buildRegistration;

std::string ScaleText(Component* component, f32 scale) {
  char text[96];
  // %g drops trailing zeros, so a scale of 2.0 on a render mesh gives "CoRenderMesh:2". A text
  // longer than the buffer is cut, not overrun.
  std::snprintf(text, sizeof text, "%s:%g", component->GetType()->Name.Text(), double(scale));
  return text;
}
}  // namespace

void BuildHooks::SetRigidBodyScale(Component* transform, f32 scale) {
  // Body and mesh scales share one list, so the prefix tells them apart and the order of the calls
  // is kept.
  scales.push_back("body " + ScaleText(transform, scale));
}

void BuildHooks::SetRenderMeshScale(Component* mesh, f32 scale) {
  scales.push_back("mesh " + ScaleText(mesh, scale));
}

void BuildHooks::AddDebugEntity(Entity* entity, bool force) {
  // Forced registrations are left out, so debugEntities holds just the unforced ones.
  if (!force) debugEntities.push_back(entity);
}

// The object's address is the listener's context, so a log must stay where it was constructed.
// Note that adding takes the function first, while removing takes the context first.
BuildLog::BuildLog() { Log::AddListener(&Listen, this); }
BuildLog::~BuildLog() { Log::RemoveListener(this, &Listen); }

void BuildLog::Listen(void* context, int, int, const char* line) {
  // The line is copied into a std::string, so the caller's text need not outlive the call.
  static_cast<BuildLog*>(context)->lines.push_back(line);
}

bool BuildLog::Has(const std::string& text) const {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

std::string BuildLog::All() const {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

void EntityBuildTest::SetUp() {
  SimWorld::SetGameWorldWorkerCount(0);
  manager.Init();
  manager.CreateWorlds();
  SimulationManager::SetGlobal(&manager);
  RegisterBuiltinPrototypes();
  // One object serves all three interfaces, so everything construction asks for ends up in the
  // same recorder.
  SetPhysicsHooks(&hooks);
  SetEffectsHooks(&hooks);
  SetAppSimHooks(&hooks);
}

void EntityBuildTest::TearDown() {
  // Build leaves this switch as its last call set it, so it is turned off here for the next test.
  SetCompiledPrototypesEnabled(false);
  DestroyCompiledPrototypes();
  SimulationManager::SetGlobal(nullptr);
  manager.Shutdown();
  FlushDestroyedComponents();
  // Comes after the manager's shutdown and the component flush, so what was built from these
  // prototypes is gone before they are released.
  ReleaseDefinedPrototypes(defined);
  // Releasing leaves the pointers in the array; resetting the count keeps them from being used
  // again.
  defined.SetCount(0);
  // The hooks stay installed through the shutdown, but must be cleared before the fixture that
  // owns the object is destroyed.
  SetPhysicsHooks(nullptr);
  SetEffectsHooks(nullptr);
  SetAppSimHooks(nullptr);
  // Puts back a fixed 2, not a value saved in SetUp.
  SimWorld::SetGameWorldWorkerCount(2);
}

bool EntityBuildTest::Parse(const std::string& text) {
  return ParsePrototypeText(text.data(), u32(text.size()), defined, false, "build.proto");
}

RTTIPrototype* EntityBuildTest::Find(const char* name) { return FindPrototypeByName(name); }

// Sets the compiled switch before the lookup and leaves it set on return. An unknown name gives
// null, and a null world means the game world.
Entity* EntityBuildTest::Build(const char* name, bool compiled, SimWorld* world) {
  SetCompiledPrototypesEnabled(compiled);
  RTTIPrototype* prototype = Find(name);
  if (prototype == nullptr) return nullptr;
  return CreateEntityFromPrototype(world != nullptr ? world : World(WORLD_Game), prototype,
                                   GetKnownDomain(kKD_Player), false, vec3(), quat());
}

std::string EntityBuildTest::TextOf(Entity* entity) {
  TextOutputDataStream out;
  WriteObjectText(out, entity, 0x4);
  // The result is a std::string of its own, so it stays valid after the local stream is gone.
  return out.CopyText().CStr();
}

}  // namespace buildtest
