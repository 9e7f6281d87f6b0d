// libFuzzer target: a prototype file made of arbitrary bytes.
//
// The first byte picks whether redefinition is allowed; the rest is parsed
// as a ".proto" file from an exact-size heap block (no terminator, so the
// address sanitizer catches reads past its end). "Require" is answered by
// a fixed handler: "Common.proto" loads a small fixed file, anything else
// fails. Every prototype the file defined is then applied to a fixture
// object, compiled, and built into an entity of a headless world on both
// paths (from the compiled record and by reading the bodies, each placed
// with a scale of 2 on an entity of its own); where both build, the two
// entities must be the same as text. The same bytes are read as a
// prototype reference. Everything is released at the end, so leaks show
// too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/component.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/prototype/prototype_compiler.h"
#include "object/prototype/prototype_parser.h"
#include "object/reflection/object_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/record_value_kinds.h"

namespace {

struct FuzzProtoShape {
  static constexpr const char* kTypeName = "FuzzProtoShape";
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzProtoShape>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                             KW_ATTRIBUTE_OFFSET(FuzzProtoShape, Width), "Width"));
    });
  }
  f32 Width = 1.0f;
};

// The object the bodies are applied to: "Thing" with "Level" and "Shape".
class FuzzProtoThing : public RTTIObject {
public:
  static constexpr const char* kTypeName = "Thing";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzProtoThing>(&RTTIObject::GetStaticType,
                                            &ClassFactory<FuzzProtoThing>,
                                            &FuzzProtoThing::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzProtoThing, RTTIObject>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<s32>(
                             KW_ATTRIBUTE_OFFSET(FuzzProtoThing, Level), "Level"));
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<FuzzProtoShape>(
                             KW_ATTRIBUTE_OFFSET(FuzzProtoThing, Shape), "Shape"));
    });
  }
  FuzzProtoThing() { Type = GetStaticType(); }
  s32 Level = 0;
  FuzzProtoShape Shape;
};

// A component the data can add: "CoFuzz" with "Radius".
class FuzzProtoComponent : public Component {
public:
  static constexpr const char* kTypeName = "CoFuzz";
  static RTTIType* GetStaticType() {
    return StaticTypeRecord<FuzzProtoComponent>(&Component::GetStaticType,
                                                &ClassFactory<FuzzProtoComponent>,
                                                &FuzzProtoComponent::GetAttributes, kMEMTAG_Object);
  }
  static Array<Attribute*>* GetAttributes() {
    return ClassAttributeList<FuzzProtoComponent, Component>([](Array<Attribute*>& list) {
      AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<f32>(
                             KW_ATTRIBUTE_OFFSET(FuzzProtoComponent, Radius), "Radius"));
    });
  }
  f32 Radius = 0.0f;
};

Array<RTTIPrototype*>* g_required = nullptr;

bool FuzzRequire(const char* fileName, void*) {
  if (std::strcmp(fileName, "Common.proto") != 0) return false;
  static const char kCommon[] = "Prototype Common : BaseEntity { Add CoFuzz { Radius=1; } }";
  if (FindPrototypeByName("Common") != nullptr) return true;
  return ParsePrototypeText(kCommon, sizeof kCommon - 1, *g_required, false, "Common.proto");
}

LvSimulationManager* g_fuzzSimulation = nullptr;

std::string FuzzEntityText(Entity* entity) {
  TextOutputDataStream out;
  WriteObjectText(out, entity, 0x4);
  return out.CopyText().CStr();
}

Entity* FuzzBuild(RTTIPrototype* prototype, bool compiled) {
  SetCompiledPrototypesEnabled(compiled);
  Entity* entity = Entity::Create(Name(), g_fuzzSimulation->GetWorld(WORLD_Game),
                                  GetKnownDomain(kKD_WorldState));
  if (entity == nullptr) return nullptr;
  if (!prototype->Apply(entity, true, vec3(1, 2, 3), quat(), 2.0f)) {
    entity->QueueDelete();
    return nullptr;
  }
  return entity;
}

// Builds the prototype on both paths; the entities must agree when both
// are built and the compiled path was taken.
void BuildBothWays(RTTIPrototype* prototype) {
  SetCompiledPrototypesEnabled(true);
  const bool compiles = GetCompiledPrototype(prototype) != nullptr;
  Entity* compiled = FuzzBuild(prototype, true);
  Entity* read = FuzzBuild(prototype, false);
  if (compiles && compiled != nullptr && read != nullptr && FuzzEntityText(compiled) != FuzzEntityText(read))
    __builtin_trap();
  // And once more as the program builds: world-less, unplaced.
  CreateEntityFromPrototype(nullptr, prototype, GetKnownDomain(kKD_WorldState), false, vec3(), quat());
}

void ReleaseAll(Array<RTTIPrototype*>& list) {
  for (RTTIPrototype* prototype : list) {
    if (prototype->OwnType != nullptr) UnregisterPrototypeType(prototype);
    prototype->Release();
  }
  list.SetCount(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    RegisterBuiltinPrototypes();
    SimWorld::SetGameWorldWorkerCount(0);
    g_fuzzSimulation = new LvSimulationManager;
    g_fuzzSimulation->Init();
    g_fuzzSimulation->CreateWorlds();
    SimulationManager::SetGlobal(g_fuzzSimulation);
    FuzzProtoThing::GetStaticType();
    FuzzProtoComponent::GetStaticType();
    ready = true;
  }
  if (size == 0) return 0;
  const bool redefine = (data[0] & 1) != 0;
  const size_t length = size - 1;
  char* text = static_cast<char*>(MemNew(length != 0 ? length : 1, kMEMTAG_TitleMisc));
  if (length != 0) std::memcpy(text, data + 1, length);

  Array<RTTIPrototype*> required;
  g_required = &required;
  Array<RTTIPrototype*> defined;
  ParsePrototypeText(text, static_cast<u32>(length), defined, redefine, "fuzz.proto", &FuzzRequire,
                     nullptr);
  for (RTTIPrototype* prototype : defined) {
    FuzzProtoThing thing;
    InlineArray<RTTIObject*, 20> created;
    prototype->ApplyChain(&thing, prototype, created);
    for (RTTIObject* object : created) delete object;
    String body;
    GetText(prototype, body);
    if (body.Length() != prototype->TextSize && prototype->TextSize != 0) __builtin_trap();
  }
  for (RTTIPrototype* prototype : defined) BuildBothWays(prototype);
  // Everything built goes before the prototypes do (failed builds too,
  // which may have no world).
  {
    Domain* domain = GetKnownDomain(kKD_WorldState);
    std::vector<Entity*> built;
    for (u32 i = 0; i < domain->GetEntityCount(); ++i)
      if (Entity* entity = domain->GetEntity(i)) built.push_back(entity);
    for (Entity* entity : built) delete entity;
  }
  FlushDestroyedComponents();
  DestroyCompiledPrototypes();
  SetCompiledPrototypesEnabled(false);

  // The same bytes as a prototype reference value (a stream of length 0
  // would read up to a zero byte).
  if (length != 0) {
    TextInputDataStream stream(text, length);
    RTTIPrototype* reference = nullptr;
    ReadPrototypeReference(stream, reference);
    if (reference != nullptr) {
      TextOutputDataStream out;
      WritePrototypeReference(reference, out);
      FuzzProtoThing thing;
      InlineArray<RTTIObject*, 20> created;
      reference->ApplyChain(&thing, reference, created);
      for (RTTIObject* object : created) delete object;
      reference->Release();
    }
  }

  ReleaseAll(defined);
  ReleaseAll(required);
  g_required = nullptr;
  MemFree(text);
  // Every entity interns a unique name: a full sweep of the name table's
  // collector gives them back.
  for (int i = 0; i < 128; ++i) Name::CollectGarbage();
  return 0;
}
