// The data that configures chain simulation: the setup records of
// CoCustomSimulation (one simulated chain each: a plain joint chain, hair
// or cloth), the constraint and collider records a setup carries, and the
// "SimDt" resource SimulationData that holds a list of setups with the
// body-collision settings and the blend layer.
//
// A HairSetup and a ClothSetup add no fields: they expose other attributes
// of the same record (a cloth setup never reads pin lists) and set the
// kind flags. Record text forms are tuples ("<" fields ">", nested as their
// structure is) in bracketed lists; their compiled forms are a u32 count and
// the packed fields, names from the compiled block's name list.
//
// Ownership: a setup belongs to the list that holds it (SetupList deletes
// and clones); SimulationData objects belong to the resource system, and a
// component keeps clones of their setups, so the data may unload while the
// component runs. Threads: none of their own. Failures: text errors are
// counted by the stream; a "Setups" element of a class that is no Setup is
// refused; null entries read from text are dropped.
#pragma once

#include "anim/anim_enums.h"
#include "core/containers/array.h"
#include "core/containers/tuple.h"
#include "core/math/bounds.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/reflection/rtti_object.h"
#include "physics/sim/co_custom_simulation.h"

// (particle, weight, offset)
using SimRestPosConstraint = Tuple<s32, f32, vec3>;
// (particle a, particle b, rest length, stiffness)
using SimStickConstraint = Tuple<s32, s32, f32, f32>;
// (particle, offset, weight, joint)
using SimFixedConstraint = Tuple<s32, vec3, f32, Name>;
// (particle, plane: normal and offset, stiffness)
using SimPlaneConstraint = Tuple<s32, vec4, f32>;
// (particle, offset, radius, second value)
using SimDistanceConstraint = Tuple<s32, vec3, f32, f32>;
using SimSphereCollider = Tuple<Sphere, Name>;
using SimCapsuleCollider = Tuple<Capsule, Name>;
// (normal, offset)
using SimPlaneShape = Tuple<vec3, f32>;
using SimPlaneCollider = Tuple<SimPlaneShape, Name>;

class CoCustomSimulation::Setup : public RTTIObject {
public:
  static constexpr const char* kTypeName = "CoCustomSimulation::Setup";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  Setup();
  ~Setup() override;
  RTTIType* GetType() const override;
  // A deep copy of the same class.
  virtual Setup* Clone() const;

  bool IsHair() const { return m_hairKind; }
  bool IsCloth() const { return m_clothKind; }

  Name BaseJoint;
  u32 FirstJoint = 0;
  u32 LastJoint = 0;
  bool UsePrecisePose = false;
  bool PoseRootJoint = false;
  bool GroundCollision = false;
  bool FakeGroundCollision = false;
  f32 GroundRadius = 0;
  f32 ParticleMass = 0.25f;
  f32 MinLength = 0.5f;
  f32 TautConstraint = 0;
  bool IsLoop = false;
  bool ScaleChainLengths = false;
  f32 HairStraight = 1.0f;
  f32 HairStiff = 0;
  f32 WindSpeedMult = -1.0f;
  f32 HairPoseWeight = -1.0f;
  Name HairRoot;
  Array<Name> HairStrands{kMEMTAG_VerletSim};
  Array<Array<f32>> HairRestConstraints{kMEMTAG_VerletSim};
  Array<Array<f32>> HairPosedConstraints{kMEMTAG_VerletSim};
  f32 PanelStiff = 0;
  f32 ParticleRadius = 0;
  f32 MaxParticleSpeed = 0;
  f32 Damping = 0;
  f32 MotionFilter = 0;
  vec3 RootDamping;
  vec3 RootRotationDamping;
  vec3 TransDamping;
  vec3 RotationDamping;
  vec3 Gravity{0, -9.8f, 0};
  f32 LocalGravity = 0;
  f32 Worldspace = 0;
  u8 MinSteps = 0;
  u8 Steps = 0;
  Array<SimRestPosConstraint> RestPosConstraints{kMEMTAG_VerletSim};
  Array<SimStickConstraint> StickConstraints{kMEMTAG_VerletSim};
  Array<SimFixedConstraint> FixedConstraints{kMEMTAG_VerletSim};
  Array<SimPlaneConstraint> PlaneConstraints{kMEMTAG_VerletSim};
  Array<SimDistanceConstraint> DistanceConstraints{kMEMTAG_VerletSim};
  Array<u32> WorldConstraints{kMEMTAG_VerletSim};
  Array<SimSphereCollider> SphereColliders{kMEMTAG_VerletSim};
  Array<SimCapsuleCollider> CapsuleColliders{kMEMTAG_VerletSim};
  Array<SimPlaneCollider> PlaneColliders{kMEMTAG_VerletSim};
  Array<Name> RagdollExcluded{kMEMTAG_VerletSim};
  Array<Name> RagdollIncluded{kMEMTAG_VerletSim};

protected:
  void CopyFieldsFrom(const Setup& other);

  bool m_hairKind = false;
  bool m_clothKind = false;
};

class CoCustomSimulation::HairSetup : public CoCustomSimulation::Setup {
public:
  static constexpr const char* kTypeName = "CoCustomSimulation::HairSetup";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  HairSetup();
  RTTIType* GetType() const override;
  Setup* Clone() const override;
};

class CoCustomSimulation::ClothSetup : public CoCustomSimulation::Setup {
public:
  static constexpr const char* kTypeName = "CoCustomSimulation::ClothSetup";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  ClothSetup();
  RTTIType* GetType() const override;
  Setup* Clone() const override;
};

class SimulationData {
public:
  static constexpr const char* kTypeName = "SimulationData";
  static Array<Attribute*>* GetAttributes();

  CoCustomSimulation::SetupList Setups;
  bool Debug = false;
  bool RagdollCollision = true;
  Array<Name> RagdollExcluded{kMEMTAG_VerletSim};
  AnimationPriority AnimPriority = kAP_Simulation;
};

// Registers the setup classes and the "SimulationData" resource type with
// its text writer and reader (once).
void RegisterSimulationDataType();
// The loaded data of a handle (a blocking load when absent); null when it
// cannot be had or the type is not registered.
SimulationData* GetSimulationData(RsRef<SimulationData> handle);
// The handle of a "SimDt" name; null for an empty or unknown name.
RsRef<SimulationData> ResolveSimulationDataName(const char* name);
