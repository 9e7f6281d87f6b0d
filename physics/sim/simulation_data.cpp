/*
 * Makes simulation setups loadable as a named resource and manages the setup objects such a
 * resource owns. Attribute tables map text names to member offsets, the three setup classes
 * publish type records linked to those tables, and SetupList holds the setups through owning
 * pointers and copies them with Clone. RegisterSimulationDataType ties tables, descriptor and text
 * functions together and has to run before names can be resolved; after that a name becomes a
 * handle in ResolveSimulationDataName, and GetSimulationData turns the handle into the object.
 */
#include "physics/sim/simulation_data.h"

#include <new>

#include "physics/sim/setup_list_kind.h"

#include "object/reflection/container_kinds.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/names/rs_name_resolver.h"
#include "resource/types/rs_descriptor_registry.h"
#include "resource/types/rs_object_manager.h"
#include "resource/types/rs_type_descriptor.h"

namespace {

using Setup = CoCustomSimulation::Setup;
using HairSetup = CoCustomSimulation::HairSetup;
using ClothSetup = CoCustomSimulation::ClothSetup;

// Defined ahead of the descriptor, which stores its address; both live as long as the program.
RsObjectManager<SimulationData> g_simulationDataManager(kMEMTAG_VerletSim);

// The object's size in the layout the data was built for (an inline list
// of eight setups, two flags, an inline list of six names, the layer); it
// seeds the type hash of every "SimDt" name.
constexpr u32 kSimulationDataObjectSize = 88;

// Not const: registration receives its address, and TypeIndex is read later to tell whether the
// type is known yet.
RsTypeDescriptor g_simulationDataDescriptor{"SimulationData",
                                            "SimDt",
                                            "Simulation Data",
                                            kSimulationDataObjectSize,
                                            kRSC_World,
                                            kRSF_Carried200,
                                            0,
                                            kRSK_Text,
                                            &g_simulationDataManager};

// Expands to two arguments, the member's offset and its name as a string. Renaming a member
// therefore renames the attribute, and text written under the old name no longer matches.
#define KW_SETUP(member) KW_ATTRIBUTE_OFFSET(Setup, member), #member

// Attributes every setup class has.
void SetupTable(Array<Attribute*>& list) {
  // The member types given here must agree with the declarations in Setup, because the attribute
  // reaches the field through its offset alone.
  AddReferenceAttribute<Name>(list, KW_SETUP(BaseJoint));
  AddReferenceAttribute<u32>(list, KW_SETUP(FirstJoint));
  AddReferenceAttribute<u32>(list, KW_SETUP(LastJoint));
  AddReferenceAttribute<bool>(list, KW_SETUP(UsePrecisePose));
  AddReferenceAttribute<bool>(list, KW_SETUP(PoseRootJoint));
  AddReferenceAttribute<bool>(list, KW_SETUP(GroundCollision));
  AddReferenceAttribute<bool>(list, KW_SETUP(FakeGroundCollision));
  AddReferenceAttribute<f32>(list, KW_SETUP(GroundRadius));
  AddReferenceAttribute<f32>(list, KW_SETUP(ParticleMass));
  AddReferenceAttribute<f32>(list, KW_SETUP(MinLength));
  AddReferenceAttribute<f32>(list, KW_SETUP(TautConstraint));
  // The returned attribute is tested before use, so a failed creation only loses the default.
  if (Attribute* loop = AddReferenceAttribute<bool>(list, KW_SETUP(IsLoop))) loop->Default = Any::From<bool>(false);
  AddReferenceAttribute<f32>(list, KW_SETUP(ParticleRadius));
  AddReferenceAttribute<f32>(list, KW_SETUP(MaxParticleSpeed));
  AddReferenceAttribute<f32>(list, KW_SETUP(Damping));
  AddReferenceAttribute<f32>(list, KW_SETUP(MotionFilter));
  AddReferenceAttribute<vec3>(list, KW_SETUP(RootDamping));
  AddReferenceAttribute<vec3>(list, KW_SETUP(RootRotationDamping));
  AddReferenceAttribute<vec3>(list, KW_SETUP(TransDamping));
  AddReferenceAttribute<vec3>(list, KW_SETUP(RotationDamping));
  AddReferenceAttribute<f32>(list, KW_SETUP(LocalGravity));
  AddReferenceAttribute<f32>(list, KW_SETUP(Worldspace));
  AddReferenceAttribute<u8>(list, KW_SETUP(MinSteps));
  AddReferenceAttribute<u8>(list, KW_SETUP(Steps));
  AddReferenceAttribute<Array<SimRestPosConstraint>>(list, KW_SETUP(RestPosConstraints));
  AddReferenceAttribute<Array<SimStickConstraint>>(list, KW_SETUP(StickConstraints));
  AddReferenceAttribute<Array<SimFixedConstraint>>(list, KW_SETUP(FixedConstraints));
  AddReferenceAttribute<Array<SimPlaneConstraint>>(list, KW_SETUP(PlaneConstraints));
  AddReferenceAttribute<Array<SimDistanceConstraint>>(list, KW_SETUP(DistanceConstraints));
  AddReferenceAttribute<Array<u32>>(list, KW_SETUP(WorldConstraints));
  AddReferenceAttribute<Array<SimSphereCollider>>(list, KW_SETUP(SphereColliders));
  AddReferenceAttribute<Array<SimCapsuleCollider>>(list, KW_SETUP(CapsuleColliders));
  AddReferenceAttribute<Array<SimPlaneCollider>>(list, KW_SETUP(PlaneColliders));
  AddReferenceAttribute<Array<Name>>(list, KW_SETUP(RagdollExcluded));
  AddReferenceAttribute<Array<Name>>(list, KW_SETUP(RagdollIncluded));
}

void HairSetupTable(Array<Attribute*>& list) {
  // The offsets are taken from Setup because the hair fields are declared there and not in
  // HairSetup; the derived class adds attributes, not storage for them.
  AddReferenceAttribute<bool>(list, KW_SETUP(ScaleChainLengths));
  AddReferenceAttribute<f32>(list, KW_SETUP(HairPoseWeight));
  AddReferenceAttribute<f32>(list, KW_SETUP(HairStraight));
  AddReferenceAttribute<f32>(list, KW_SETUP(HairStiff));
  AddReferenceAttribute<Name>(list, KW_SETUP(HairRoot));
  AddReferenceAttribute<Array<Name>>(list, KW_SETUP(HairStrands));
  AddReferenceAttribute<f32>(list, KW_SETUP(WindSpeedMult));
  AddReferenceAttribute<Array<Array<f32>>>(list, KW_SETUP(HairRestConstraints));
  AddReferenceAttribute<Array<Array<f32>>>(list, KW_SETUP(HairPosedConstraints));
}

// The cloth names the hair fields it shares by its own words.
void ClothSetupTable(Array<Attribute*>& list) {
  AddReferenceAttribute<f32>(list, KW_SETUP(HairStraight));
  AddReferenceAttribute<f32>(list, KW_SETUP(HairStiff));
  AddReferenceAttribute<f32>(list, KW_SETUP(PanelStiff));
  // Written out without the macro, which would have used the member's own name as the text name.
  // The value lands in HairRoot, so code that builds a chain from that field serves hair and cloth
  // alike.
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(Setup, HairRoot), "ClothRoot");
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(Setup, HairStrands), "ClothStrands");
  AddReferenceAttribute<f32>(list, KW_SETUP(WindSpeedMult));
}

#undef KW_SETUP

void SimulationDataTable(Array<Attribute*>& list) {
  using R = SimulationData;
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, Debug), "Debug");
  // Declared with a default of true, whereas Debug is added without one.
  if (Attribute* ragdoll = AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(R, RagdollCollision),
                                                      "RagdollCollision"))
    ragdoll->Default = Any::From<bool>(true);
  // This type needs the value kind from setup_list_kind.h, which has to be included before this
  // instantiation.
  AddReferenceAttribute<CoCustomSimulation::SetupList>(list, KW_ATTRIBUTE_OFFSET(R, Setups), "Setups");
  AddReferenceAttribute<Array<Name>>(list, KW_ATTRIBUTE_OFFSET(R, RagdollExcluded), "RagdollExcluded");
  AddReferenceAttribute<AnimationPriority>(list, KW_ATTRIBUTE_OFFSET(R, AnimPriority), "AnimPriority");
}

}  // namespace

// --- Setups ------------------------------------------------------------------

RTTIType* Setup::GetStaticType() {
  // Links the class to its parent's record, its factory and its attributes. The functions are
  // passed by address, so the parent record and the table can be fetched when needed.
  return StaticTypeRecord<Setup>(&RTTIObject::GetStaticType, &ClassFactory<Setup>, &Setup::GetAttributes,
                                 kMEMTAG_VerletSim);
}
Array<Attribute*>* Setup::GetAttributes() { return ClassAttributeList<Setup, RTTIObject>(&SetupTable); }
// A derived constructor runs after this one and replaces Type with its own record, so a finished
// object carries the type of its full class.
Setup::Setup() { Type = GetStaticType(); }
Setup::~Setup() = default;
// Falls back to the class's own record if Type has been cleared, so callers need no null test on
// that account.
RTTIType* Setup::GetType() const { return Type != nullptr ? Type : GetStaticType(); }

// Copies field by field and leaves Type out, so the target keeps the type its constructor gave it.
// A field added to Setup must be added here too, or clones silently fall back to its default.
void Setup::CopyFieldsFrom(const Setup& other) {
  BaseJoint = other.BaseJoint;
  FirstJoint = other.FirstJoint;
  LastJoint = other.LastJoint;
  UsePrecisePose = other.UsePrecisePose;
  PoseRootJoint = other.PoseRootJoint;
  GroundCollision = other.GroundCollision;
  FakeGroundCollision = other.FakeGroundCollision;
  GroundRadius = other.GroundRadius;
  ParticleMass = other.ParticleMass;
  MinLength = other.MinLength;
  TautConstraint = other.TautConstraint;
  IsLoop = other.IsLoop;
  ScaleChainLengths = other.ScaleChainLengths;
  HairStraight = other.HairStraight;
  HairStiff = other.HairStiff;
  WindSpeedMult = other.WindSpeedMult;
  HairPoseWeight = other.HairPoseWeight;
  HairRoot = other.HairRoot;
  HairStrands = other.HairStrands;
  HairRestConstraints = other.HairRestConstraints;
  HairPosedConstraints = other.HairPosedConstraints;
  PanelStiff = other.PanelStiff;
  ParticleRadius = other.ParticleRadius;
  MaxParticleSpeed = other.MaxParticleSpeed;
  Damping = other.Damping;
  MotionFilter = other.MotionFilter;
  RootDamping = other.RootDamping;
  RootRotationDamping = other.RootRotationDamping;
  TransDamping = other.TransDamping;
  RotationDamping = other.RotationDamping;
  Gravity = other.Gravity;
  LocalGravity = other.LocalGravity;
  Worldspace = other.Worldspace;
  MinSteps = other.MinSteps;
  Steps = other.Steps;
  RestPosConstraints = other.RestPosConstraints;
  StickConstraints = other.StickConstraints;
  FixedConstraints = other.FixedConstraints;
  PlaneConstraints = other.PlaneConstraints;
  DistanceConstraints = other.DistanceConstraints;
  WorldConstraints = other.WorldConstraints;
  SphereColliders = other.SphereColliders;
  CapsuleColliders = other.CapsuleColliders;
  PlaneColliders = other.PlaneColliders;
  RagdollExcluded = other.RagdollExcluded;
  RagdollIncluded = other.RagdollIncluded;
  // The kind flags travel with the fields. Clone creates an object of the matching class first, so
  // there this repeats what the constructor set.
  m_hairKind = other.m_hairKind;
  m_clothKind = other.m_clothKind;
}

// The caller owns the result. Each derived class has its own Clone, because this one creates a
// plain Setup whose type record and attributes are not those of hair or cloth.
Setup* Setup::Clone() const {
  auto* copy = new Setup();
  if (copy != nullptr) copy->CopyFieldsFrom(*this);
  return copy;
}

RTTIType* HairSetup::GetStaticType() {
  return StaticTypeRecord<HairSetup>(&Setup::GetStaticType, &ClassFactory<HairSetup>, &HairSetup::GetAttributes,
                                     kMEMTAG_VerletSim);
}
Array<Attribute*>* HairSetup::GetAttributes() { return ClassAttributeList<HairSetup, Setup>(&HairSetupTable); }
HairSetup::HairSetup() {
  Type = GetStaticType();
  // Marks the object for code that holds only a Setup pointer and does not compare type records.
  m_hairKind = true;
}
RTTIType* HairSetup::GetType() const { return Type != nullptr ? Type : GetStaticType(); }
// Returned as a Setup pointer, but the object behind it is a HairSetup with that class's type and
// attributes.
Setup* HairSetup::Clone() const {
  auto* copy = new HairSetup();
  if (copy != nullptr) copy->CopyFieldsFrom(*this);
  return copy;
}

RTTIType* ClothSetup::GetStaticType() {
  // The parent record is Setup, not HairSetup, so a type test for HairSetup does not match cloth
  // even though both share the hair fields.
  return StaticTypeRecord<ClothSetup>(&Setup::GetStaticType, &ClassFactory<ClothSetup>,
                                      &ClothSetup::GetAttributes, kMEMTAG_VerletSim);
}
Array<Attribute*>* ClothSetup::GetAttributes() { return ClassAttributeList<ClothSetup, Setup>(&ClothSetupTable); }
ClothSetup::ClothSetup() {
  Type = GetStaticType();
  // Cloth sets both flags. Code that tells the two apart must look at m_clothKind, since
  // m_hairKind is true for either.
  m_hairKind = true;
  m_clothKind = true;
}
RTTIType* ClothSetup::GetType() const { return Type != nullptr ? Type : GetStaticType(); }
// CopyFieldsFrom is enough here as well, because the cloth fields, PanelStiff included, sit in
// Setup.
Setup* ClothSetup::Clone() const {
  auto* copy = new ClothSetup();
  if (copy != nullptr) copy->CopyFieldsFrom(*this);
  return copy;
}

// --- The owning list ---------------------------------------------------------

CoCustomSimulation::SetupList::SetupList(const SetupList& other) { *this = other; }

CoCustomSimulation::SetupList& CoCustomSimulation::SetupList::operator=(const SetupList& other) {
  // Without this test, assigning a list to itself would delete the setups and then find nothing
  // left to clone.
  if (this == &other) return *this;
  Clear();
  // Deep copy in the same order: each list deletes its own objects, so sharing pointers would
  // delete them twice. A clone that comes back null is dropped by Add, which leaves this list
  // shorter than the source.
  for (Setup* setup : other) Add(setup->Clone());
  return *this;
}

CoCustomSimulation::SetupList::~SetupList() { Clear(); }

// The pointers are dropped right after their objects are deleted, so a later Clear, such as the
// destructor's, finds an empty list.
void CoCustomSimulation::SetupList::Clear() {
  for (Setup* setup : items) delete setup;
  items.SetCount(0);
}

// Takes ownership, so the setup must come from new and must not be added twice or to two lists, as
// Clear would delete it again. Ignoring null lets the copy loop call Clone without a test and
// makes an empty text entry vanish.
void CoCustomSimulation::SetupList::Add(Setup* setup) {
  if (setup != nullptr) items.PushBack(setup);
}

// --- The resource ------------------------------------------------------------

Array<Attribute*>* SimulationData::GetAttributes() {
  // The result is not used; the call makes sure the setup attributes have been requested before
  // the list that contains setups is described.
  Setup::GetAttributes();
  return ClassAttributeList<SimulationData>(&SimulationDataTable);
}

void RegisterSimulationDataType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work starts, so a nested call on the same thread returns at once.
  registered = true;
  // Comes before the attribute table, which has a member of this enum type.
  RegisterAnimationPriorityEnum();
  // Requests all three type records up front. The setup list names its elements by class, and a
  // class whose record has not been created yet could not be found by that name.
  Setup::GetStaticType();
  HairSetup::GetStaticType();
  ClothSetup::GetStaticType();
  SimulationData::GetAttributes();
  // Hands over the attribute function together with the text writer and reader made for
  // SimulationData, so loading and saving go through the same table.
  Rs_DescriptorRegistry::Register(&g_simulationDataDescriptor, &SimulationData::GetAttributes,
                                  &WriteRecordResourceText<SimulationData>, &ReadRecordResourceText<SimulationData>);
}

SimulationData* GetSimulationData(RsRef<SimulationData> handle) {
  Rs_InstanceMgr* table = Rs_InstanceMgr::Get();
  // The order of the tests matters: the table is checked for null before its row count is read,
  // and a row beyond that count gives null instead of an out-of-range access.
  if (!handle.IsValid() || table == nullptr || handle.Row() >= table->GetRowCount()) return nullptr;
  // The cast holds because the request names this file's descriptor, whose manager deals in
  // SimulationData objects. The load is requested at blocking priority.
  return static_cast<SimulationData*>(GetResourceInstance(table, handle.Row(), &g_simulationDataDescriptor,
                                                          kRsPriority_Blocking, false, true, false));
}

RsRef<SimulationData> ResolveSimulationDataName(const char* name) {
  // Null is tested before the first character is read. A name asked for before registration gives
  // a default handle, not an id based on a type index that is not set yet.
  if (name == nullptr || name[0] == '\0' || g_simulationDataDescriptor.TypeIndex == kRsNoType)
    return RsRef<SimulationData>();
  return RsRef<SimulationData>(ResolveResourceIdLocked(name, &g_simulationDataDescriptor));
}
