/*
 * Registers the debris description as a text resource and runs the event that throws debris from
 * it. Start either spawns one burst or enters the playing state, in which Update gathers time and
 * spawns whole debris as they fall due. Both ways lead through Spawn to SpawnDebris, which builds
 * one entity and records a reference to it. Update drops references that no longer resolve, and
 * the instance finishes once it is releasing and none are left. The effect event counters, shared
 * with the projected light event, also live here.
 */
#include "effects/events/rigid_body_event.h"

#include <algorithm>
#include <cmath>

#include "core/math/mat4.h"
#include "core/math/scalar.h"
#include "core/random/random.h"
#include "effects/co_fade_out.h"
#include "effects/co_render_mesh.h"
#include "effects/events/event_stats.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/record_resource_text.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "physics/co_physics_rigid_body.h"
#include "physics/physics_rigid_body.h"
#include "render/environment/debug_shapes.h"
#include "render/scene/mesh_set.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/instances/rs_loading.h"
#include "resource/types/rs_object_manager.h"
#include "resource/handles/rs_handle.h"

namespace {

RsObjectManager<RigidBodyEventData> g_rigidBodyEventDataManager;

// The registry is given the address of this descriptor, which in turn points to the manager above,
// so both have static storage.
RsTypeDescriptor g_rigidBodyEventDataDescriptor{"RigidBodyEventData",
                                                "RBEvt",
                                                "Rigid Body Event Data",
                                                static_cast<u32>(sizeof(RigidBodyEventData)),
                                                kRSC_Render,
                                                0,
                                                0,
                                                kRSK_Text,
                                                &g_rigidBodyEventDataManager};


constexpr f32 kTwoPi = 6.2831855f;

// The strings are the names used in the resource text and need not match the members:
// "CollisionLayer" fills Layer and "EmitterType" fills Emitter. Renaming a member is harmless to
// existing data, changing a string is not.
void RigidBodyEventDataTable(Array<Attribute*>& list) {
  using C = RigidBodyEventData;
  AddReferenceAttribute<RsRef<PhysicsRigidBody>>(list, KW_ATTRIBUTE_OFFSET(C, RigidBody), "RigidBody");
  AddReferenceAttribute<RsRef<::MeshSet>>(list, KW_ATTRIBUTE_OFFSET(C, MeshSet), "MeshSet");
  AddReferenceAttribute<RsRef<::Effect>>(list, KW_ATTRIBUTE_OFFSET(C, Effect), "Effect");
  AddReferenceAttribute<EffectBehaviors>(list, KW_ATTRIBUTE_OFFSET(C, EffectBehavior), "EffectBehavior");
  AddReferenceAttribute<CollisionLayer>(list, KW_ATTRIBUTE_OFFSET(C, Layer), "CollisionLayer");
  AddReferenceAttribute<EmitterType>(list, KW_ATTRIBUTE_OFFSET(C, Emitter), "EmitterType");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, EmitterSize), "EmitterSize");
  AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(C, DirectionCone), "DirectionCone");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, LinearVelocity), "LinearVelocity");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, LinearVelocityVariance), "LinearVelocityVariance");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AngularVelocity), "AngularVelocity");
  AddReferenceAttribute<vec3>(list, KW_ATTRIBUTE_OFFSET(C, AngularVelocityVariance), "AngularVelocityVariance");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, Lifetime), "Lifetime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EventLifetime), "EventLifetime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, SpawnRate), "SpawnRate");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, ScaleX), "ScaleX");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, ScaleY), "ScaleY");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, ScaleZ), "ScaleZ");
}

void RigidBodyEventTable(Array<Attribute*>& list) {
  using C = RigidBodyEvent;
  AddReferenceAttribute<RsRef<RigidBodyEventData>>(list, KW_ATTRIBUTE_OFFSET(C, EventData), "EventData");
}

const Name& DebrisEntityName() {
  static const Name* name = new Name(Name::Intern("RigidBodyEvent", kNAME_Copy));
  return *name;
}

AttributeCurve ConstantOne() {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.rows[0].x = 1.0f;
  curve.rows[2].w = 1.0f;
  curve.rows[3].w = 1.0f;
  return curve;
}

// The whole number of debris in `amount`; none for amounts that are not
// finite (or do not fit a count), which stay data rather than spawn for
// ever.
s32 DebrisCount(f32 amount) { return amount >= 1.0f && amount < 2147483648.0f ? s32(amount) : 0; }

}  // namespace

RigidBodyEventData::RigidBodyEventData()
    : Lifetime(AttributeCurve::Zero()), ScaleX(ConstantOne()), ScaleY(ConstantOne()), ScaleZ(ConstantOne()) {}

Array<Attribute*>* RigidBodyEventData::GetAttributes() {
  return ClassAttributeList<RigidBodyEventData>(&RigidBodyEventDataTable);
}

void RegisterRigidBodyEventDataType() {
  static bool registered = false;
  if (registered) return;
  // Set before the work below, so a nested call would return as well.
  registered = true;
  // The data's text names values of these enums.
  RegisterEffectBehaviors();
  RegisterPhysicsEnums();
  RegisterParticleEnums();
  RigidBodyEventData::GetAttributes();
  Rs_DescriptorRegistry::Register(&g_rigidBodyEventDataDescriptor, &RigidBodyEventData::GetAttributes,
                                  &WriteRecordResourceText<RigidBodyEventData>,
                                  &ReadRecordResourceText<RigidBodyEventData>);
}

// A function-local static is built on first use, so callers in other source files do not depend on
// the order in which globals are initialised.
EffectEventStats& EffectEventCounters() {
  static EffectEventStats stats;
  return stats;
}

RTTIType* RigidBodyEvent::GetStaticType() {
  return StaticTypeRecord<RigidBodyEvent>(&Event::GetStaticType, &ClassFactory<RigidBodyEvent>,
                                          &RigidBodyEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* RigidBodyEvent::GetAttributes() {
  return ClassAttributeList<RigidBodyEvent, Event>(&RigidBodyEventTable);
}

EventInstance* RigidBodyEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                              f32 scale, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_RigidBody) == 0) return nullptr;
  auto* instance = new RigidBodyEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  instance->data = EventData;
  // Offset and rotation are kept apart from the transform because SetTransform and UpdateMoved
  // replace the transform whole; SpawnDebris combines them for each debris. Only the offset
  // follows the effect's scale: a Position of 2 at scale 0.5 becomes 1.
  instance->localOffset = Position * scale;
  instance->localRotation = Orientation;
  return instance;
}

RTTIType* RigidBodyEventInstance::GetStaticType() {
  return StaticTypeRecord<RigidBodyEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                                  kMEMTAG_Effect);
}

RigidBodyEventInstance::RigidBodyEventInstance(const Transform& transform_, Entity* owner_,
                                               const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

void RigidBodyEventInstance::Start() {
  // Releasing is the state for every early way out: with no debris to wait for, the next Update
  // turns it into finished.
  state = kEFS_Releasing;
  const RigidBodyEventData* source = data.Get();
  if (source == nullptr) return;
  remaining = source->EventLifetime;
  // A rate of 4 gives an interval of 0.25 s. A tiny, negative or NaN rate fails the test and gives
  // 0, which also avoids dividing by zero.
  spawnInterval = source->SpawnRate >= 0.00001f ? 1.0f / source->SpawnRate : 0.0f;
  unbounded = source->EventLifetime == -1.0f;
  // With a lifetime of 0, SpawnRate is a count and not a rate: 7.9 throws 7 debris at once. The
  // state then stays releasing, so the instance only waits for them to go.
  if (source->EventLifetime != 0.0f)
    state = kEFS_Playing;
  else
    Spawn(*source, DebrisCount(source->SpawnRate));
}

s32 RigidBodyEventInstance::Update(f32 dt) {
  if (state == kEFS_Playing) {
    accumulator += dt;
    // Due once a whole interval has gathered (SpawnRate x accumulator
    // reaches 1); an interval of 0 (a rate too small to emit) never is.
    if (spawnInterval > 0.0f && accumulator >= spawnInterval) {
      // Data that no longer resolves (a failed reload) skips this spawn.
      if (const RigidBodyEventData* source = data.Get()) {
        // At a rate of 10, 0.25 s gathered gives 2.5, so 2 debris spawn. The rate is read from the
        // data afresh, while spawnInterval keeps the value computed in Start.
        const s32 count = DebrisCount(source->SpawnRate * accumulator);
        // Rounding can leave the product just below 1 although the interval has passed. The
        // accumulator is then kept, so the spawn is tried again on the next update.
        if (count > 0) {
          Spawn(*source, count);
          accumulator = 0.0f;
        }
      }
    }
    if (!unbounded) {
      // Clamping makes the exact comparison with 0 reliable: 0.1 s left and a step of 0.25 s gives
      // 0, not -0.15. Spawning comes first, so debris due in the last step still appear.
      remaining = std::max(remaining - dt, 0.0f);
      if (remaining == 0.0f) state = kEFS_Releasing;
    }
  }
  // Closes gaps in place and keeps the order: for A, gone, C the third entry moves to slot 1, kept
  // ends at 2 and the leftover tail is popped.
  u32 kept = 0;
  for (u32 i = 0; i < debris.Count(); ++i)
    if (debris[i].Get() != nullptr) {
      if (kept != i) debris[kept] = debris[i];
      ++kept;
    } else {
      ++EffectEventCounters().debrisGone;
    }
  while (debris.Count() > kept) debris.PopBack();
  // Tested after the clean-up, so the instance finishes in the same update that sees its last
  // debris gone.
  if (state == kEFS_Releasing && debris.Count() == 0) state = kEFS_Finished;
  return state;
}

void RigidBodyEventInstance::Spawn(const RigidBodyEventData& source, s32 count) {
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* game = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  if (game == nullptr) return;
  // The first failure ends the batch, since a missing domain would fail for the remaining debris
  // too.
  for (s32 i = 0; i < count; ++i)
    if (SpawnDebris(source, game->GetRandom()) == nullptr) return;
}

Entity* RigidBodyEventInstance::SpawnDebris(const RigidBodyEventData& source, Random& random) {
  Entity* entity = SpawnEntityInDomain(DebrisEntityName(), WORLD_Game, kKD_Terrain);
  if (entity == nullptr) return nullptr;
  // Debris that leave the world's bounds are deleted, not kept.
  entity->SetPersistent(false);

  vec3 box(0.0f, 0.0f, 0.0f);
  // Only the box emitter draws numbers here, so changing the emitter type shifts every later draw
  // from the same generator.
  if (source.Emitter == kEMITTER_Box) {
    // Each draw gets its own statement because C++ does not fix the order in which function
    // arguments are evaluated. The first number goes to z and the last to x; swapping them would
    // change what a seed produces.
    const f32 s1 = random.NextSignedUnit();
    const f32 s2 = random.NextSignedUnit();
    const f32 s3 = random.NextSignedUnit();
    box = vec3(source.EmitterSize.x * s3, source.EmitterSize.y * s2, source.EmitterSize.z * s1);
  }
  const f32 azimuth = kTwoPi * random.NextUnit();
  const f32 cosFrom = cosf(source.DirectionCone.x * Math::kDegToRad);
  const f32 cosTo = cosf(source.DirectionCone.y * Math::kDegToRad);
  // Interpolating the cosine instead of the angle spreads directions evenly over the cone's
  // surface rather than crowding them at its axis. For a cone of 0 to 90 degrees, a draw of 0.25
  // gives c = 0.75, about 41 degrees off the z axis.
  const f32 c = cosFrom + random.NextUnit() * (cosTo - cosFrom);
  const f32 sine = sqrtf(1.0f - c * c);
  const vec3 direction(cosf(azimuth) * sine, sinf(azimuth) * sine, c);
  const quat cone = quat::FromTo(direction, vec3(0.0f, 0.0f, 1.0f), vec3(-1.0f, 0.0f, 0.0f));
  // Chains the effect's rotation, the event's and the cone's, then normalises so that rounding in
  // the products does not leave a quaternion off unit length.
  const quat rotation =
      quat::Normalize(quat::Multiply(quat::Multiply(transform.rotation, localRotation), cone));
  // Only the effect's rotation turns the offset, so the emitter box lies along the effect's axes
  // whatever the event's own orientation.
  const vec3 position = transform.position + quat::Rotate(transform.rotation, localOffset + box);

  if (source.RigidBody.IsValid()) {
    auto* body = new CoPhysicsRigidBody(u32(source.Layer), source.RigidBody);
    // All six numbers are drawn even when the variances are zero, so tuning a variance does not
    // disturb later draws. As with the box, the first of each three goes to z.
    const f32 d1 = random.NextSignedUnit();
    const f32 d2 = random.NextSignedUnit();
    const f32 d3 = random.NextSignedUnit();
    const f32 d4 = random.NextSignedUnit();
    const f32 d5 = random.NextSignedUnit();
    const f32 d6 = random.NextSignedUnit();
    if (body != nullptr) {
      body->SetWorldTransform(position, rotation);
      const vec3 linear(source.LinearVelocity.x + source.LinearVelocityVariance.x * d3,
                        source.LinearVelocity.y + source.LinearVelocityVariance.y * d2,
                        source.LinearVelocity.z + source.LinearVelocityVariance.z * d1);
      // The linear velocity is given in the debris's own frame and turned by its rotation, so it
      // follows the cone. The angular velocity below is passed on unrotated.
      body->SetVelocity(quat::Rotate(rotation, linear));
      body->SetAngularVelocity(vec3(source.AngularVelocity.x + source.AngularVelocityVariance.x * d6,
                                    source.AngularVelocity.y + source.AngularVelocityVariance.y * d5,
                                    source.AngularVelocity.z + source.AngularVelocityVariance.z * d4));
      entity->AddComponent(body);
    }
  } else if (auto* place = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject())) {
    // Without a body a plain transform holds the pose, and the velocities in the data are not
    // used.
    entity->AddComponent(place);
    place->SetWorldTransform(position, rotation);
  }
  if (source.MeshSet.IsValid())
    if (auto* mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject())) {
      entity->AddComponent(mesh);
      mesh->SetMeshSet(source.MeshSet);
      mesh->SetActive(true);
    }
  if (source.Effect.IsValid())
    if (auto* effect = new CoEffect(source.Effect, source.EffectBehavior, 1.0f)) {
      entity->AddComponent(effect);
      effect->SetAlpha(1.0f);
    }

  const f32 k = random.NextSignedUnit();
  f32 lifetime = AttributeCurve::Evaluate(source.Lifetime, 0.0f, 0.0f, 0.0f, 0.0f, k);
  // Written so that a NaN lifetime also takes the shortest one.
  if (!(lifetime > 0.01f)) lifetime = 0.01f;
  // Together the limits turn a lifetime of 40 into 15 and an infinite one into 15 as well.
  if (lifetime >= 15.0f) lifetime = 15.0f;
  f32 fade = source.FadeOutTime;
  // The negated test also turns a NaN fade into 0.
  if (!(fade > 0.0f)) fade = 0.0f;
  if (fade > 2.5f) fade = 2.5f;
  // Every debris gets this component, which is what lets a releasing instance come to an end.
  CoFadeOut::Create(entity, lifetime, fade);

  EntityRef reference;
  reference.Assign(entity);
  // Update learns that a debris is gone when this reference stops resolving. A debris left out of
  // the list would not hold the event open.
  debris.PushBack(reference);
  ++EffectEventCounters().debris;
  return entity;
}
