/*
 * Simulates a chain of particles by Verlet integration: velocity is read from the gap between a
 * particle's current and previous position, and constraints act by moving positions directly. The
 * constructor and the Add calls collect the chain, its pins, lengths and colliders; Finalize then
 * packs the stick chains into the one block that the solver walks. AnchorToPose moves the root
 * frame and sets the carried displacement and gravity; Step integrates, solves and refreshes
 * directions. Integrate leaves behind the bounds that Solve culls colliders with, so the two run
 * in that order.
 */
#include "physics/sim/verlet_sim.h"

#include <cmath>
#include <cstring>
#include <new>

#include "anim/skeleton_pose.h"
#include "core/log/log.h"
#include "core/math/scalar.h"
#include "core/math/simd.h"
#include "core/memory/memory.h"

namespace {

using namespace simd;

// Below this squared length a segment or an offset has no direction: the
// projection that would divide by it leaves it alone.
constexpr f32 kMinLengthSq = 1e-12f;

f32 ChainDot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vec3 ChainMul(const vec3& a, const vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

bool ChainFinite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool FiniteQuat(const quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// The frame's rotation rows applied to v (no translation).
vec3 RotateByRows(const mat4& m, const vec3& v) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// 1/√x four lanes at a time, the same steps as Math::FastInvSqrt.
f32x4 FastInvSqrt4(f32x4 x) {
  // Halving the bit pattern halves the exponent, which gives the first guess; the two Newton steps
  // below refine it. A zero lane yields a huge but finite number, so callers must mask out lanes
  // whose squared length is near zero.
  const s32x4 bits = AsBits(x);
  f32x4 y = AsLanes(s32x4{0x5F375A86, 0x5F375A86, 0x5F375A86, 0x5F375A86} - (bits >> 1));
  const f32x4 half = Splat(0.5f);
  const f32x4 threeHalves = Splat(1.5f);
  y = Mul(y, Sub(threeHalves, Mul(Mul(Mul(half, x), y), y)));
  y = Mul(y, Sub(threeHalves, Mul(Mul(Mul(half, x), y), y)));
  return y;
}

// Four particles as lanes: x, y, z of particles i .. i + 3.
struct Lanes {
  // Load transposes four vec4 into one register per component and Store transposes back from
  // copies, leaving the lanes usable afterwards. Both touch four whole elements, so the array must
  // extend to a multiple of four.
  f32x4 x, y, z, w;
  void Load(const vec4* p) {
    x = simd::Load(p[0].Data());
    y = simd::Load(p[1].Data());
    z = simd::Load(p[2].Data());
    w = simd::Load(p[3].Data());
    Transpose(x, y, z, w);
  }
  void Store(vec4* p) const {
    f32x4 a = x, b = y, c = z, d = w;
    Transpose(a, b, c, d);
    simd::Store(p[0].Data(), a);
    simd::Store(p[1].Data(), b);
    simd::Store(p[2].Data(), c);
    simd::Store(p[3].Data(), d);
  }
};

// All-ones lanes for the particles of group `first` that take part:
// index below `count` and, when `skipRoot`, above 0.
f32x4 GroupMask(u32 first, u32 count, bool skipRoot) {
  // With count 6 and first 4, lanes 0 and 1 (particles 4 and 5) are on and lanes 2 and 3 are off.
  // The off lanes are padding past the chain and must not count as hits.
  s32x4 m;
  for (u32 k = 0; k < 4; ++k) {
    const u32 index = first + k;
    m[k] = (index < count && !(skipRoot && index == 0)) ? -1 : 0;
  }
  return AsLanes(m);
}

f32x4 LessEqual(f32x4 a, f32x4 b) { return AsLanes(a <= b); }

f32x4 LengthSq4(f32x4 x, f32x4 y, f32x4 z) { return Add(Add(Mul(x, x), Mul(y, y)), Mul(z, z)); }

// A collider already moved into the space of the particle positions; built anew in each Solve and
// dropped at its end.
struct PlacedSphere {
  vec3 centre;
  f32 radius;
};
struct PlacedCapsule {
  vec3 end0;
  vec3 end1;
  vec3 axis;
  f32 radius;
  f32 inverseLengthSq;
};

bool BoxesOverlap(const vec3& low, const vec3& high, const vec4& boundsMin, const vec4& boundsMax) {
  // Touching boxes count as overlapping. Comparisons with not-a-number are false, so a collider
  // with such a position is kept rather than culled.
  return !(low.x > boundsMax.x || low.y > boundsMax.y || low.z > boundsMax.z || high.x < boundsMin.x ||
           high.y < boundsMin.y || high.z < boundsMin.z);
}

vec3 ChainMin(const vec3& a, const vec3& b) { return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z}; }
vec3 ChainMax(const vec3& a, const vec3& b) { return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z}; }

void WarnParticle(const char* what, s32 particle, u32 count) {
  Log::Print(kLOGCHAN_Phys, kLOG_Warning, "VerletSim: %s names particle %d of a chain of %u; dropped", what, particle,
             count);
}

}  // namespace

// Being noexcept, this may return null, and the new expression then skips the constructor and
// yields null, so callers have to test the result. The 16-byte alignment suits the vector loads of
// the vec4 members.
void* VerletSim::operator new(std::size_t size) noexcept { return MemAlloc(size, 16, kMEMTAG_VerletSim); }

void VerletSim::operator delete(void* block) noexcept {
  if (block != nullptr) MemFree(block);
}

VerletSim::VerletSim(const vec3& position, const quat& rotation, u32 count, const vec3* points) {
  particleCount = count;
  // Rounds up to whole groups of four and adds one spare group: 6 particles give 12 elements, and
  // so do 8. The collision passes load and store groups of four, so elements past the last
  // particle must exist.
  m_arrayLength = ((count + 3) & ~3u) + 4;
  const size_t bytes = size_t(m_arrayLength) * 5 * sizeof(vec4);
  // One allocation holds five arrays of equal length back to back, so only particleBlock is ever
  // freed; the other pointers are views into it.
  particleBlock = MemAlloc(bytes, 16, kMEMTAG_VerletSim);
  if (particleBlock == nullptr) {
    CallOutOfMemoryHandler();
    // With no particles the loops over the chain do nothing and the Add calls refuse their
    // indices, so a failed allocation leaves an inert object.
    particleCount = 0;
    m_arrayLength = 0;
  } else {
    // Clearing also gives the padding and the rest directions defined values; UpdateRange reads
    // the latter before Finalize has filled them.
    std::memset(particleBlock, 0, bytes);
    vec4* base = static_cast<vec4*>(particleBlock);
    positions = base;
    previousPositions = base + m_arrayLength;
    restPositions = base + 2 * m_arrayLength;
    directions = base + 3 * m_arrayLength;
    restDirections = base + 4 * m_arrayLength;
    for (u32 i = 0; i < count; ++i) {
      restPositions[i] = vec4(points[i], 0.0f);
      positions[i] = restPositions[i];
      previousPositions[i] = restPositions[i];
    }
  }
  firstPosition = count > 0 ? points[0] : vec3();
  rootFrame = mat4::FromQuatPosition(rotation, position);
  anchorPosition = constructionPosition = rootRelativePosition = position;
  anchorRotation = constructionRotation = rootRelativeRotation = rotation;
  inverseConstructionFrame = mat4::Inverse(rootFrame);
  // The box starts with no extent in x, y and z; Integrate replaces it before Solve, in the same
  // step, tests colliders against it.
  boundsMin = vec4(0, 0, 0, -1e7f);
  boundsMax = vec4(0, 0, 0, 1e7f);
}

VerletSim::~VerletSim() {
  if (particleBlock != nullptr) MemFree(particleBlock);
  if (flutterBlock != nullptr) MemFree(flutterBlock);
  if (strandRest != nullptr) MemFree(strandRest);
  FreeStickChains();
  if (packedStickChains != nullptr) MemFree(packedStickChains);
}

// Frees the source records only. The solver reads the packed copy, which stays in force until
// Finalize rebuilds or drops it.
void VerletSim::FreeStickChains() {
  for (vec4* record : stickChains) MemFree(record);
  stickChains.Free();
}

// Call this after the last AddStickChain: chains added later have no effect until it runs again,
// whereas pins, sticks and colliders are read straight from their lists. It puts the chain at rest
// first, so that the directions it records are those of the rest shape. Calling it again is
// allowed and rebuilds the packed block from the source records, which also undoes the lengths set
// by ScaleChainLengths.
void VerletSim::Finalize() {
  for (u32 i = 0; i < particleCount; ++i) positions[i] = previousPositions[i] = restPositions[i];
  UpdateDirections();
  for (u32 i = 0; i < particleCount; ++i) restDirections[i] = directions[i];
  if (packedStickChains != nullptr) MemFree(packedStickChains);
  packedStickChains = nullptr;
  packedSize = 0;
  // Sizes are counted in vec4 units, since a record is a header followed by its segments and
  // varies with the particle count.
  for (vec4* record : stickChains) packedSize += s32(StickChainUnits(reinterpret_cast<StickChainHeader*>(record)->count));
  if (packedSize == 0) return;
  packedStickChains = static_cast<vec4*>(MemAlloc(size_t(packedSize) * sizeof(vec4), 16, kMEMTAG_VerletSim));
  if (packedStickChains == nullptr) {
    CallOutOfMemoryHandler();
    packedSize = 0;
    return;
  }
  vec4* out = packedStickChains;
  for (vec4* record : stickChains) {
    const u32 units = StickChainUnits(reinterpret_cast<StickChainHeader*>(record)->count);
    std::memcpy(static_cast<void*>(out), record, units * sizeof(vec4));
    out += units;
  }
}

// Equal current and previous positions mean zero velocity, so the chain restarts from rest without
// a jump. The directions come from the copy that Finalize made.
void VerletSim::ResetPositions() {
  filteredMotion = vec3();
  anchorDisplacement = vec3();
  for (u32 i = 0; i < particleCount; ++i) {
    positions[i] = previousPositions[i] = restPositions[i];
    directions[i] = restDirections[i];
  }
}

// A negative frame means the root frame and any other value indexes the joint frames; the point is
// given in that frame. The complement is kept so that the projection is a plain blend of target
// and current position.
void VerletSim::AddPin(s32 particle, const vec3& point, s32 frame, f32 weight) {
  if (particle < 0 || u32(particle) >= particleCount) return WarnParticle("a pin", particle, particleCount);
  Pin pin;
  pin.point = vec4(point, 0.0f);
  pin.weight = weight;
  pin.complement = 1.0f - weight;
  pin.particle = particle;
  pin.frame = frame;
  pins.PushBack(pin);
}

void VerletSim::AddRestPosPin(const vec3& offset, s32 particle, f32 weight) {
  if (particle < 0 || u32(particle) >= particleCount) return WarnParticle("a rest pin", particle, particleCount);
  // Turns the particle's rest offset from particle 0, plus the extra offset, into the root's own
  // axes. The root frame in Solve turns it back, so the pin follows the root joint's later motion.
  const vec3 local = offset + restPositions[particle].Xyz() - restPositions[0].Xyz();
  AddPin(particle, quat::Rotate(quat::Conjugate(constructionRotation), local), -1, weight);
}

void VerletSim::AddWorldPin(s32 particle) {
  if (particle < 0 || u32(particle) >= particleCount) return WarnParticle("a world pin", particle, particleCount);
  Pin pin;
  // Weight 0 with complement 1 makes the projection return the particle's own position, so the pin
  // holds nothing until its weights are changed.
  pin.weight = 0;
  pin.complement = 1.0f;
  pin.particle = particle;
  pin.frame = 0;
  worldPins.PushBack(pin);
}

void VerletSim::AddStick(s16 a, s16 b, f32 restLength, f32 stiffness) {
  if (a < 0 || u32(a) >= particleCount) return WarnParticle("a stick", a, particleCount);
  if (b < 0 || u32(b) >= particleCount) return WarnParticle("a stick", b, particleCount);
  sticks.PushBack(Stick{a, b, restLength, stiffness});
}

// Stores a run of consecutive particles as one record: the header, then from unit 2 on one segment
// per neighbouring pair. Both length arrays must hold count - 1 entries. The chain reaches the
// solver only through Finalize.
void VerletSim::AddStickChain(s32 first, s32 count, const f32* lowerBounds, const f32* lengths, f32 angleDegrees,
                              f32 share, f32 tautLength, f32 tautRatio) {
  if (count < 1 || first < 0 || u32(first) + u32(count) > particleCount)
    return WarnParticle("a stick chain", first + count - 1, particleCount);
  const u32 units = StickChainUnits(count);
  auto* record = static_cast<vec4*>(MemAlloc(units * sizeof(vec4), 16, kMEMTAG_VerletSim));
  if (record == nullptr) return CallOutOfMemoryHandler();
  std::memset(static_cast<void*>(record), 0, units * sizeof(vec4));
  auto* header = reinterpret_cast<StickChainHeader*>(record);
  header->first = first;
  header->count = count;
  // A negative taut length becomes 0, the value on which the taut pass skips the chain.
  header->tautLength = tautLength > 0.0f ? tautLength : 0.0f;
  header->tautRatio = tautRatio;
  header->tautFactor = 1.0f;
  header->cosine = Math::Cos(angleDegrees * 0.017453292f);
  // The share is the part of a length correction taken by the first particle of a pair; the second
  // takes the rest. With share 0 only the second moves, with 0.5 both move equally.
  header->share = share;
  header->shareMinusOne = share - 1.0f;
  // The bounds are stored twice: x and y are the working pair that the solver reads, z and w the
  // unscaled pair that ScaleChainLengths starts from.
  for (s32 j = 0; j + 1 < count; ++j) record[2 + j] = vec4(lowerBounds[j], lengths[j], lowerBounds[j], lengths[j]);
  stickChains.PushBack(record);
}

void VerletSim::AddTether(const vec3& offset, s32 particle, f32 radius, f32 secondValue) {
  if (particle < 0 || u32(particle) >= particleCount) return WarnParticle("a tether", particle, particleCount);
  // The same change into the root's axes as for a rest pin, but the point becomes the centre of a
  // free range instead of a target.
  const vec3 local = offset + restPositions[particle].Xyz() - restPositions[0].Xyz();
  tethers.PushBack(Tether{quat::Rotate(quat::Conjugate(constructionRotation), local), particle, radius, secondValue});
}

void VerletSim::AddPlaneConstraint(s32 particle, const vec4& plane, f32 stiffness) {
  if (particle < 0 || u32(particle) >= particleCount)
    return WarnParticle("a plane constraint", particle, particleCount);
  // The plane is kept in the space of the particle positions and is not moved by a frame.
  planeConstraints.PushBack(PlaneConstraint{plane.Xyz(), plane.w, particle, stiffness});
}

void VerletSim::AddConeLimit() {
  if (particleCount < 2) return WarnParticle("a cone limit", 1, particleCount);
  // The axis is the rest direction from particle 0 to particle 1, or straight down when the two
  // coincide. The cosine allows about 35 degrees to either side of it.
  const vec3 axis = restPositions[1].Xyz() - restPositions[0].Xyz();
  const f32 lengthSq = axis.LengthSquared();
  const vec3 unit = lengthSq > kMinLengthSq ? axis * (1.0f / std::sqrt(lengthSq)) : vec3(0, -1, 0);
  coneLimits.PushBack(ConeLimit{unit, 0.81915f, 0});
}

void VerletSim::AddSphereCollider(const vec3& centre, f32 radius, s32 frame) {
  // Thickness is added here, once, so it has to be set before colliders are added; changing it
  // later does not reach existing ones. The floor of 0.01 keeps the radius positive even with a
  // negative thickness.
  const f32 r = thickness + radius;
  sphereColliders.PushBack(SphereCollider{centre, r > 0.01f ? r : 0.01f, frame});
}

void VerletSim::AddCapsuleCollider(const vec3& end0, const vec3& end1, f32 radius, s32 frame) {
  CapsuleCollider capsule;
  capsule.end0 = vec4(end0, 0.0f);
  capsule.end1 = vec4(end1, 0.0f);
  capsule.frame = frame;
  const f32 r = thickness + radius;
  capsule.radius = r > 0.01f ? r : 0.01f;
  const f32 lengthSq = (end1 - end0).LengthSquared();
  capsule.length = std::sqrt(lengthSq);
  // A capsule without length collides by its ends alone.
  capsule.inverseLengthSq = lengthSq > 0.0f ? 1.0f / lengthSq : 0.0f;
  capsuleColliders.PushBack(capsule);
}

void VerletSim::AddPlaneCollider(const vec3& normal, f32 offset, s32 frame) {
  PlaneCollider plane;
  plane.normal = normal;
  // The offset moves the surface along the normal from the frame's origin; a negative sum is
  // raised to 0, so the plane never lies behind that origin.
  const f32 o = thickness + offset;
  plane.offset = o > 0.0f ? o : 0.0f;
  plane.frame = frame;
  plane.friction = 0;
  planeColliders.PushBack(plane);
}

// There is a single ground plane, so a second call replaces the first. The point and world normal
// are filled here because Solve places only the planes in the list. The surface is raised by
// thickness plus 0.01, and by 0.01 at least: thickness 0.02 gives 0.03, thickness -0.5 gives 0.01.
// Unlike listed planes it has friction.
void VerletSim::SetGroundPlane(const vec3& normal, f32 offset) {
  groundPlaneCount = 1;
  const f32 extra = thickness + 0.01f;
  const f32 o = offset + (extra > 0.01f ? extra : 0.01f);
  groundPlane.normal = normal;
  groundPlane.offset = o;
  groundPlane.frame = 0;
  groundPlane.friction = 1;
  groundPlane.point = vec4(normal * o, 0.0f);
  groundPlane.worldNormal = vec4(normal, 0.0f);
}

// Turns the given motion into the velocity offset that the next Integrate uses up. A squared
// length up to 0.15 is blended in; between 0.15 and 2 the previous filtered value stays in use;
// beyond 2 the chain is reset, which also clears the filter.
void VerletSim::SetMotion(const vec3& linear, const vec3& angular) {
  const vec3 v = (ChainMul(linear, transDamping) + ChainMul(angular, rotationDamping)) * 1.5f;
  const f32 s = v.LengthSquared();
  // Not-a-number motion counts as too large: the chain snaps back rather
  // than carrying the value into every later step.
  if (!(s <= 0.15f)) {
    if (!(s <= 2.0f)) ResetPositions();
  } else {
    // Rising motion is followed at the rate of motionFilter, falling motion at 0.9: from 0.2 down
    // to 0.1 in the same direction gives 0.2 * 0.1 + 0.1 * 0.9 = 0.11.
    const f32 h = s >= filteredMotion.LengthSquared() ? motionFilter : 0.9f;
    filteredMotion = filteredMotion * (1.0f - h) + v * h;
  }
  velocityOffset = vec4(filteredMotion, 0.0f);
}

// Works out how far the chain is carried along with a moving anchor, and the gravity for the
// coming step. It changes no particle; Integrate applies both results.
void VerletSim::AnchorMotion(const vec3& newPosition, const quat& newRotation, const vec3& oldPosition,
                             const quat& oldRotation, const vec3& positionDamping, const vec3& rotationDamping_,
                             const quat& gravityRotation) {
  const vec3 d = newPosition - oldPosition;
  const vec3 zNew = quat::Rotate(newRotation, vec3(0, 0, 1));
  const vec3 zOld = quat::Rotate(oldRotation, vec3(0, 0, 1));
  const f32 m = firstPosition.z;
  const vec3 one(1, 1, 1);
  // Damping works per axis: at 0 the chain is carried by the full displacement, at 1 not at all
  // and has to be pulled by its constraints. The turn is measured by how far the tip of the z axis
  // moves, scaled by half the first particle's z.
  anchorDisplacement = ChainMul(one - positionDamping, d) + ChainMul(one - rotationDamping_, zNew - zOld) * 0.5f * m;
  rigidDisplacement = vec4(anchorDisplacement, 0.0f);
  // Brings gravity into the owner's axes, the space the particles are simulated in.
  const vec3 g = quat::Rotate(quat::Conjugate(ownerRotation), gravity);
  const quat q =
      quat::Multiply(quat::Multiply(quat::Conjugate(constructionRotation), gravityRotation), constructionRotation);
  const vec3 g2 = quat::Rotate(q, g);
  const f32 s = localGravity;
  const f32 magnitude = s >= 0.0f ? s : -s;
  const f32 sign = s >= 0.0f ? 1.0f : -1.0f;
  // At localGravity 0 this is plain gravity, at 1 the rotated vector and at -1 its negative; 0.25
  // takes three quarters of the first and one quarter of the second.
  localGravityVector = g * (1.0f - magnitude) + g2 * sign * magnitude;
}

// Call before Step: it sets the root frame that pins and colliders with a negative frame are
// placed by. In normal running it only measures the anchor's motion; after a restart, or while
// settle steps remain, it also runs sub-steps itself. An invalid joint or a non-finite transform
// returns early and leaves the previous anchor in place.
void VerletSim::AnchorToPose(u8 rootJoint, SkeletonPose& pose, bool restarting) {
  m_lastSubSteps = 0;
  if (s32(rootJoint) >= pose.GetJointCount()) return;
  JointTransform J = pose.GetModelTransform(rootJoint);
  for (u32 k = 0; k < 3; ++k) {
    f32& s = J.scale.Data()[k];
    // A scale near zero is replaced by 1, since the inverse below cannot be taken of a collapsed
    // axis.
    if ((s < 0.0f ? -s : s) < 1e-5f) s = 1.0f;
  }
  const vec3 jPosition = J.translation.Xyz();
  if (!ChainFinite(jPosition) || !FiniteQuat(J.rotation) || !ChainFinite(J.scale.Xyz())) return;
  JointTransform inverse;
  JointTransform::Inverse(J, inverse);
  const JointTransform K = JointTransform::Concatenate(pose.GetModelTransform(0), inverse);
  const vec3 kPosition = K.translation.Xyz();

  if (!restarting && settleSteps == 0) {
    AnchorMotion(jPosition, J.rotation, anchorPosition, anchorRotation, rootDamping, rootRotationDamping,
                 J.rotation);
  } else {
    const f32 distance = (jPosition - anchorPosition).Length();
    // The arc cosine of a quaternion dot product is half the turn between two rotations, so for
    // quaternions of like sign the full 30 steps are reached at a turn of 90 degrees.
    const f32 angle =
        Math::Abs(Math::Acos(Math::Clamp(quat::Dot(J.rotation, anchorRotation), -1.0f, 1.0f)) * Math::kRadToDeg);
    const f32 byAngle = 30.0f * Math::Clamp(angle / 45.0f, 0.0f, 1.0f);
    // Reaches 30 at a distance of 0.3. If the angle asks for 15 and a distance of 0.1 asks for 10,
    // the larger wins and n is 15.
    const f32 byDistance = 30.0f * Math::Clamp(distance * 3.3333333f, 0.0f, 1.0f);
    f32 wanted = byAngle > byDistance ? byAngle : byDistance;
    const f32 least = HasStrands() ? 4.0f : 2.0f;
    // Written as a negated comparison so that not-a-number also falls back to the least count.
    if (!(wanted >= least)) wanted = least;
    u32 n = u32(wanted);
    if (n < settleSteps) n = settleSteps;
    // The loop runs from 1 to n - 1; the last part of the way is left to the final anchor below
    // and the Step that follows.
    m_lastSubSteps = n - 1;
    const vec4 offset = velocityOffset;
    for (u32 i = 1; i < n; ++i) {
      const f32 t = f32(i) / f32(n);
      const quat aRotation = quat::Slerp(anchorRotation, J.rotation, t);
      const vec3 aPosition = anchorPosition + (jPosition - anchorPosition) * t;
      const quat rRotation = quat::Slerp(rootRelativeRotation, K.rotation, t);
      const vec3 rPosition = rootRelativePosition + (kPosition - rootRelativePosition) * t;
      // Rotation damping of 1 on each axis removes the turning term, so only the displacement
      // counts here.
      AnchorMotion(rPosition, rRotation, rootRelativePosition, rootRelativeRotation, rootDamping * 0.65f,
                   vec3(1, 1, 1), aRotation);
      const vec3 carried = aPosition - anchorPosition;
      // What the root-relative motion yields is subtracted from the anchor's movement in this
      // sub-step, and the remainder carries the particles.
      rigidDisplacement = vec4(carried.x - rigidDisplacement.x, carried.y - rigidDisplacement.y,
                               carried.z - rigidDisplacement.z, -rigidDisplacement.w);
      const f32 share = 1.0f / f32(n);
      // Integrate clears the velocity offset, so each sub-step sets its own share again from the
      // saved value.
      velocityOffset = vec4(offset.x * share, offset.y * share, offset.z * share, offset.w * share);
      anchorPosition = aPosition;
      anchorRotation = aRotation;
      rootRelativePosition = rPosition;
      rootRelativeRotation = rRotation;
      rootFrame = mat4::FromQuatPosition(aRotation, aPosition);
      HairForces(dt);
      Integrate(dt);
      Solve();
    }
    // Counts down by at most 10 per call: 25 left gives 15, then 5, then 0, after which the normal
    // branch runs again.
    settleSteps -= settleSteps < 10 ? settleSteps : 10;
  }

  // Holds the chain back in the world while its owner moves. Each particle is placed with the old
  // and the new owner transform, and a worldspace share of the difference is added: if the owner
  // moves 1 along x without turning, a share of 0.25 shifts particles by -0.25.
  if (worldspace > 0.0f) {
    const quat back = quat::Conjugate(ownerRotation);
    for (u32 i = 0; i < particleCount; ++i) {
      const vec3 p = positions[i].Xyz();
      const vec3 before = previousOwnerPosition + quat::Rotate(previousOwnerRotation, p);
      const vec3 now = ownerPosition + quat::Rotate(ownerRotation, p);
      const vec3 d = quat::Rotate(back, before - now) * worldspace;
      if (!ChainFinite(d)) continue;
      positions[i] = vec4(p + d, positions[i].w);
      // The previous position gets the same shift; otherwise the correction would be read as
      // velocity in the next step.
      previousPositions[i] = vec4(previousPositions[i].Xyz() + d, previousPositions[i].w);
    }
    const f32 keep = 1.0f - worldspace;
    velocityOffset = vec4(velocityOffset.x * keep, velocityOffset.y * keep, velocityOffset.z * keep,
                          velocityOffset.w * keep);
  }

  anchorPosition = jPosition;
  anchorRotation = J.rotation;
  rootRelativePosition = kPosition;
  rootRelativeRotation = K.rotation;
  rootFrame = mat4::FromQuatPosition(J.rotation, jPosition);
  // Scales only the three axis rows; the translation row must stay the joint's position. This
  // comes after the sub-steps, which ran with an unscaled frame.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rootFrame.m[r][c] *= J.scale.Data()[r];
}

// Rewrites the working bounds in the packed block, so it has no effect before Finalize. It starts
// from the unscaled pair, so repeated calls don't compound. The smallest scale component counts:
// scale (1, 0.5, 2) turns bounds 0.1 and 0.2 into 0.05 and 0.1.
void VerletSim::ScaleChainLengths(SkeletonPose& pose, u32 evaluatedJoints, const Array<u8>& particleJoints) {
  vec4* unit = packedStickChains;
  const vec4* end = packedStickChains + packedSize;
  while (unit != nullptr && unit < end) {
    const auto* header = reinterpret_cast<const StickChainHeader*>(unit);
    for (s32 j = 0; j + 1 < header->count; ++j) {
      const u32 particle = u32(header->first + j);
      // Later particles of this chain would be past the list too, so the walk goes on to the next
      // record.
      if (particle >= particleJoints.Count()) break;
      const u8 joint = particleJoints[particle];
      // A joint that is not evaluated or not in the pose leaves its segment at the bounds it has.
      if (joint > evaluatedJoints || s32(joint) >= pose.GetJointCount()) continue;
      const vec4& scale = pose.GetLocalTransform(joint).scale;
      f32 s = scale.x < scale.y ? scale.x : scale.y;
      s = s < scale.z ? s : scale.z;
      vec4& segment = unit[2 + j];
      segment.x = segment.z * s;
      segment.y = segment.w * s;
    }
    unit += StickChainUnits(header->count);
  }
}

// Directions are refreshed last because they describe the solved positions; the sub-steps in
// AnchorToPose leave them out and rely on this call.
void VerletSim::Step(f32 stepLength) {
  dt = stepLength;
  elapsed += stepLength;
  HairForces(stepLength);
  Integrate(stepLength);
  Solve();
  UpdateDirections();
}

// Moves each particle by its damped velocity, gravity and the carried displacement. Particle 0 is
// moved like the others; only constraints hold it.
void VerletSim::Integrate(f32 stepLength) {
  const f32 gravityStep = gravityScale * stepLength * stepLength;
  const f32x4 rigid = Load(rigidDisplacement.Data());
  const f32x4 a = Add(Mul(Set(localGravityVector.x, localGravityVector.y, localGravityVector.z, 0.0f),
                          Splat(gravityStep)),
                      rigid);
  const f32x4 offset = Load(velocityOffset.Data());
  const f32x4 wMask = AsLanes(s32x4{-1, -1, -1, 0});
  f32x4 low = particleCount > 0 ? Load(positions[0].Data()) : Zero();
  f32x4 high = low;
  for (u32 i = 0; i < particleCount; ++i) {
    const f32x4 p = Load(positions[i].Data());
    const f32x4 v = Sub(Sub(p, Load(previousPositions[i].Data())), offset);
    const f32x4 vv = Mul(v, v);
    const f32 speedSq = vv[0] + vv[1] + vv[2];
    // Damping is the share of velocity that is kept, so a larger value damps less. At or above the
    // speed limit only a fifth of that share is kept.
    const f32 k = speedSq >= speedLimitSq ? damping * 0.2f : damping;
    // The displacement goes into the previous position as well as the new one, so being carried
    // along adds no velocity.
    Store(previousPositions[i].Data(), Add(p, rigid));
    // The mask clears w, which is not part of the position.
    const f32x4 next = And(Add(Add(p, a), Mul(Splat(k), v)), wMask);
    Store(positions[i].Data(), next);
    low = Min(low, next);
    high = Max(high, next);
  }
  // This box spans the unsolved positions and the old position of particle 0. Solve keeps only the
  // colliders that reach into it.
  Store(boundsMin.Data(), low);
  Store(boundsMax.Data(), high);
  boundsMin.w = -1e7f;
  boundsMax.w = 1e7f;
  // The offset counts for one integration only; left standing, it would act again in the next
  // step.
  velocityOffset = vec4();
}

// Places pins and colliders once, runs the taut pass, then projects the constraints repeatedly.
// Each projection sees the positions left by the one before, so their order affects the result.
void VerletSim::Solve() {
  inverseIterations = 1.0f / f32(iterations);

  // A null result means there is no such joint frame; pins and colliders then use their stored
  // coordinates as they are.
  auto frameOf = [&](s32 frame) -> const mat4* {
    if (frame < 0) return &rootFrame;
    if (jointFrames == nullptr || frame >= jointFrameCount) return nullptr;
    return &jointFrames[frame];
  };
  for (Pin& pin : pins) {
    const mat4* m = frameOf(pin.frame);
    pin.target = m != nullptr ? vec4(mat4::TransformPoint3(*m, pin.point.Xyz()), 0.0f) : pin.point;
  }
  for (Pin& pin : worldPins) pin.target = pin.point;
  for (PlaneCollider& plane : planeColliders) {
    const mat4* m = frameOf(plane.frame);
    const vec3 n = m != nullptr ? RotateByRows(*m, plane.normal) : plane.normal;
    const vec3 origin = m != nullptr ? m->Row3(3) : vec3();
    plane.worldNormal = vec4(n, 0.0f);
    plane.point = vec4(n * plane.offset + origin, 0.0f);
  }

  // Room for 16 is built into each list, which covers usual colliders without an allocation.
  InlineArray<PlacedSphere, 16> spheres(kMEMTAG_VerletSim);
  InlineArray<PlacedCapsule, 16> capsules(kMEMTAG_VerletSim);
  for (const SphereCollider& sphere : sphereColliders) {
    const mat4* m = frameOf(sphere.frame);
    const vec3 c = m != nullptr ? mat4::TransformPoint3(*m, sphere.centre) : sphere.centre;
    const vec3 r(sphere.radius, sphere.radius, sphere.radius);
    if (BoxesOverlap(c - r, c + r, boundsMin, boundsMax)) spheres.PushBack(PlacedSphere{c, sphere.radius});
  }
  for (const CapsuleCollider& capsule : capsuleColliders) {
    const mat4* m = frameOf(capsule.frame);
    const vec3 e0 = m != nullptr ? mat4::TransformPoint3(*m, capsule.end0.Xyz()) : capsule.end0.Xyz();
    const vec3 e1 = m != nullptr ? mat4::TransformPoint3(*m, capsule.end1.Xyz()) : capsule.end1.Xyz();
    const vec3 r(capsule.radius, capsule.radius, capsule.radius);
    if (BoxesOverlap(ChainMin(e0, e1) - r, ChainMax(e0, e1) + r, boundsMin, boundsMax))
      capsules.PushBack(PlacedCapsule{e0, e1, e1 - e0, capsule.radius, capsule.inverseLengthSq});
  }

  vec4* p = positions;
  const u32 n = particleCount;
  const u32 groups = (n + 3) / 4;

  auto projectPins = [&](const Array<Pin>& list) {
    for (const Pin& pin : list) {
      vec4& q = p[pin.particle];
      // A weight of 0.25 moves the particle a quarter of the way to its target, 1 puts it there.
      const f32x4 r = Add(Mul(Splat(pin.weight), Load(pin.target.Data())), Mul(Splat(pin.complement), Load(q.Data())));
      Store(q.Data(), r);
    }
  };

  auto collideSpheres = [&]() {
    for (const PlacedSphere& sphere : spheres) {
      const f32x4 cx = Splat(sphere.centre.x), cy = Splat(sphere.centre.y), cz = Splat(sphere.centre.z);
      const f32x4 r = Splat(sphere.radius);
      const f32x4 r2 = Mul(r, r);
      for (u32 g = 0; g < groups; ++g) {
        Lanes l;
        l.Load(p + 4 * g);
        const f32x4 dx = Sub(l.x, cx), dy = Sub(l.y, cy), dz = Sub(l.z, cz);
        const f32x4 d2 = LengthSq4(dx, dy, dz);
        // Particle 0 is exempt, and so is one at the very centre, which has no direction to be
        // pushed in. The rest of the hits are moved out along the line from the centre to the
        // surface.
        const f32x4 hit = And(And(simd::Less(d2, r2), Greater(d2, Splat(kMinLengthSq))), GroupMask(4 * g, n, true));
        if (Mask(hit) == 0) continue;
        const f32x4 s = Mul(r, FastInvSqrt4(d2));
        l.x = Select(hit, Add(cx, Mul(dx, s)), l.x);
        l.y = Select(hit, Add(cy, Mul(dy, s)), l.y);
        l.z = Select(hit, Add(cz, Mul(dz, s)), l.z);
        l.Store(p + 4 * g);
      }
    }
  };

  auto collideCapsules = [&]() {
    for (const PlacedCapsule& capsule : capsules) {
      const f32x4 ax = Splat(capsule.axis.x), ay = Splat(capsule.axis.y), az = Splat(capsule.axis.z);
      const f32x4 e0x = Splat(capsule.end0.x), e0y = Splat(capsule.end0.y), e0z = Splat(capsule.end0.z);
      const f32x4 e1x = Splat(capsule.end1.x), e1y = Splat(capsule.end1.y), e1z = Splat(capsule.end1.z);
      const f32x4 r = Splat(capsule.radius);
      const f32x4 r2 = Mul(r, r);
      const f32x4 axisSq = LengthSq4(ax, ay, az);
      const f32x4 invAxisSq = Splat(capsule.inverseLengthSq);
      const f32x4 tiny = Splat(kMinLengthSq);
      for (u32 g = 0; g < groups; ++g) {
        const f32x4 mask = GroupMask(4 * g, n, true);
        if (Mask(mask) == 0) continue;
        Lanes l;
        l.Load(p + 4 * g);
        const f32x4 rx = Sub(l.x, e0x), ry = Sub(l.y, e0y), rz = Sub(l.z, e0z);
        // Projects the particle on the axis without dividing: t from 0 to axisSq is the segment.
        // With axis (0, 2, 0), end0 at the origin, radius 0.5 and a particle at (0.2, 1, 0), t is
        // 2 of 4, u is 0.5, the nearest point is (0, 1, 0) and the particle moves to x = 0.5.
        const f32x4 t = Add(Add(Mul(rx, ax), Mul(ry, ay)), Mul(rz, az));
        const f32x4 u = Mul(t, invAxisSq);
        const f32x4 qx = Add(e0x, Mul(ax, u)), qy = Add(e0y, Mul(ay, u)), qz = Add(e0z, Mul(az, u));
        const f32x4 dx = Sub(l.x, qx), dy = Sub(l.y, qy), dz = Sub(l.z, qz);
        const f32x4 d2 = LengthSq4(dx, dy, dz);
        const f32x4 onSegment =
            And(And(Greater(t, Zero()), LessEqual(t, axisSq)),
                And(simd::Less(d2, r2), Greater(d2, tiny)));
        const f32x4 s = Mul(r, FastInvSqrt4(d2));
        f32x4 ox = Select(onSegment, Add(qx, Mul(dx, s)), l.x);
        f32x4 oy = Select(onSegment, Add(qy, Mul(dy, s)), l.y);
        f32x4 oz = Select(onSegment, Add(qz, Mul(dz, s)), l.z);
        const f32x4 d0 = LengthSq4(rx, ry, rz);
        // The end tests use the position as loaded, not the one pushed by the segment, and
        // overrule it; the second end in turn overrules the first.
        const f32x4 near0 = And(simd::Less(d0, r2), Greater(d0, tiny));
        const f32x4 s0 = Mul(r, FastInvSqrt4(d0));
        ox = Select(near0, Add(e0x, Mul(rx, s0)), ox);
        oy = Select(near0, Add(e0y, Mul(ry, s0)), oy);
        oz = Select(near0, Add(e0z, Mul(rz, s0)), oz);
        const f32x4 fx = Sub(l.x, e1x), fy = Sub(l.y, e1y), fz = Sub(l.z, e1z);
        const f32x4 d1 = LengthSq4(fx, fy, fz);
        const f32x4 near1 = And(simd::Less(d1, r2), Greater(d1, tiny));
        const f32x4 s1 = Mul(r, FastInvSqrt4(d1));
        ox = Select(near1, Add(e1x, Mul(fx, s1)), ox);
        oy = Select(near1, Add(e1y, Mul(fy, s1)), oy);
        oz = Select(near1, Add(e1z, Mul(fz, s1)), oz);
        l.x = Select(mask, ox, l.x);
        l.y = Select(mask, oy, l.y);
        l.z = Select(mask, oz, l.z);
        l.Store(p + 4 * g);
      }
    }
  };

  const f32 frictionSlow = 0.9f;
  // The fast rate is divided by the iteration count because friction is applied in each iteration:
  // with 4 iterations one contact removes 0.05 of the movement.
  const f32 frictionFast = 0.2f * inverseIterations;
  auto collidePlane = [&](const PlaneCollider& plane) {
    const f32x4 nx = Splat(plane.worldNormal.x), ny = Splat(plane.worldNormal.y), nz = Splat(plane.worldNormal.z);
    const f32x4 px = Splat(plane.point.x), py = Splat(plane.point.y), pz = Splat(plane.point.z);
    for (u32 g = 0; g < groups; ++g) {
      Lanes l;
      l.Load(p + 4 * g);
      // Planes also push particle 0, unlike spheres and capsules.
      const f32x4 mask = GroupMask(4 * g, n, false);
      const f32x4 depth =
          Sub(Zero(), Add(Add(Mul(Sub(l.x, px), nx), Mul(Sub(l.y, py), ny)), Mul(Sub(l.z, pz), nz)));
      const f32x4 pushed = And(Greater(depth, Zero()), mask);
      if (Mask(pushed) == 0) continue;
      const f32x4 o = Select(pushed, depth, Zero());
      f32x4 x = Add(l.x, Mul(o, nx)), y = Add(l.y, Mul(o, ny)), z = Add(l.z, Mul(o, nz));
      if (plane.friction != 0) {
        Lanes before;
        before.Load(previousPositions + 4 * g);
        const f32x4 dx = Sub(x, before.x), dy = Sub(y, before.y), dz = Sub(z, before.z);
        // Movement since the previous position, up to a length of 0.0075, counts as slow and loses
        // 90 percent, so the particle nearly sticks. The previous position already includes the
        // carried displacement, so being carried causes no friction.
        const f32x4 slow = LessEqual(LengthSq4(dx, dy, dz), Splat(5.625e-5f));
        const f32x4 k = Select(slow, Splat(frictionSlow), Splat(frictionFast));
        x = Sub(x, Mul(k, dx));
        y = Sub(y, Mul(k, dy));
        z = Sub(z, Mul(k, dz));
      }
      l.x = Select(pushed, x, l.x);
      l.y = Select(pushed, y, l.y);
      l.z = Select(pushed, z, l.z);
      l.Store(p + 4 * g);
    }
  };

  // Keeps neighbour distances between the two bounds, from the first pair to the last, so a
  // correction passes down the chain within one pass. A distance already within the bounds is left
  // alone.
  auto solveStickChains = [&]() {
    const vec4* unit = packedStickChains;
    const vec4* end = packedStickChains + packedSize;
    while (unit != nullptr && unit < end) {
      const auto* header = reinterpret_cast<const StickChainHeader*>(unit);
      const f32x4 share = Splat(header->share);
      const f32x4 shareMinusOne = Splat(header->shareMinusOne);
      for (s32 j = 0; j + 1 < header->count; ++j) {
        const vec4& segment = unit[2 + j];
        vec4& a = p[header->first + j];
        vec4& b = p[header->first + j + 1];
        const f32x4 d = Sub(Load(b.Data()), Load(a.Data()));
        const f32x4 dd = Mul(d, d);
        const f32 lengthSq = dd[0] + dd[1] + dd[2];
        if (!(lengthSq > kMinLengthSq)) continue;
        f32 e = 0;
        if (lengthSq < segment.x * segment.x)
          e = 1.0f - segment.x * Math::FastInvSqrt(lengthSq);
        else if (lengthSq > segment.y * segment.y)
          e = 1.0f - segment.y * Math::FastInvSqrt(lengthSq);
        else
          continue;
        // For a length of 2 and an upper bound of 1, e is 0.5; with share 0.5 each end moves a
        // quarter of d and the length becomes 1. Below the lower bound e is negative and pushes
        // the ends apart.
        const f32x4 ed = Mul(Splat(e), d);
        Store(a.Data(), Add(Load(a.Data()), Mul(share, ed)));
        Store(b.Data(), Add(Load(b.Data()), Mul(shareMinusOne, ed)));
      }
      unit += StickChainUnits(header->count);
    }
  };

  auto solveSticks = [&]() {
    for (const Stick& stick : sticks) {
      vec4& a = p[stick.a];
      vec4& b = p[stick.b];
      const f32x4 d = Sub(Load(b.Data()), Load(a.Data()));
      const f32x4 dd = Mul(d, d);
      const f32 lengthSq = dd[0] + dd[1] + dd[2];
      if (!(lengthSq > kMinLengthSq)) continue;
      const f32 inverse = Math::FastInvSqrt(lengthSq);
      const f32 length = lengthSq * inverse;
      // A stick pulls both ways toward one length. Length 2, rest length 1 and stiffness 1 give c
      // = 0.25, so each end moves 0.5 and they end 1 apart.
      const f32 c = (length - stick.restLength) * inverse * stick.stiffness * 0.5f;
      const f32x4 cd = Mul(Splat(c), d);
      Store(a.Data(), Add(Load(a.Data()), cd));
      Store(b.Data(), Sub(Load(b.Data()), cd));
    }
  };

  auto solveTethers = [&]() {
    for (const Tether& tether : tethers) {
      vec4& q = p[tether.particle];
      const vec3 target = mat4::TransformPoint3(rootFrame, tether.point);
      const vec3 d = target - q.Xyz();
      const f32 lengthSq = d.LengthSquared();
      if (!(tether.radius * tether.radius < lengthSq)) continue;
      // Pulls the particle back just to the edge of its range: at distance 2 with radius 0.5, k is
      // 0.75, it moves 1.5 and stays 0.5 away.
      const f32 k = 1.0f - tether.radius * Math::FastInvSqrt(lengthSq);
      q = vec4(q.Xyz() + d * k, q.w);
    }
  };

  auto solveCones = [&]() {
    for (const ConeLimit& cone : coneLimits) {
      const vec3 base = p[cone.particle].Xyz();
      vec4& tip = p[cone.particle + 1];
      const vec3 d = tip.Xyz() - base;
      const f32 lengthSq = d.LengthSquared();
      if (!(lengthSq > kMinLengthSq)) continue;
      const f32 inverse = Math::FastInvSqrt(lengthSq);
      const f32 e = cone.cosine - ChainDot(d, cone.axis) * inverse;
      if (!(e > 0.0f)) continue;
      // Bends the segment toward the axis and restores its length below, so only its direction
      // changes. One pass need not reach the cone: from a right angle the unit segment gets to a
      // cosine of about 0.63, and later iterations go further.
      const vec3 turned = d + cone.axis * e;
      const f32 turnedSq = turned.LengthSquared();
      if (!(turnedSq > kMinLengthSq)) continue;
      const f32 length = lengthSq * inverse;
      tip = vec4(base + turned * (Math::FastInvSqrt(turnedSq) * length), tip.w);
    }
  };

  auto solvePlaneConstraints = [&]() {
    for (const PlaneConstraint& plane : planeConstraints) {
      vec4& q = p[plane.particle];
      // The signed distance is removed on either side, so this draws the particle onto the plane
      // instead of only keeping it in front.
      const f32 l = ChainDot(q.Xyz(), plane.normal) + plane.offset;
      q = vec4(q.Xyz() - plane.normal * (l * plane.stiffness), q.w);
    }
  };

  // The taut pass: chains stretched beyond their taut share pull their
  // inner particles toward the straight line once per solve.
  {
    const vec4* unit = packedStickChains;
    const vec4* end = packedStickChains + packedSize;
    while (unit != nullptr && unit < end) {
      const auto* header = reinterpret_cast<const StickChainHeader*>(unit);
      // Advances before the tests, because the skips below continue with the next record.
      unit += StickChainUnits(header->count);
      if (header->tautLength == 0.0f || header->tautRatio == 0.0f || header->count < 3) continue;
      const vec3 first = p[header->first].Xyz();
      const vec3 last = p[header->first + header->count - 1].Xyz();
      const vec3 line = last - first;
      const f32 lengthSq = line.LengthSquared();
      if (!(lengthSq > kMinLengthSq)) continue;
      const f32 inverse = Math::FastInvSqrt(lengthSq);
      const f32 D = lengthSq * inverse;
      const f32 T = tautScale * header->tautLength;
      const f32 o = D - header->tautRatio * T;
      if (!(o > 0.0f)) continue;
      // Ramps from 0 at the taut ratio to 1 at the full taut length: with T = 1, ratio 0.9 and D =
      // 0.95, c is 0.05 / 0.1 = 0.5.
      f32 c = o / ((1.0f - header->tautRatio) * T);
      if (!(c < 1.0f)) c = 1.0f;
      const vec3 unitLine = line * inverse;
      for (s32 k = 1; k + 1 < header->count; ++k) {
        vec4& q = p[header->first + k];
        const vec3 along = first + unitLine * ChainDot(q.Xyz() - first, unitLine);
        // Odd and even particles are pulled by slightly different amounts: at c = 0.5 and factor 1
        // the shares are 0.515 and 0.485.
        const f32 f = header->tautFactor * c * ((k & 1) != 0 ? 1.03f : 0.97f);
        q = vec4(q.Xyz() + (along - q.Xyz()) * f, q.w);
      }
    }
  }

  for (u32 it = 0; it < iterations; ++it) {
    projectPins(pins);
    projectPins(worldPins);
    if (!spheres.IsEmpty()) collideSpheres();
    if (!capsules.IsEmpty()) collideCapsules();
    for (const PlaneCollider& plane : planeColliders) collidePlane(plane);
    if (groundPlaneCount == 1) collidePlane(groundPlane);
    // Pins are applied again because contacts may have pushed a pinned particle off its target,
    // and the length constraints below build on its position.
    projectPins(pins);
    projectPins(worldPins);
    // Lengths, tethers, cones and plane constraints come after the contacts, so in the last
    // iteration they have the final word and may move a particle back toward a collider.
    solveStickChains();
    solveSticks();
    solveTethers();
    solveCones();
    solvePlaneConstraints();
  }
}

// Takes the inclusive particle range a to b. The last particle has no segment of its own and
// repeats the direction before it.
void VerletSim::UpdateRange(u32 a, u32 b) {
  vec4 last;
  for (u32 i = a; i < b; ++i) {
    const vec3 d = positions[i + 1].Xyz() - positions[i].Xyz();
    const f32 lengthSq = d.LengthSquared();
    // Segments of 0.01 or shorter take the rest direction, as a normalised tiny difference would
    // flicker.
    last = lengthSq > 1e-4f ? vec4(d * (1.0f / std::sqrt(lengthSq)), 0.0f) : restDirections[i];
    directions[i] = last;
  }
  directions[b] = last;
}

void VerletSim::UpdateDirections() {
  if (particleCount == 0) return;
  if (!HasStrands()) {
    UpdateRange(0, particleCount - 1);
    return;
  }
  // With strands, particle 0 belongs to none of them and gets a fixed direction; the strands
  // follow it back to back. Sizes 3 and 4 cover particles 1 to 3 and 4 to 7.
  directions[0] = vec4(0, 1, 0, 0);
  u32 first = 1;
  for (u32 s = 0; s < strandCount; ++s) {
    const u32 count = u32(strandSizes[s]);
    if (count == 0) continue;
    UpdateRange(first, first + count - 1);
    if (count > 2 && flutterBlock != nullptr) {
      // Tilts the last segment's direction by a tenth of the strand's flutter offset: index 2 and
      // index 6 in that example. Only the direction changes, not the positions, so flutter does
      // not feed back into the simulation here.
      vec4& tip = directions[first + count - 2];
      const vec3 tilted = tip.Xyz() + flutterOffsets[s].Xyz() * 0.1f;
      const f32 lengthSq = tilted.LengthSquared();
      if (lengthSq > kMinLengthSq) tip = vec4(tilted * (1.0f / std::sqrt(lengthSq)), 0.0f);
    }
    first += count;
  }
}
