// Creating particles (SpawnParticles with its emitter shapes, the smooth
// emitter path and the initial attributes), steering them towards a goal
// and through curl noise. One particle at a time, on the worker that
// updates the instance.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/spline.h"
#include "core/random/perlin_noise.h"
#include "render/environment/particle_system_instance.h"

namespace {

constexpr f32 kTwoPi = 6.28318530718f;
constexpr f32 kPi = 3.14159265359f;

vec3 Mul(const vec3& a, const vec3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

// The unit vector, or `fallback` when shorter than 1e-5.
vec3 NormalizeOr(const vec3& v, const vec3& fallback) {
  const f32 length = v.Length();
  // The division runs only for lengths of at least 1e-5, so a zero vector cannot produce
  // infinities. The fallback is returned as given, without normalising; SeekGoal passes a zero
  // vector and tests for it afterwards.
  return length < 1e-5f ? fallback : v / length;
}

// The shortest rotation that takes the unit vector `from` onto `to`; for
// opposite vectors a half turn about `axis`.
quat ShortestArc(const vec3& from, const vec3& to, const vec3& axis) {
  const f32 d = vec3::Dot(from, to);
  // Near opposite directions both the cross product and 1 + d shrink to zero, so no axis could be
  // recovered from them. The caller's axis must therefore be a unit vector perpendicular to
  // `from`.
  if (d < -0.99999f) return {axis.x, axis.y, axis.z, 0.0f};
  const vec3 c = vec3::Cross(from, to);
  // With angle t between the vectors, the cross product has length sin t = 2 sin(t/2) cos(t/2),
  // and 1 + d = 2 cos²(t/2). Normalising cancels the common factor and leaves the half-angle
  // quaternion. At 90 degrees, (axis * 1, 1) becomes (axis * 0.707, 0.707).
  return quat::Normalize({c.x, c.y, c.z, 1.0f + d});
}

// 1/sqrt by the integer estimate and two Newton steps.
f32 InverseSqrtEstimate(f32 x) {
  // Needs a positive x, so the callers test the squared length first. The result is slightly
  // inexact, which is why SeekGoal clamps the dot product it builds from two of these.
  u32 bits;
  std::memcpy(&bits, &x, 4);
  bits = 0x5F375A86u - (bits >> 1);
  f32 y;
  std::memcpy(&y, &bits, 4);
  y = y * (1.5f - 0.5f * x * y * y);
  y = y * (1.5f - 0.5f * x * y * y);
  return y;
}

// Picks the array that matches the record layout. The pointer can be null, so callers test it
// before use, and the Record type must agree with IsRibbon.
template <class Record>
Record* Records(ParticleSystemInstance& instance);
template <>
ParticleRecord* Records<ParticleRecord>(ParticleSystemInstance& instance) {
  return instance.Particles48;
}
template <>
RibbonParticleRecord* Records<RibbonParticleRecord>(ParticleSystemInstance& instance) {
  return instance.Particles64;
}

// Values shared by all particles of one SpawnInto call, so the emitter curves and rotation are
// worked out once per batch. It is filled by position, so the member order must match the
// initialiser there.
struct SpawnContext {
  ParticleSystemInstance& instance;
  const ParticleSystemData& data;
  const ParticleRandomTable& table;
  ParticleRandomRing& ring;
  // Emitter age as a share of its scaled duration, clamped to 0..1; the emitter curves are
  // evaluated at this point.
  f32 s;
  quat q;
  vec3 axisZ;
  // Their meaning depends on the shape: half sizes for a box, outer radius x and inner radius z
  // for a sphere or cylinder, and for a skydome a depth in x with cosine bounds in y and z.
  vec3 extents;
};

// Fills age, lifetime, rotation, size and velocity for a particle that is already `a` old.
// record.randomIndex must be set beforehand, because the table lookups depend on it.
void InitParticle(SpawnContext& c, ParticleRecord& record, f32 a, const vec3& shapeDirection) {
  const ParticleSystemData& d = c.data;
  const f32 r1 = c.ring.Next(), r2 = c.ring.Next(), r3 = c.ring.Next(), r4 = c.ring.Next(), r5 = c.ring.Next();
  // The draw is remapped from 0..1 to -1..1, so 0.5 becomes 0 and 0.75 becomes 0.5.
  const f32 lifetime = d.ParticleLifetime.Evaluate(c.s, 2.0f * r1 - 1.0f);
  const f32 speed = d.InitialSpeed.Evaluate(c.s, 2.0f * r2 - 1.0f);
  record.age = a;
  // A lifetime shorter than the starting age is raised to that age. With a = 0.5 and a lifetime of
  // 0.2 the inverse is 2, so the particle starts exactly at the end of its life instead of beyond
  // it.
  record.inverseLifetime = 1.0f / std::max(a, lifetime);
  const f32 B = ParticleClamp01(a * record.inverseLifetime);
  const u32 index = record.randomIndex;
  // InitRotation.x is the centre and y the spread: 1 and 0.5 give 0.5 to 1.5. The rotation speed
  // times `a` then adds the turning that would have happened since birth.
  record.rotation = d.InitRotation.x + (2.0f * r3 - 1.0f) * d.InitRotation.y +
                    d.RotationSpeed.Evaluate(B, c.table.Entry(index, 3)) * a;
  record.sizeX = d.ScaleX.Evaluate(B, c.table.Entry(index, 4));
  record.sizeY = d.ScaleY.Evaluate(B, c.table.Entry(index, 5));
  const f32 n = d.UseEmitterNormal;
  // UseEmitterNormal blends from the emitter's z axis at 0 to the shape's direction at 1. The two
  // can cancel, for instance opposite vectors at 0.5, and then -Z is used.
  const vec3 axis = NormalizeOr((1.0f - n) * c.axisZ + n * shapeDirection, vec3(0.0f, 0.0f, -1.0f));
  // Interpolating the cosine rather than the angle spreads directions evenly over the area of the
  // cone's cap. For cosines 1 and 0.5, a draw of 0.5 gives 0.75, about 41 degrees, not the 30
  // degrees halfway between the angles.
  const f32 cosTheta = d.DirectionConeCos[0] + (d.DirectionConeCos[1] - d.DirectionConeCos[0]) * r5;
  const f32 sinTheta = std::sqrt(std::max(1.0f - cosTheta * cosTheta, 0.0f));
  const f32 phi = kTwoPi * r4;
  const vec3 local(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta);
  // The cone direction was built around +Z, so the same rotation that takes +Z onto the axis
  // carries it into place.
  const quat turn = ShortestArc(vec3(0.0f, 0.0f, 1.0f), axis, vec3(-1.0f, 0.0f, 0.0f));
  record.velocity = quat::Rotate(turn, local) * speed;
}

// The sphere shell rule: adds to P and sets D.
void SphereRule(SpawnContext& c, vec3& P, vec3& D) {
  const f32 r1 = c.ring.Next(), r2 = c.ring.Next(), r3 = c.ring.Next();
  // A uniform height w with a uniform angle gives an even spread over the unit sphere.
  const f32 w = 2.0f * r3 - 1.0f;
  const f32 ring = std::sqrt(std::max(1.0f - w * w, 0.0f));
  const vec3 u(std::cos(kTwoPi * r2) * ring, std::sin(kTwoPi * r2) * ring, w);
  const vec3& E = c.extents;
  // The root ranges from about 0.03 to 1 and interpolates from inner radius E.z to outer E.x. With
  // E.x = 10, E.z = 4 and r1 = 0.25 the distance is about 7. Adding to P lets the spline emitter
  // scatter around its path point.
  P = P + u * (std::sqrt(0.999f * r1 + 0.001f) * (E.x - E.z) + E.z);
  D = u;
}

bool SampleSkeletonBone(SpawnContext& c, vec3& P, vec3& D) {
  ParticleSystemInstance& in = c.instance;
  if (in.PoseCopy == nullptr || in.JointCount < 3) return false;
  // Picks joint 1 to JointCount - 2, leaving out the first and the last: five joints give 1 to 3.
  // The guard above also keeps the modulus from being zero.
  const u32 j = in.NextRandom() % (in.JointCount - 2) + 1;
  const s32 p = in.PoseCopy[j].parent;
  // A root bone or a parent beyond the copy gives no position.
  if (p < 0 || u32(p) >= in.JointCount) return false;
  const vec3 a = in.PoseCopy[j].translation, b = in.PoseCopy[p].translation;
  P = vec3::Lerp(a, b, c.ring.Next());
  const vec3 bone = a - b;
  const f32 lengthSquared = bone.LengthSquared();
  // Points from the parent to the joint. When both share one position there is no bone direction,
  // and the emitter axis is used.
  D = lengthSquared > 0.0f ? bone * InverseSqrtEstimate(lengthSquared) : c.axisZ;
  return true;
}

bool SampleRagdollSurface(SpawnContext& c, vec3& P, vec3& D) {
  ParticleSystemInstance& in = c.instance;
  if (in.RagdollSurfaces.Count() == 0 || in.PoseCopy == nullptr || in.RagdollTotalArea == 0) return false;
  // Chooses a surface weighted by area. With shares 10 and 30 and a total of 40, x = 25 passes the
  // first sum of 10 and stops at 40. Should the shares add up to less than x, the last surface set
  // above remains.
  const u32 x = in.NextRandom() % in.RagdollTotalArea;
  const RagdollSurface* surface = &in.RagdollSurfaces.Back();
  u32 sum = 0;
  for (const RagdollSurface& s : in.RagdollSurfaces) {
    sum += u32(s.areaShare);
    if (sum >= x) {
      surface = &s;
      break;
    }
  }
  const f32 r1 = c.ring.Next(), r2 = c.ring.Next(), r3 = c.ring.Next();
  const f32 phi = kTwoPi * r2;
  vec3 point, normal;
  // Chooses between the rounded ends and the side of a capsule; the ends become likelier as the
  // radius grows against the length.
  if (r3 < surface->inverseLength * surface->radius * 0.5f) {
    const f32 w = 2.0f * r1 - 1.0f;
    const f32 ring = std::sqrt(std::max(1.0f - w * w, 0.0f));
    const vec3 u(ring * std::cos(phi), ring * std::sin(phi), w);
    point = surface->start + u * surface->radius;
    // The sphere is split across the axis: the half facing along it moves to the far end, the
    // other half stays at the start.
    if (vec3::Dot(u, surface->axis) >= 0.0f) point = point + surface->axis * surface->length;
    normal = u;
  } else {
    normal = surface->side * std::cos(phi) + vec3::Cross(surface->side, surface->axis) * std::sin(phi);
    point = surface->start + normal * surface->radius + surface->axis * (surface->length * r1);
  }
  if (surface->joint >= in.JointCount) return false;
  const ParticleJoint& joint = in.PoseCopy[surface->joint];
  // The surface is stored in its joint's frame, so the point is rotated before the translation is
  // added. The normal is only rotated.
  P = quat::Rotate(joint.rotation, point) + joint.translation;
  D = quat::Rotate(joint.rotation, normal);
  return true;
}

// P and D of one particle in the emitter's frame, then turned by q; false
// when the shape gives no position.
bool SampleEmitterShape(SpawnContext& c, f32 a, f32 fraction, vec3& P, vec3& D) {
  ParticleSystemInstance& in = c.instance;
  const ParticleSystemData& d = c.data;
  const vec3& E = c.extents;
  // P has to start at zero because SphereRule adds to it; shapes without a rule of their own also
  // keep this origin and the emitter axis.
  P = vec3();
  D = c.axisZ;
  switch (in.EmitterType) {
    case kEMITTER_Box:
      if (in.IsRibbon()) {
        const f32 r1 = c.ring.Next(), r2 = c.ring.Next();
        // Ribbon particles take z from their order in the batch instead of a draw, so they run
        // evenly from -E.z to E.z: five particles sit at -1, -0.5, 0, 0.5 and 1 times E.z.
        P = vec3((2.0f * r2 - 1.0f) * E.x, (2.0f * r1 - 1.0f) * E.y, (2.0f * fraction - 1.0f) * E.z);
      } else {
        const f32 r1 = c.ring.Next(), r2 = c.ring.Next(), r3 = c.ring.Next();
        P = vec3((2.0f * r3 - 1.0f) * E.x, (2.0f * r2 - 1.0f) * E.y, (2.0f * r1 - 1.0f) * E.z);
      }
      break;
    case kEMITTER_Sphere:
      SphereRule(c, P, D);
      break;
    case kEMITTER_Spline:
      if (in.SplinePath != nullptr) {
        if (in.SplineLength > 0.0f) {
          const vec3 onPath = in.SplinePath->PointAtDistance(c.ring.Next() * in.SplineLength);
          // The path point is converted into the emitter's frame by the inverse of q, because the
          // shared rotation at the end applies q again. Without this the path would be turned
          // twice.
          P = quat::Rotate(quat::Conjugate(c.q), onPath - in.EmitterPosition);
        }
      } else if (in.Flags & ParticleSystemInstance::kFlagGoalSpline) {
        const bool burst = d.DurationType == kDURATION_Burst;
        // A burst spreads its particles over the curve by their order in the batch, while the
        // other duration types use the clamped Age + a.
        const f32 tau = ParticleClamp01(burst ? fraction : in.Age + a);
        // SpawnInto stores the new record's random index here just before the call. GoalSeekAll
        // reads the same table slots 0 to 3 with that index, so a particle is born on the same
        // curve variant it later follows.
        const u32 index = in.SpawnRandomIndex;
        const ParticleRandomTable& t = c.table;
        const f32 U = ParticleClamp01(d.GoalSplineT.Evaluate(tau, t.Entry(index, 0)));
        P = vec3(d.GoalSplineX.Evaluate(U, t.Entry(index, 1)), d.GoalSplineY.Evaluate(U, t.Entry(index, 2)),
                 d.GoalSplineZ.Evaluate(U, t.Entry(index, 3)));
      }
      SphereRule(c, P, D);
      break;
    case kEMITTER_Cylinder: {
      const f32 r1 = c.ring.Next(), r2 = c.ring.Next(), r3 = c.ring.Next();
      const f32 phi = kTwoPi * r1;
      const f32 height = E.y * r2;
      const f32 radius = std::sqrt(0.999f * r3 + 0.001f) * (E.x - E.z) + E.z;
      P = vec3(std::cos(phi) * radius, std::sin(phi) * radius, height);
      // Not a unit vector, since z holds the height itself; InitParticle normalises after blending
      // it with the axis.
      D = vec3(std::cos(phi), std::sin(phi), height);
      break;
    }
    case kEMITTER_Skeleton:
      if (!SampleSkeletonBone(c, P, D)) return false;
      break;
    case kEMITTER_Ragdoll:
      if (!SampleRagdollSurface(c, P, D)) return false;
      break;
    case kEMITTER_Skydome: {
      const f32 r1 = c.ring.Next(), r2 = c.ring.Next(), r3 = c.ring.Next();
      const f32 phi = kTwoPi * r2;
      const f32 cosTheta = E.y + (E.z - E.y) * r3;
      const f32 sinTheta = std::sqrt(std::max(1.0f - cosTheta * cosTheta, 0.0f));
      const f32 k = 0.99f * r1 + 0.01f;
      // k runs from 0.01 to 1, and squaring it gathers particles near the outer radius. With
      // SkydomeRadius 1000, E.x = 200 and r1 = 0.5, k² is about 0.255 and the radius about 949.
      const f32 radius = in.SkydomeRadius - k * k * E.x;
      P = vec3(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta) * radius;
      // Points back to the centre. A zero radius has no such direction and would divide by zero.
      D = std::fabs(radius) > 0.0f ? -P / radius : c.axisZ;
      break;
    }
    default:  // point, weather
      break;
  }
  P = quat::Rotate(c.q, P);
  D = quat::Rotate(c.q, D);
  return true;
}

// Cubic curve that passes through p0 at u = 0 and p1 at u = 1. At 0.5 the weights are 0.5, 0.125,
// -0.125 and 0.5. The arguments are ordered p0, t0, t1, p1, unlike the members of SpawnPath, and a
// swap would still compile.
vec3 HermitePoint(const vec3& p0, const vec3& t0, const vec3& t1, const vec3& p1, f32 u) {
  const f32 u2 = u * u, u3 = u2 * u;
  return p0 * (2.0f * u3 - 3.0f * u2 + 1.0f) + t0 * (u3 - 2.0f * u2 + u) + t1 * (u3 - u2) + p1 * (3.0f * u2 - 2.0f * u3);
}

struct SpawnPath {
  vec3 p0, p1, t0, t1;
};

SpawnPath BuildSpawnPath(const ParticleSystemInstance& in, const vec4& tcbx) {
  const vec3 de = in.EntityPosition - in.PreviousEntityPosition;
  // EntityDisplacement still holds the entity's move from the previous batch, which gives the
  // control point before p0. The path must therefore be built before SpawnInto overwrites that
  // member.
  const vec3 pm1 = in.PreviousEntityPosition - in.EntityDisplacement;
  const vec3 p0 = in.PreviousEntityPosition;
  const vec3 p1 = in.EntityPosition;
  vec3 turned = de;
  const vec3 a = in.PreviousEmitterPosition + in.EmitterDisplacement;
  const vec3 b = in.EmitterPosition - in.PreviousEmitterPosition;
  const f32 la = a.Length(), lb = b.Length();
  if (la > 1e-5f && lb > 1e-5f) turned = quat::Rotate(ShortestArc(a / la, b / lb, vec3(0.0f, 1.0f, 0.0f)), de);
  const f32 w = tcbx.w;
  // Predicts the next entity position for the end tangent: w = 0 repeats the last move in a
  // straight line, w = 1 repeats it turned.
  const vec3 p2 = in.EntityPosition + (1.0f - w) * de + w * turned;
  const f32 t = tcbx.x, cc = tcbx.y, bb = tcbx.z;
  const f32 k = (1.0f - t) * 0.5f;
  SpawnPath path;
  path.p0 = p0;
  path.p1 = p1;
  // The tangents follow the tension, continuity and bias form, taken from x, y and z. With all
  // three zero each is the average of the two neighbouring moves; a tension of 1 makes both zero.
  path.t0 = k * ((1.0f + cc) * (1.0f + bb) * (p0 - pm1) + (1.0f - cc) * (1.0f - bb) * (p1 - p0));
  path.t1 = k * ((1.0f + cc) * (1.0f - bb) * (p2 - p1) + (1.0f + bb) * (1.0f - cc) * (p1 - p0));
  return path;
}

// Adds up to `count` particles born evenly over the time T, each already moved on by its own age.
// The displacements saved at the end feed the next call, so the order of reading and writing them
// matters.
template <class Record>
void SpawnInto(ParticleSystemInstance& in, const ParticleSystemData& d, s32 count, f32 T, ParticleRandomRing& ring) {
  Record* records = Records<Record>(in);
  if (records == nullptr || count <= 0) return;
  // Never past the last usable record, whatever the caller computed.
  count = std::min(count, std::max(s32(in.Capacity) - s32(in.LiveCount) - 1, 0));
  if (count <= 0) return;
  const f32 s = ParticleClamp01(in.Age / in.ScaledDuration);
  const vec3 delta = in.EmitterPosition - in.PreviousEmitterPosition;
  const vec3 deltaEntity = in.EntityPosition - in.PreviousEntityPosition;
  const f32 its = d.InheritTransformScale;
  const quat q = quat::Multiply(in.Orientation, in.LocalRotation);
  SpawnContext c{in, d, GetParticleRandomTable(), ring, s, q, quat::Rotate(q, vec3(0.0f, 0.0f, 1.0f)), vec3()};
  // Force and drag use the instance's random values, so the whole batch shares one force and one
  // drag.
  const vec3 f(d.GlobalForceX.Evaluate(s, in.ForceRandomX), d.GlobalForceY.Evaluate(s, in.ForceRandomY),
               d.GlobalForceZ.Evaluate(s, in.ForceRandomZ));
  const vec3 g(d.GlobalDragX.Evaluate(s, in.DragRandomX), d.GlobalDragY.Evaluate(s, in.DragRandomY),
               d.GlobalDragZ.Evaluate(s, in.DragRandomZ));
  c.extents = vec3(in.EmitterScale.x * d.EmitterLength.Evaluate(s, in.LengthRandom),
                   in.EmitterScale.y * d.EmitterHeight.Evaluate(s, in.HeightRandom),
                   in.EmitterScale.z * d.EmitterWidth.Evaluate(s, in.WidthRandom));
  const bool smooth = d.SmoothOrient;
  SpawnPath path{};
  if (smooth) path = BuildSpawnPath(in, d.SmoothTCBX);
  const f32 n = f32(count);
  vec3 previousPoint = in.PreviousEmitterPosition - in.EmitterDisplacement;
  vec3 step = in.EmitterDisplacement;
  // The step starts at the last one saved and grows evenly until it equals this update's whole
  // move. From 2 to 6 over four particles the growth is 1: they use 2, 3, 4 and 5, and 6 is saved
  // for next time.
  const vec3 stepGrowth = (delta - in.EmitterDisplacement) / n;
  vec3 lastStep = step;
  const u32 first = in.LiveCount;
  for (s32 i = 1; i <= count; ++i) {
    Record& record = records[in.LiveCount];
    in.LiveCount = u16(in.LiveCount + 1);
    // Clears whatever an earlier particle left in this slot.
    record = Record{};
    record.randomIndex = in.NextRandom();
    in.SpawnRandomIndex = record.randomIndex;
    // Earlier particles are older: T = 0.1 with four particles gives ages 0.075, 0.05, 0.025 and
    // 0.
    const f32 a = T - f32(i) * T / n;
    // Runs from 0 to 1 over the batch; the lower bound of 1 keeps a single particle from dividing
    // zero by zero.
    const f32 fraction = f32(i - 1) / std::max(n - 1.0f, 1.0f);
    vec3 P, D;
    if (!SampleEmitterShape(c, a, fraction, P, D)) {
      // No position for this particle: it is not made.
      in.LiveCount = u16(in.LiveCount - 1);
      // The next particle reuses this slot, and the step below is not advanced.
      continue;
    }
    // Both layouts must begin with the same fields, because ribbon records are also handled
    // through ParticleRecord here and in the goal and noise passes.
    InitParticle(c, reinterpret_cast<ParticleRecord&>(record), a, D);
    vec3 v = record.velocity;
    // One step over the particle's whole age: a speed of 10 with drag 0.5, no force and age 0.1
    // becomes 9.5.
    v = v - Mul(v, g) * a + f * a;
    vec3 offset;
    if (smooth) {
      const f32 U = f32(i) / n;
      const vec3 H = HermitePoint(path.p0, path.t0, path.t1, path.p1, U);
      // The orientation is blended at the same U as the position, so the local offset swings round
      // with the entity along the curve.
      const quat o = quat::Slerp(in.PreviousOrientation, in.Orientation, U);
      const vec3 M = H + quat::Rotate(o, in.LocalOffset);
      v = v + Mul(d.InheritVelocity, M - previousPoint);
      // Must be taken before previousPoint moves on to M.
      lastStep = M - previousPoint;
      previousPoint = M;
      offset = M - in.EmitterPosition;
    } else {
      v = v + Mul(d.InheritVelocity, step);
      step = step + stepGrowth;
      lastStep = step;
      // Positions are relative to the current emitter, so older particles are set back along its
      // move. With its = 0, a move of 8 and four particles, the first is put at -6 and the last at
      // 0; its = 1 removes the offset.
      offset = -(1.0f - its) * delta * (1.0f - f32(i) / n);
    }
    record.velocity = v;
    record.position = P + offset + v * a;
    // sizeY acts as a factor on sizeX, so sizes 2 and 3 mean 2 by 6 and a half extent of 3.
    const f32 h = 0.5f * std::max(std::fabs(record.sizeX), std::fabs(record.sizeX * record.sizeY));
    Box3::ExpandByPoint(in.Bounds, record.position - vec3(h, h, h));
    Box3::ExpandByPoint(in.Bounds, record.position + vec3(h, h, h));
  }
  // Written only after the loop, because the path and the first step are built from the old
  // values.
  in.EmitterDisplacement = lastStep;
  in.EntityDisplacement = deltaEntity;
  // Only the 64-byte ribbon record carries an up vector; deciding at compile time keeps this code
  // out of the other instantiation.
  if constexpr (sizeof(Record) == 64) {
    const vec3 upNow = quat::Rotate(q, vec3(0.0f, 1.0f, 0.0f));
    const vec3 upBefore = quat::Rotate(quat::Multiply(in.PreviousOrientation, in.LocalRotation), vec3(0.0f, 1.0f, 0.0f));
    // Can be lower than count when shapes gave no position, so the blend below is spread over the
    // records really added.
    const u32 made = u32(in.LiveCount) - first;
    for (u32 k = 0; k < made; ++k) {
      Record& record = records[first + k];
      if (!smooth) {
        record.up = upNow;
        continue;
      }
      const f32 wk = f32(k) / f32(made);
      const vec3 up = upBefore * (1.0f - wk) + upNow * wk;
      const f32 length = up.Length();
      // Opposite up vectors can blend to almost nothing; the short result is then kept as it is,
      // to avoid dividing by it.
      record.up = length < 1e-5f ? up : up / length;
    }
  }
}

}  // namespace

void SpawnParticles(ParticleSystemInstance& instance, const ParticleSystemData& data, s32 count, f32 spawnTime,
                    ParticleRandomRing& ring) {
  if (instance.IsRibbon())
    SpawnInto<RibbonParticleRecord>(instance, data, count, spawnTime, ring);
  else
    SpawnInto<ParticleRecord>(instance, data, count, spawnTime, ring);
}

// --- goal seek -------------------------------------------------------------------------------

namespace {

// Pulls one particle towards the goal, turns its velocity and may age it early. Both the position
// pull and the turn use the offset measured before the particle is moved.
void SeekGoal(ParticleRecord& r, const ParticleSystemData& d, const ParticleRandomTable& table, f32 killNear,
              f32 killInvSpan, const vec3& goal) {
  const f32 m = r.age * r.inverseLifetime;
  const f32 B = ParticleClamp01(m);
  const f32 kP = d.GoalSeekPos.Evaluate(B, table.Entry(r.randomIndex, 6));
  const f32 kO = d.GoalSeekOri.Evaluate(B, table.Entry(r.randomIndex, 7));
  const f32 L = 1.0f / r.inverseLifetime;
  const vec3 delta = goal - r.position;
  const f32 C = delta.LengthSquared();
  // Converts closeness into age. With a kill radius of 2, killNear is about 9 and the span about
  // 5: a squared distance of 4 gives the full lifetime L, 6.5 gives half of it, and 9 or more
  // gives nothing.
  const f32 o = std::min(L, (killNear - C) * killInvSpan * L);
  // The pull scales with the share of life used, so a newborn particle is not moved.
  r.position = r.position + delta * (m * r.inverseLifetime * kP);
  const f32 speedSquared = r.velocity.LengthSquared();
  if (std::min({C, std::fabs(kO), speedSquared}) > 1e-5f) {
    const vec3 a = delta * InverseSqrtEstimate(C);
    const vec3 b = r.velocity * InverseSqrtEstimate(speedSquared);
    // The estimated roots can push the product slightly past 1, where acos returns NaN.
    const f32 x = std::max(-1.0f, std::min(1.0f, vec3::Dot(a, b)));
    // The axis comes from delta x velocity, so a negative angle turns the velocity towards the
    // goal. With the goal along +X, velocity along +Y and kO = 0.5, the turn is -45 degrees about
    // +Z. A negative kO steers away.
    const f32 alpha = -std::acos(x);
    const vec3 axis = NormalizeOr(vec3::Cross(delta, r.velocity), vec3(0.0f, 0.0f, 0.0f));
    f32 turn = alpha;
    // Leaves the velocity alone once it points within about 11 degrees of the goal, or of the
    // opposite direction when steering away.
    if (kO >= 0.0f ? x >= 0.98f : x < -0.98f) turn = 0.0f;
    const f32 W = std::max(-kTwoPi, std::min(kTwoPi, turn * kO));
    if (W != 0.0f && axis.LengthSquared() > 0.0f) {
      // Adding pi to the half angle negates the whole quaternion, which is the same rotation, and
      // keeps the half angle within 0 to pi.
      const f32 half = W < 0.0f ? W * 0.5f + kPi : W * 0.5f;
      const f32 sinHalf = std::sin(half);
      const quat rotation{axis.x * sinHalf, axis.y * sinHalf, axis.z * sinHalf, std::cos(half)};
      r.velocity = quat::Rotate(rotation, r.velocity);
    }
  }
  // Taking the larger value means the goal can only add age, never give life back.
  r.age = std::max(r.age, o);
}

template <class Record>
void GoalSeekAll(const ParticleSystemData& d, ParticleSystemInstance& in) {
  Record* records = Records<Record>(in);
  if (records == nullptr) return;
  const ParticleRandomTable& table = GetParticleRandomTable();
  // When both flags are set the spline goal wins.
  if (in.Flags & ParticleSystemInstance::kFlagGoalSpline) {
    const quat q = quat::Multiply(in.Orientation, in.LocalRotation);
    for (u32 i = 0; i < in.LiveCount; ++i) {
      ParticleRecord& r = reinterpret_cast<ParticleRecord&>(records[i]);
      const f32 B = ParticleClamp01(r.age * r.inverseLifetime);
      const f32 U = ParticleClamp01(d.GoalSplineT.Evaluate(B, table.Entry(r.randomIndex, 0)));
      const vec3 goal = quat::Rotate(q, vec3(d.GoalSplineX.Evaluate(U, table.Entry(r.randomIndex, 1)),
                                             d.GoalSplineY.Evaluate(U, table.Entry(r.randomIndex, 2)),
                                             d.GoalSplineZ.Evaluate(U, table.Entry(r.randomIndex, 3))));
      // With both kill values zero the computed age is zero, so spline goals never shorten a life.
      SeekGoal(r, d, table, 0.0f, 0.0f, goal);
    }
  } else if (in.Flags & ParticleSystemInstance::kFlagAttachEntity) {
    const f32 R = d.GoalKillRadius;
    const f32 killNear = (1.5f * R) * (1.5f * R) - 1e-5f;
    // The lower bound also covers a zero radius: killNear is then slightly negative, the computed
    // age stays below zero and nothing is killed.
    const f32 killInvSpan = 1.0f / std::max(killNear - R * R, 1e-5f);
    for (u32 i = 0; i < in.LiveCount; ++i)
      SeekGoal(reinterpret_cast<ParticleRecord&>(records[i]), d, table, killNear, killInvSpan, in.GoalFromEmitter);
  }
}

}  // namespace

void ApplyGoalSeek(const ParticleSystemData& data, ParticleSystemInstance& instance) {
  if (!(instance.Flags & (ParticleSystemInstance::kFlagAttachEntity | ParticleSystemInstance::kFlagGoalSpline))) return;
  if (instance.IsRibbon())
    GoalSeekAll<RibbonParticleRecord>(data, instance);
  else
    GoalSeekAll<ParticleRecord>(data, instance);
}

// --- curl noise ------------------------------------------------------------------------------

f32 ParticleNoiseField(const PerlinNoise& noise, f32 coordinate, s32 slice, f32 phase, s32 offset) {
  // Gradient noise over two axes, the coordinate and time: `slice` is the time cell and `phase`
  // the position inside it. The gradients are stored as pairs and must exist; NoiseAll checks
  // this.
  const s32* perm = noise.GetPermutation();
  const f32* gradients = noise.GetGradients2();
  f32 floored = std::floor(coordinate);
  f32 f = coordinate - floored;
  if (!std::isfinite(f)) {
    // Beyond the float lattice (or not a number): the corner itself.
    floored = std::isfinite(floored) ? floored : 0.0f;
    f = 0.0f;
  }
  // The lattice repeats every 256: only the low bits of the corner count,
  // so the wrapped conversion and unsigned sums are exact where it matters.
  const u32 k = ParticleToU32(std::fmod(f64(floored), 256.0) + 256.0);
  const u32 t = u32(slice);
  auto corner = [&](u32 kk, u32 ss, f32 dx, f32 dt) {
    // The masks keep both lookups within 256 entries. A negative offset also works, because
    // unsigned wrapping preserves the low bits: -19 acts as 237. Different offsets give the three
    // axes different noise.
    const u32 h = u32(perm[(perm[(kk + u32(offset)) & 255u] + ss + 65u) & 255u]) & 255u;
    return gradients[2 * h] * dx + gradients[2 * h + 1] * dt;
  };
  // Smooth weights with zero slope at both ends, so neighbouring cells join without a crease; f =
  // 0.25 gives about 0.156.
  const f32 wx = f * f * (3.0f - 2.0f * f);
  const f32 wt = phase * phase * (3.0f - 2.0f * phase);
  const f32 n00 = corner(k, t, f, phase);
  const f32 n10 = corner(k + 1u, t, f - 1.0f, phase);
  const f32 n01 = corner(k, t + 1u, f, phase - 1.0f);
  const f32 n11 = corner(k + 1u, t + 1u, f - 1.0f, phase - 1.0f);
  const f32 a = n00 + (n10 - n00) * wx;
  const f32 b = n01 + (n11 - n01) * wx;
  return a + (b - a) * wt;
}

namespace {

template <class Record>
void NoiseAll(const PerlinNoise& noise, ParticleSystemInstance& in, const ParticleSystemData& d, f32 dt) {
  Record* records = Records<Record>(in);
  if (records == nullptr || noise.GetGradients2() == nullptr) return;
  const ParticleRandomTable& table = GetParticleRandomTable();
  const f32 tau = d.NoiseParam.x * in.TotalTime;
  const f32 slicing = std::floor(tau);
  // Converts a possibly negative floor through unsigned arithmetic: -1 becomes 2147483647, and
  // subtracting 2147483648 wraps back to -1.
  const s32 slice = s32(ParticleToU32(f64(slicing) + 2147483648.0) - 2147483648u);
  const f32 phase = std::isfinite(tau) ? tau - slicing : 0.0f;
  constexpr f32 kStep = 1e-4f;
  for (u32 i = 0; i < in.LiveCount; ++i) {
    ParticleRecord& r = reinterpret_cast<ParticleRecord&>(records[i]);
    const f32 u = ParticleClamp01(r.age * r.inverseLifetime);
    const f32 g = d.NoiseMagnitude.Evaluate(u, table.Entry(r.randomIndex, 3));
    // The table entries shift each particle's sample point, so particles at one spot need not move
    // alike.
    const f32 X = d.NoiseResolution.x * (r.position.x + d.NoiseParam.y * table.Entry(r.randomIndex, 3)) +
                  in.EmitterPosition.x;
    const f32 Y = d.NoiseResolution.y * r.position.y + in.EmitterPosition.y;
    const f32 Z = d.NoiseResolution.z * (r.position.z + d.NoiseParam.z * table.Entry(r.randomIndex, 6)) +
                  in.EmitterPosition.z;
    // Central difference: 5000 is 1 / (2 * kStep), so the two constants must change together.
    const f32 a = (ParticleNoiseField(noise, Y + kStep, slice, phase, 41) -
                   ParticleNoiseField(noise, Y - kStep, slice, phase, 41)) * 5000.0f;
    const f32 b = (ParticleNoiseField(noise, Z + kStep, slice, phase, -19) -
                   ParticleNoiseField(noise, Z - kStep, slice, phase, -19)) * 5000.0f;
    const f32 cc = (ParticleNoiseField(noise, X + kStep, slice, phase, 19) -
                    ParticleNoiseField(noise, X - kStep, slice, phase, 19)) * 5000.0f;
    // The three components always cancel in sum, apart from rounding: slopes 3, 1 and 2 give (2,
    // -1, -1).
    const vec3 curl(a - b, b - cc, cc - a);
    const vec3 k = Mul(d.NoiseGain, curl) * g;
    r.position = r.position + k * (d.NoiseForce * dt);
    r.velocity = r.velocity + k * (d.NoiseAccel * dt);
    // Uses the raw curl, so NoiseGain affects position and velocity but not rotation.
    r.rotation += curl.LengthSquared() * g * d.NoiseRotation * dt;
  }
}

}  // namespace

void ApplyNoise(const PerlinNoise* noise, ParticleSystemInstance& instance, const ParticleSystemData& data, f32 dt) {
  if (noise == nullptr) return;
  if (instance.IsRibbon())
    NoiseAll<RibbonParticleRecord>(*noise, instance, data, dt);
  else
    NoiseAll<ParticleRecord>(*noise, instance, data, dt);
}
