// VerletSim: the position-based solver of one dangling chain (hair, straps,
// tails, carried props). Particles live in the owner's model space; every
// step the owner's world motion is fed in as inertia (SetMotion), the chain
// is carried with the animated transform of its root joint (AnchorToPose),
// then Step integrates with damping and gravity and projects, a fixed
// number of iterations, pins, colliders, length constraints and limits.
//
// Verlet is the plain solver state; VerletSim adds the virtual operations
// and HairSim (hair_sim.h) the strands. The five particle arrays share one
// zeroed 16-byte-aligned block (tag 29) padded to whole groups of four
// particles plus four, so the collision passes read four particles at a
// time. Every inverse square root is the 0x5F375A86 estimate with two
// Newton steps (Math::FastInvSqrt, four lanes alike): the results repeat
// bit for bit on every processor.
//
// Ownership: the owner (CoSimulation, the tall prop) owns the solver; the
// solver owns its block, its constraint arrays and packed stick chains. It
// borrows the owner's joint-frame matrices, which must outlive each Step.
// Threads: one thread at a time, no lock. Failures: records naming a
// particle outside the chain are refused with a warning; a zero-length
// segment is left alone by the projection that would divide by it; an
// owner motion that is not a number snaps the chain back to its rest shape;
// a root transform that is not finite is not anchored to.
#pragma once

#include "core/containers/array.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class SkeletonPose;

class Verlet {
public:
  struct Pin {
    vec4 point;   // in the pin's frame, w 0
    vec4 target;  // model space, computed by Solve
    f32 weight = 0;
    f32 complement = 1;
    s32 particle = 0;
    s32 frame = -1;  // −1 chain frame, 0 model space, k joint slot k
  };
  struct Stick {
    s16 a = 0;
    s16 b = 0;
    f32 restLength = 0;
    f32 stiffness = 0;
  };
  struct Tether {
    vec3 point;
    s32 particle = 0;
    f32 radius = 0;
    f32 secondValue = 0;
  };
  struct PlaneConstraint {
    vec3 normal;
    f32 offset = 0;
    s32 particle = 0;
    f32 stiffness = 0;
  };
  struct ConeLimit {
    vec3 axis;
    f32 cosine = 0;
    s32 particle = 0;
  };
  // The two header units of a stick-chain record; count − 1 segment units
  // (lower bound, rest length, unscaled lower bound, unscaled rest length)
  // and a zero unit follow, (count + 3) units in all.
  struct StickChainHeader {
    s32 first;
    s32 count;
    f32 tautLength;
    f32 tautRatio;
    f32 tautFactor;
    f32 cosine;
    f32 share;
    f32 shareMinusOne;
  };
  struct SphereCollider {
    vec3 centre;
    f32 radius = 0;
    s32 frame = 0;
  };
  struct CapsuleCollider {
    vec4 end0;
    vec4 end1;
    s32 frame = 0;
    f32 radius = 0;
    f32 length = 0;
    f32 inverseLengthSq = 0;
  };
  struct PlaneCollider {
    vec3 normal;
    f32 offset = 0;
    s32 frame = 0;
    s32 friction = 0;
    vec4 point;   // computed
    vec4 worldNormal;  // computed
  };
  // One rest segment of a hair particle (from the previous particle of its
  // strand, the root for a strand's first).
  struct StrandRest {
    vec3 segment;
    f32 inverseLengthSq;
    vec3 unit;
    f32 length;
    f32 pad[4];
  };

  u32 particleCount = 0;
  vec4* positions = nullptr;
  vec4* previousPositions = nullptr;
  vec4* restPositions = nullptr;
  vec4* directions = nullptr;
  vec4* restDirections = nullptr;
  void* particleBlock = nullptr;
  s32 jointFrameCount = 0;
  const mat4* jointFrames = nullptr;
  f32 dt = 1.0f / 30.0f;
  f32 elapsed = 0;
  vec4 rigidDisplacement;
  vec4 velocityOffset;
  f32 damping = 0.98f;
  f32 speedLimitSq = 0.0225f;
  vec4 boundsMin;
  vec4 boundsMax;
  f32 motionFilter = 0.6f;
  vec3 filteredMotion;
  vec3 anchorDisplacement;
  vec3 firstPosition;
  u32 iterations = 5;
  f32 inverseIterations = 0.2f;
  mat4 rootFrame = mat4::Identity();
  vec3 rootRelativePosition;
  quat rootRelativeRotation = quat::Identity();
  vec3 anchorPosition;
  quat anchorRotation = quat::Identity();
  u32 settleSteps = 0;
  vec3 constructionPosition;
  quat constructionRotation = quat::Identity();
  mat4 inverseConstructionFrame = mat4::Identity();
  vec3 previousOwnerPosition;
  quat previousOwnerRotation = quat::Identity();
  vec3 ownerPosition;
  quat ownerRotation = quat::Identity();
  vec3 gravity{0, -9.8f, 0};
  vec3 localGravityVector{0, -9.8f, 0};
  f32 localGravity = 0;
  f32 gravityScale = 0.25f;
  f32 thickness = 0;
  vec3 rootDamping{0.1f, 0.15f, 0.1f};
  vec3 rootRotationDamping{0.1f, 0.15f, 0.1f};
  vec3 transDamping{0.01f, 0.02f, 0.01f};
  vec3 rotationDamping{0.01f, 0.02f, 0.01f};
  f32 worldspace = 0;
  f32 tautScale = 1.0f;
  u32 groundPlaneCount = 0;
  PlaneCollider groundPlane;
  Array<Pin> pins{kMEMTAG_VerletSim};
  Array<Pin> worldPins{kMEMTAG_VerletSim};
  Array<Stick> sticks{kMEMTAG_VerletSim};
  Array<Tether> tethers{kMEMTAG_VerletSim};
  Array<PlaneConstraint> planeConstraints{kMEMTAG_VerletSim};
  Array<ConeLimit> coneLimits{kMEMTAG_VerletSim};
  Array<vec4*> stickChains{kMEMTAG_VerletSim};
  vec4* packedStickChains = nullptr;
  s32 packedSize = 0;  // in four-float units
  Array<SphereCollider> sphereColliders{kMEMTAG_VerletSim};
  Array<CapsuleCollider> capsuleColliders{kMEMTAG_VerletSim};
  Array<PlaneCollider> planeColliders{kMEMTAG_VerletSim};
  // Hair (HairSim only; zero for a plain chain).
  void* flutterBlock = nullptr;
  s32 flutterBlockSize = 0;
  f32 wind[4] = {0, 0, 0, 0};
  f32 phaseRateX = 0;
  f32 phaseRateY = 0;
  f32 motionGain = 0;
  f32 anchorGain = 0;
  vec4* flutterPhases = nullptr;
  vec4* flutterOffsets = nullptr;
  f32 hairStiff = 0;
  f32 hairStraight = 0;
  StrandRest* strandRest = nullptr;
  u32 strandCount = 0;
  s32* strandSizes = nullptr;
  bool scaleChainLengths = false;
};

class VerletSim : public Verlet {
public:
  // The particles (model space) in the chain frame at `position`,
  // `rotation`.
  VerletSim(const vec3& position, const quat& rotation, u32 count, const vec3* points);
  virtual ~VerletSim();
  VerletSim(const VerletSim&) = delete;
  VerletSim& operator=(const VerletSim&) = delete;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Rest shape in place, rest directions saved, stick chains packed.
  virtual void Finalize();
  virtual void Hook(s32 value) { (void)value; }

  void ResetPositions();
  // Records naming a particle outside the chain are refused (logged).
  void AddPin(s32 particle, const vec3& point, s32 frame, f32 weight);
  void AddRestPosPin(const vec3& offset, s32 particle, f32 weight);
  void AddWorldPin(s32 particle);
  void AddStick(s16 a, s16 b, f32 restLength, f32 stiffness);
  void AddStickChain(s32 first, s32 count, const f32* lowerBounds, const f32* lengths, f32 angleDegrees, f32 share,
                     f32 tautLength, f32 tautRatio);
  void AddTether(const vec3& offset, s32 particle, f32 radius, f32 secondValue);
  void AddPlaneConstraint(s32 particle, const vec4& plane, f32 stiffness);
  void AddConeLimit();
  void AddSphereCollider(const vec3& centre, f32 radius, s32 frame);
  void AddCapsuleCollider(const vec3& end0, const vec3& end1, f32 radius, s32 frame);
  void AddPlaneCollider(const vec3& normal, f32 offset, s32 frame);
  void SetGroundPlane(const vec3& normal, f32 offset);

  void SetMotion(const vec3& linear, const vec3& angular);
  void AnchorToPose(u8 rootJoint, SkeletonPose& pose, bool restarting);
  void ScaleChainLengths(SkeletonPose& pose, u32 evaluatedJoints, const Array<u8>& particleJoints);
  void Step(f32 stepLength);

  // The parts of a step, public for the owner's sub-steps and the tests.
  void HairForces(f32 stepLength);
  void Integrate(f32 stepLength);
  void Solve();
  void UpdateDirections();

  u32 GetArrayLength() const { return m_arrayLength; }
  bool HasStrands() const { return strandCount != 0; }
  // The number of sub-steps the last anchoring ran (0 in the normal case).
  u32 GetLastSubSteps() const { return m_lastSubSteps; }

protected:
  void AnchorMotion(const vec3& newPosition, const quat& newRotation, const vec3& oldPosition,
                    const quat& oldRotation, const vec3& positionDamping, const vec3& rotationDamping,
                    const quat& gravityRotation);
  void UpdateRange(u32 a, u32 b);
  void FreeStickChains();

  u32 m_arrayLength = 0;
  u32 m_lastSubSteps = 0;
};

// The four-float unit count of a stick-chain record of `count` particles.
inline u32 StickChainUnits(s32 count) { return u32(count + 3); }
