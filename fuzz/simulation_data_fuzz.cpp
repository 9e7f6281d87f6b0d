// libFuzzer target: chain-simulation data ("SimDt") over arbitrary text.
// The text is read as a SimulationData (the resource's text reader) and
// compiled as a prototype value of that type, then applied to a fresh
// object. Chains are built from whatever loaded on a small fixture rig (a
// head with a numbered ponytail and a cape of two strands), as a character
// carrying the data would, and stepped once; what loaded is written back
// and must read again. Records naming particles outside their chain, pin
// lists longer than their strand and compiled counts beyond their block
// must be refused, never followed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fuzz/fuzz_text.h"
#include "anim/co_skeleton.h"
#include "anim/pose_hooks_adapter.h"
#include "anim/rig.h"
#include "anim/rig_builder.h"
#include "anim/rig_rs_manager.h"
#include "core/log/log.h"
#include "core/memory/memory.h"
#include "core/text/string.h"
#include "core/text/text_input_data_stream.h"
#include "core/text/text_output_data_stream.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/compiled_attributes.h"
#include "object/simulation/simulation_world.h"
#include "physics/sim/co_custom_simulation.h"
#include "physics/sim/simulation_data.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/types/resource_types.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

void SimulationDataFuzzQuiet(void*, int, int, const char*) {}

JointTransform SimulationDataFuzzJoint(f32 x, f32 y, f32 z) {
  JointTransform joint;
  joint.translation = vec4(x, y, z, 1.0f);
  joint.rotation = quat::Identity();
  joint.scale = vec4(1.0f, 1.0f, 1.0f, 1.0f);
  return joint;
}

// Lives for the process: the table holds the rig.
struct SimulationDataFuzzRig {
  Rs_InstanceMgr* table = nullptr;
  Rig* rigObject = nullptr;
  RsRef<Rig> rig;
  SimWorld* world = nullptr;
};

SimulationDataFuzzRig& Fixture() {
  static SimulationDataFuzzRig* fixture = nullptr;
  if (fixture != nullptr) return *fixture;
  fixture = new SimulationDataFuzzRig;
  Log::AddListener(&SimulationDataFuzzQuiet, nullptr);
  RegisterResourceTypes();
  RegisterRigType();
  RegisterCustomSimulationTypes();
  InstallPoseHooks();
  fixture->table = new Rs_InstanceMgr();
  fixture->table->Reset();
  RigLayout layout;
  layout.joints = {
      {"Root", -1, SimulationDataFuzzJoint(0, 0, 0), 0},    {"Spine", 0, SimulationDataFuzzJoint(0, 1, 0), 0},
      {"Head", 1, SimulationDataFuzzJoint(0, 0.5f, 0), 0},  {"Pony1", 2, SimulationDataFuzzJoint(0, 0, -0.1f), 0},
      {"Pony2", 3, SimulationDataFuzzJoint(0, -0.1f, 0), 0}, {"Pony3", 4, SimulationDataFuzzJoint(0, -0.1f, 0), 0},
      {"CapeA1", 1, SimulationDataFuzzJoint(-0.1f, 0.3f, -0.1f), 0},
      {"CapeA2", 6, SimulationDataFuzzJoint(0, -0.3f, 0), 0},
      {"CapeB1", 1, SimulationDataFuzzJoint(0.1f, 0.3f, -0.1f), 0},
      {"CapeB2", 8, SimulationDataFuzzJoint(0, -0.3f, 0), 0},
      {"Tail", 0, SimulationDataFuzzJoint(0, 0.5f, -0.2f), 0},
      {"TailTip", 10, SimulationDataFuzzJoint(0, -0.3f, 0), 0},
  };
  fixture->rigObject = BuildRig(layout);
  if (fixture->rigObject == nullptr) std::abort();
  fixture->rig =
      RsRef<Rig>::FromRow(fixture->table->AddExternalInstance(RsTypeOf<Rig>::Descriptor(), fixture->rigObject));
  fixture->rig.AddRef();
  SimWorld::SetGameWorldWorkerCount(0);
  fixture->world = new SimWorld(WORLD_Game, nullptr);
  fixture->world->Init();
  return *fixture;
}

void SimulationDataFuzzFree(void* object) {
  if (object == nullptr) return;
  static_cast<SimulationData*>(object)->~SimulationData();
  MemFree(object);
}

std::string SimulationDataFuzzWrite(const SimulationData& data) {
  TextOutputDataStream out;
  RsTypeOf<SimulationData>::Descriptor()->WriteText(&data, out);
  const String& text = out.CopyText();
  return std::string(text.CStr(), text.Length());
}

SimulationData* SimulationDataFuzzRead(const std::string& text) {
  TextInputDataStream in(text.c_str(), text.size());
  void* object = nullptr;
  RsTypeOf<SimulationData>::Descriptor()->ReadText(&object, in);
  return static_cast<SimulationData*>(object);
}

// A character carrying the data: chains built when the component joins,
// one world step, then the character goes.
void SimulationDataFuzzBuild(SimulationDataFuzzRig& fixture, const SimulationData& data) {
  auto* entity = new Entity();
  entity->SetWorld(fixture.world);
  entity->AddComponent(new CoTransform());
  auto* skeleton = new CoSkeleton();
  skeleton->Rig = fixture.rig;
  entity->AddComponent(skeleton);
  auto* simulation = new CoCustomSimulation();
  simulation->LoadFromData(data);
  entity->AddComponent(simulation);
  simulation->AddExternalConstraint(0, entity, Name::Intern("Head"), vec3(0, 0.1f, 0));
  fixture.world->Tick(1.0f / 30.0f);
  entity->QueueDelete();
  fixture.world->Tick(1.0f / 30.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimulationDataFuzzRig& fixture = Fixture();
  if (size > (1u << 14)) return 0;
  const std::string text = FuzzTextOf(data, size);

  // As a prototype value: compiled once, applied to a fresh object.
  {
    CompiledAttributes compiled;
    TextInputDataStream in(text.c_str(), text.size());
    if (compiled.Compile(in, TypeIdentityOf<SimulationData>(), nullptr) && !compiled.IsEmpty()) {
      void* block = MemNew(sizeof(SimulationData), kMEMTAG_VerletSim);
      auto* applied = ::new (block) SimulationData();
      compiled.Apply(applied, nullptr);
      SimulationDataFuzzBuild(fixture, *applied);
      SimulationDataFuzzFree(applied);
    }
  }

  SimulationData* loaded = SimulationDataFuzzRead(text);
  if (loaded == nullptr) return 0;
  SimulationDataFuzzBuild(fixture, *loaded);
  const std::string written = SimulationDataFuzzWrite(*loaded);
  SimulationData* again = SimulationDataFuzzRead(written);
  if (again == nullptr) std::abort();
  if (again->Setups.Count() != loaded->Setups.Count()) std::abort();
  SimulationDataFuzzFree(again);
  SimulationDataFuzzFree(loaded);
  return 0;
}
