/*
 * Turns a decal event's settings into decals on surfaces. CreateInstance copies the spawn settings
 * into a running copy, and Start, Update and Release drive that copy through its state and the
 * countdown in `remaining`. LayDecal does the placing: it draws the random offsets, asks the
 * current DecalSurfaceSource for a surface and passes the result to the scene graph. Scale,
 * Rotation and the fade times are not copied but read from the event for each decal, so laying
 * needs the event to resolve. CreateInstance must fill `remaining` before Start, which chooses
 * between a burst and steady laying by it.
 */
#include "effects/events/decal_event.h"

#include <algorithm>
#include <cmath>

#include "core/math/mat4.h"
#include "core/random/random.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/collision_filter.h"
#include "physics/physics_world.h"
#include "render/device/materials/material.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"

namespace {

// Grows only when AddDecal accepts a decal, so misses and refused decals are not in it.
u32 g_decalsLaid = 0;
// Caps the rate while it is still a float, because converting a float beyond the range of s32 is
// undefined.
constexpr s32 kMaxBurst = 4096;

void DecalEventTable(Array<Attribute*>& list) {
  using C = DecalEvent;
  AddReferenceAttribute<RsRef<::Material>>(list, KW_ATTRIBUTE_OFFSET(C, Material), "Material");
  AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, Scale), "Scale");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Lifetime), "Lifetime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Rotation), "Rotation");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SpawnRate), "SpawnRate");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SpawnPositionVar), "SpawnPositionVar");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SpawnRotationVar), "SpawnRotationVar");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SpawnScaleVar), "SpawnScaleVar");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EventLifetime), "EventLifetime");
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, RayCastLandscapeOnly), "RayCastLandscapeOnly");
}

// The game world's physics.
class PhysicsSurfaceSource final : public DecalSurfaceSource {
public:
  // Looked up again for each query instead of being kept, so a game world that comes or goes
  // between two decals is noticed. Null at any step means no surface.
  static PhysicsWorld* Physics() {
    SimulationManager* simulation = SimulationManager::Get();
    SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
    return world != nullptr ? world->GetPhysicsWorld() : nullptr;
  }
  bool FindGround(const vec3& point, vec3* hit, vec3* normal) const override {
    PhysicsWorld* physics = Physics();
    // Only the height is looked up; the hit keeps the point's own x and z.
    f32 height = point.y;
    if (physics == nullptr || !physics->GetGroundHeightAndNormal(point, normal, &height, true)) return false;
    *hit = vec3(point.x, height, point.z);
    return true;
  }
  bool RayCast(const vec3& from, const vec3& to, vec3* hit, vec3* normal) const override {
    PhysicsWorld* physics = Physics();
    CastResult result;
    if (physics == nullptr || !physics->RayCastClosest(u32(kQUERY_Static), from, to, &result, nullptr)) return false;
    *hit = result.point;
    *normal = result.normal;
    return true;
  }
};
const PhysicsSurfaceSource g_physicsSurfaces;

// One global-generator draw as a value in [-1, 1).
f32 DrawSigned() { return 2.0f * Random::ToUnit(GlobalRandom(1).Next()) - 1.0f; }

}  // namespace

const DecalSurfaceSource* DecalSurfaceSource::Get() {
  return s_installed != nullptr ? s_installed : &g_physicsSurfaces;
}

u32 GetDecalEventLaidCount() { return g_decalsLaid; }

RTTIType* DecalEvent::GetStaticType() {
  return StaticTypeRecord<DecalEvent>(&Event::GetStaticType, &ClassFactory<DecalEvent>, &DecalEvent::GetAttributes,
                                      kMEMTAG_Object);
}

// The table holds this class's own fields. Position, which the running copy also uses, belongs to
// Event and is not listed there.
Array<Attribute*>* DecalEvent::GetAttributes() { return ClassAttributeList<DecalEvent, Event>(&DecalEventTable); }

EventInstance* DecalEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                          f32, s32 world, Entity* owner) {
  // Tested first, so a play that leaves decals out also requests no loads.
  if ((u32(mask) & kEVK_Decal) == 0) return nullptr;
  // Loading now makes it likely that the first decal finds its material
  // and texture ready.
  Material.RequestLoad();
  // The texture can be reached only through a loaded material. A play that finds the material
  // absent requests just the material, and a later play requests the texture.
  if (const ::Material* resident = Material.IsValid() ? Material.GetIfLoaded() : nullptr)
    resident->textures[0].RequestLoadWithPriority(1);
  auto* instance = new DecalEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  instance->material = Material;
  instance->spawnRate = SpawnRate;
  instance->positionVariance = SpawnPositionVar;
  instance->rotationVariance = SpawnRotationVar;
  instance->scaleVariance = SpawnScaleVar;
  const f32 durationScale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  // Only a positive time is scaled: 2 s at a duration scale of 0.5 lays for 1 s. Zero (burst) and
  // negative (until released) are passed on unchanged because Start and Update choose their path
  // by them.
  instance->remaining = EventLifetime > 0.0f ? EventLifetime * durationScale : EventLifetime;
  // Kept unturned; LayDecal applies the rotation current at each decal, so the offset follows
  // later SetTransform calls.
  instance->localPosition = Position;
  instance->terrainOnly = RayCastLandscapeOnly;
  return instance;
}

// No factory is given: the constructor needs arguments, and CreateInstance supplies them.
RTTIType* DecalEventInstance::GetStaticType() {
  return StaticTypeRecord<DecalEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                              kMEMTAG_Effect);
}

DecalEventInstance::DecalEventInstance(const Transform& transform_, Entity* owner_, const EffectInstance* effect_,
                                       s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

void DecalEventInstance::Start() {
  // Both signs mean steady laying. A negative value never enters Update's countdown, so such a
  // copy plays until Release.
  if (remaining != 0.0f) {
    state = kEFS_Playing;
    return;
  }
  const auto* event = static_cast<const DecalEvent*>(GetEvent());
  remaining = event != nullptr ? event->Lifetime : 0.0f;
  // The scene keeps 256 decals at most; a rate far beyond that (or beyond
  // what an integer holds) is bad data, not a bigger burst.
  const s32 count = spawnRate > 0.0f ? s32(std::min(spawnRate, f32(kMaxBurst))) : 0;
  // The count is truncated: a rate of 3.7 lays 3 decals and a rate of 1e9 lays 4096. Zero,
  // negative and NaN rates lay none.
  for (s32 i = 0; i < count; ++i) LayDecal();
  state = kEFS_Stopped;
}

void DecalEventInstance::Release() {
  state = kEFS_Stopped;
  const auto* event = static_cast<const DecalEvent*>(GetEvent());
  // Replaces whatever was left of the laying time, including the endless negative value, so that
  // Update now counts down the decal's Lifetime.
  remaining = event != nullptr ? event->Lifetime : 0.0f;
}

s32 DecalEventInstance::Update(f32 dt) {
  if (state == kEFS_Playing) {
    spawnTimer += dt;
    // The timer restarts from zero instead of keeping the excess, so an update lays at most one
    // decal and the real rate depends on the step. At rate 10 with steps of 0.04 s the limit of
    // 0.1 s is passed at 0.12 s.
    if (spawnRate > 0.0f && spawnTimer > 1.0f / spawnRate) {
      spawnTimer = 0.0f;
      // A fully transparent copy skips the decal but has already restarted its timer, so no
      // backlog is laid when alpha rises again.
      if (alpha > 0.0f) LayDecal();
    }
  }
  // Runs after the laying above, so the update that finishes a copy can still lay a decal.
  if (remaining > 0.0f) {
    remaining -= dt;
    if (remaining <= 0.0f) state = kEFS_Finished;
  } else if (state == kEFS_Stopped) {
    // Laying is over and there is no Lifetime to linger for (0, negative
    // or not a number): the copy ends now rather than hold its effect
    // alive for ever.
    state = kEFS_Finished;
  }
  return state;
}

bool DecalEventInstance::LayDecal() {
  const auto* event = static_cast<const DecalEvent*>(GetEvent());
  if (event == nullptr) return false;
  const quat& q = transform.rotation;
  // The effect's forward axis, flattened onto a ray that always falls.
  const vec3 d(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
               q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z);
  // With y fixed at -1 the length is at least 1 for finite input. An unrotated effect gives (0,
  // -1, 1), so the 10 m cast reaches about 7.07 m down and 7.07 m forward.
  vec3 ray(d.x, -1.0f, d.z);
  const f32 length = ray.Length();
  if (!(length < 1e-5f)) ray = ray / length;

  f32 a = 0.0f, b = 0.0f;
  // Rejecting points outside the unit circle spreads the offsets evenly over the disc: (0.9, 0.9)
  // has a squared length of 1.62 and is redrawn, while (0.6, 0.5) with 0.61 is kept. The number of
  // draws therefore varies from decal to decal.
  do {
    a = DrawSigned();
    b = DrawSigned();
  } while (a * a + b * b > 1.0f);
  // Built without a translation, so its rows are the effect's turned axes and `local` is the
  // turned offset alone. The disc offset added below stays in the world's horizontal plane.
  const mat4 m = mat4::FromQuatPosition(q, vec3(0.0f, 0.0f, 0.0f));
  const vec3 local = m.Row3(0) * localPosition.x + m.Row3(1) * localPosition.y + m.Row3(2) * localPosition.z;
  const vec3 spawn = transform.position + local + vec3(b, 0.0f, a) * positionVariance;
  const f32 c = DrawSigned();
  // Rounding can carry the matrix term just past 1, where acos has no
  // answer.
  const f32 turn = std::acos(std::clamp(m.m[0][0], -1.0f, 1.0f)) * 57.29578f;
  // All terms are in degrees, and `turn` lies between 0 and 180. An effect yawed by 90 degrees has
  // a matrix term of 0, so a Rotation of 30 without variance becomes -60.
  const f32 rotation = event->Rotation + rotationVariance * c - turn;
  const f32 e = DrawSigned();
  // One draw serves both sides and is added, not multiplied: Scale (2, 1) with a variance of 0.5
  // and a draw of 0.4 gives (2.2, 1.2).
  const vec2 size(event->Scale.x + scaleVariance * e, event->Scale.y + scaleVariance * e);

  const DecalSurfaceSource* surfaces = DecalSurfaceSource::Get();
  vec3 hit, normal(0.0f, 1.0f, 0.0f);
  const bool found = terrainOnly ? surfaces->FindGround(spawn, &hit, &normal)
                                 : surfaces->RayCast(spawn, spawn + ray * 10.0f, &hit, &normal);
  if (!found) return false;
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return false;
  const ::Material* resident = material.IsValid() ? material.GetIfLoaded() : nullptr;
  // A material that is not resident counts as not smooth, so its point is lifted off the surface.
  const bool smooth =
      scene->GetRenderOptions().smoothDecals != 0 && resident != nullptr && resident->customVector1.x > 0.0f;
  const vec3 point = smooth ? hit : hit + normal * 0.05f;
  if (scene->AddDecal(material, point, normal, event->Lifetime, event->FadeInTime, event->FadeOutTime, size,
                      rotation, alpha)) {
    ++laid;
    ++g_decalsLaid;
  }
  // True means that a surface and a scene graph were found. A decal that AddDecal refuses also
  // returns true; only the counters tell the two apart.
  return true;
}
