// CoCustomSimulation: the data-driven chain simulation. Its setups (plain
// joint chains, hair, cloth; simulation_data.h) come from its own `Setups`
// attribute or, when `SimData` names a "SimDt" resource, from that data,
// which then also gives the body-collision switch, the excluded joints and
// the blend layer. When attached it turns each setup into a chain of the
// base (AddChain / AddHairChain) with its constraints and colliders.
//
// At run time a stance or a cutscene may ask for other data
// (SetSimulationData): the next update swaps the whole configuration,
// carrying every particle whose joint the new chains also use over with
// both of its position states, so the motion stays continuous.
// RestoreInitialSimulationData goes back to the data held before the first
// switch. Scripts may pin a chain's first world pin to a joint of another
// entity (AddExternalConstraint); when that entity or its skeleton goes,
// the particle is handed back to its own pins.
//
// Ownership: the component owns its setups and its chains; `SimData` is
// pinned and referenced while attached and after each switch, the pending
// and initial handles hold no reference. External constraints hold counted
// entity handles. Threads: the thread that ticks the owner's world. Failures:
// setups whose joints are missing build nothing; records naming a joint the
// rig lacks are skipped; records naming a particle outside their chain, or
// pin lists longer than their strand, are dropped with a WARN; attaching to
// an entity without a skeleton builds nothing and logs one WARN.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/entity_ref.h"
#include "physics/sim/co_simulation.h"
#include "physics/simulation_data_ref.h"

class Skeleton;

class CoCustomSimulation : public CoSimulation {
public:
  static constexpr const char* kTypeName = "CoCustomSimulation";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class Setup;
  class HairSetup;
  class ClothSetup;

  // An owning list of setups: the list deletes its entries, a copy clones
  // them. Never holds null.
  class SetupList {
  public:
    SetupList() = default;
    SetupList(const SetupList& other);
    SetupList& operator=(const SetupList& other);
    ~SetupList();
    void Clear();
    // Takes ownership; null is dropped.
    void Add(Setup* setup);
    u32 Count() const { return items.Count(); }
    Setup* operator[](u32 i) const { return items[i]; }
    Setup* const* begin() const { return items.begin(); }
    Setup* const* end() const { return items.end(); }

    Array<Setup*> items{kMEMTAG_VerletSim};
  };

  struct ExternalConstraint {
    EntityRef entity;
    u8 joint = 0;
    u16 chain = 0;
    vec3 offset;
  };

  CoCustomSimulation();
  ~CoCustomSimulation() override;

  void OnAttached() override;
  void OnDetached() override;
  void Update(f32 dt) override;

  // A new component holding the setups whose first joints the given rig
  // has (no data handle, layer, constraint or chain); it builds its chains
  // when attached.
  virtual CoCustomSimulation* CloneForRig(Skeleton* skeleton);

  // Kept as pending only while `SimData` is valid and the new handle loads.
  void SetSimulationData(RsRef<SimulationData> data);
  RsRef<SimulationData> GetEffectiveSimulationData() const;
  void RestoreInitialSimulationData();
  void AddExternalConstraint(u32 chain, Entity* entity, const Name& joint, const vec3& offset);
  void ApplyExternalConstraints();
  void LoadFromData(const SimulationData& data);
  void BuildChains();
  // The data switch that Update runs first: when the pending data differs
  // from the current, swaps the configuration; true when it did.
  bool ApplyPendingSimulationData();

  const Array<ExternalConstraint>& GetExternalConstraints() const { return m_external; }
  // Data switches done since creation.
  u32 GetSwitchCount() const { return m_switches; }

  bool RagdollCollision = true;
  SetupList Setups;
  Array<Name> RagdollExcluded{kMEMTAG_VerletSim};
  RsRef<SimulationData> SimData;
  RsRef<SimulationData> PendingSimData;
  RsRef<SimulationData> InitialSimData;

private:
  void BuildSetup(const Setup& setup, const Array<u8>& shared);
  void DropStaleConstraints();

  Array<ExternalConstraint> m_external{kMEMTAG_VerletSim};
  u32 m_switches = 0;
  // Whether this component holds the pin and reference of `SimData`.
  bool m_dataPinned = false;
};

template <>
struct IsRelocatable<CoCustomSimulation::ExternalConstraint> : std::true_type {};

KW_TYPE_NAME(CoCustomSimulation::SetupList, "Array<CoCustomSimulation::Setup*>");

// Registers the component, the setup classes and the "SimDt" resource type
// (once).
void RegisterCustomSimulationTypes();
