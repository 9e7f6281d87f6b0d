/*
 * Shows a mesh as an entity of its own for the life of an event and drives its place, size, tint
 * and opacity from looping curves. CreateInstance sets lifetime and scale before Start, which
 * spawns the entity, attaches it to a joint when one is named and runs a first update. Later
 * updates advance elapsed, sample the curves and push the results into the entity's components.
 * Elapsed and lifetime together decide fading and ending, and Release works by changing one of the
 * two.
 */
#include "effects/events/mesh_event.h"

#include <algorithm>
#include <cmath>

#include "anim/co_skeleton.h"
#include "effects/co_render_mesh.h"
#include "effects/events/event_stats.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/environment/debug_shapes.h"
#include "render/scene/mesh_instance.h"
#include "render/scene/mesh_set.h"

namespace {

void MeshEventTable(Array<Attribute*>& list) {
  using C = MeshEvent;
  AddReferenceAttribute<RsRef<MeshSet>>(list, KW_ATTRIBUTE_OFFSET(C, Mesh), "Mesh");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, OffsetX), "OffsetX");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, OffsetY), "OffsetY");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, OffsetZ), "OffsetZ");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, Scale), "Scale");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, ColorR), "ColorR");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, ColorG), "ColorG");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, ColorB), "ColorB");
  AddReferenceAttribute<AttributeCurve>(list, KW_ATTRIBUTE_OFFSET(C, Transparency), "Transparency");
  static const char* const kScalarNames[8] = {"CustomScalar0", "CustomScalar1", "CustomScalar2", "CustomScalar3",
                                              "CustomScalar4", "CustomScalar5", "CustomScalar6", "CustomScalar7"};
  // Element i lies i times sizeof(AttributeCurve) bytes past the start of the array, so the names
  // must stay in index order.
  for (u32 i = 0; i < 8; ++i)
    AddReferenceAttribute<AttributeCurve>(
        list, KW_ATTRIBUTE_OFFSET(C, CustomScalar) + s32(i * sizeof(AttributeCurve)), kScalarNames[i]);
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Lifetime), "Lifetime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, EventLifetime), "EventLifetime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
  AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(C, AttachJoint), "AttachJoint");
}

const Name& MeshEventEntityName() {
  // Allocated once and never deleted, so the reference stays good even while static objects are
  // destroyed at exit.
  static const Name* name = new Name(Name::Intern("MeshEvent", kNAME_Copy));
  return *name;
}

}  // namespace

// The value goes into one cell of a zero curve, and the bounds, when asked for, into two more:
// ConstantCurve(1, true) sets rows[0].x, rows[2].w and rows[3].w to 1.
AttributeCurve ConstantCurve(f32 value, bool minMax) {
  AttributeCurve curve = AttributeCurve::Zero();
  curve.rows[0].x = value;
  if (minMax) {
    curve.rows[2].w = value;
    curve.rows[3].w = value;
  }
  return curve;
}

RTTIType* MeshEvent::GetStaticType() {
  return StaticTypeRecord<MeshEvent>(&Event::GetStaticType, &ClassFactory<MeshEvent>, &MeshEvent::GetAttributes,
                                     kMEMTAG_Object);
}

Array<Attribute*>* MeshEvent::GetAttributes() { return ClassAttributeList<MeshEvent, Event>(&MeshEventTable); }

// The defaults leave the mesh as it is: offsets add 0, while scale, colours and transparency
// multiply by 1.
MeshEvent::MeshEvent()
    : OffsetX(ConstantCurve(0.0f, false)),
      OffsetY(ConstantCurve(0.0f, false)),
      OffsetZ(ConstantCurve(0.0f, false)),
      Scale(ConstantCurve(1.0f, true)),
      ColorR(ConstantCurve(1.0f, true)),
      ColorG(ConstantCurve(1.0f, true)),
      ColorB(ConstantCurve(1.0f, true)),
      Transparency(ConstantCurve(1.0f, true)) {
  Type = GetStaticType();
  for (AttributeCurve& scalar : CustomScalar) scalar = ConstantCurve(0.0f, false);
}

EventInstance* MeshEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                         f32 scale, s32 world, Entity* owner) {
  if ((u32(mask) & kEVK_Mesh) == 0) return nullptr;
  auto* instance = new MeshEventInstance(transform, owner, effect, index, world);
  if (instance == nullptr) return nullptr;
  const f32 durationScale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  // Only a positive EventLifetime is scaled: 2 with a duration scale of 1.5 gives 3. A 0 must come
  // through unchanged because Start replaces it with Lifetime, and -1 because Update compares
  // against exactly that value.
  instance->lifetime = EventLifetime > 0.0f ? EventLifetime * durationScale : EventLifetime;
  instance->scaleVector = vec3(scale, scale, scale);
  return instance;
}

RTTIType* MeshEventInstance::GetStaticType() {
  return StaticTypeRecord<MeshEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                             kMEMTAG_Effect);
}

MeshEventInstance::MeshEventInstance(const Transform& transform_, Entity* owner_, const EffectInstance* effect_,
                                     s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_) {
  Type = GetStaticType();
}

MeshEventInstance::~MeshEventInstance() { Stop(); }

void MeshEventInstance::Start() {
  const auto* event = static_cast<const MeshEvent*>(GetEvent());
  if (event == nullptr) {
    state = kEFS_Finished;
    return;
  }
  // If Lifetime is 0 as well, the update at the end of Start finds the time already used up and
  // finishes the instance at once.
  if (lifetime == 0.0f) lifetime = event->Lifetime;
  Entity* entity = SpawnEntityInDomain(MeshEventEntityName(), world, kKD_Terrain);
  if (entity == nullptr) {
    state = kEFS_Finished;
    return;
  }
  auto* place = static_cast<CoTransform*>(CoTransform::GetStaticType()->CreateObject());
  if (place != nullptr) {
    entity->AddComponent(place);
    place->SetWorldTransform(transform.position, transform.rotation);
  }
  if (auto* mesh = static_cast<CoRenderMesh*>(CoRenderMesh::GetStaticType()->CreateObject())) {
    entity->AddComponent(mesh);
    mesh->SetMeshSet(event->Mesh);
    mesh->SetFlag(MeshInstance::kFlagFadeEnabled, false);
  }
  meshEntity.Assign(entity);
  // This and meshEntity have to be set before the Update below, which returns at once while
  // waiting and drives only the entity it finds there.
  state = kEFS_Playing;
  ++EffectEventCounters().meshes;
  if (event->AttachJoint != Name() && place != nullptr) {
    Entity* ownerEntity = owner.Get();
    if (CoSkeleton* skeleton = ownerEntity != nullptr ? ownerEntity->GetComponent<CoSkeleton>() : nullptr) {
      // The identity adds no offset of its own at the joint. Once the place has a parent, Update
      // writes the event's position and the curve offset as its local transform.
      const Transform identity{vec3(0.0f, 0.0f, 0.0f), quat::Identity()};
      skeleton->AttachToJointByName(place, event->AttachJoint, &identity);
    }
  }
  // The constructor kept the transform as given; this folds in the event's position and
  // orientation before the first update places the mesh.
  SetTransform(transform);
  Update(0.0f);
}

void MeshEventInstance::Stop() {
  if (Entity* entity = meshEntity.Get()) entity->QueueDelete();
  state = kEFS_Stopped;
}

void MeshEventInstance::Release() {
  if (state == kEFS_Releasing || state == kEFS_Finished) return;
  state = kEFS_Releasing;
  const auto* event = static_cast<const MeshEvent*>(GetEvent());
  const f32 fadeOut = event != nullptr ? event->FadeOutTime : 0.0f;
  // An open-ended instance gets an end: at elapsed 7 with a fade-out of 2 the lifetime becomes 9.
  // A timed one has its clock moved instead: a lifetime of 10 puts elapsed at 8, and the curves
  // jump to that moment too, since they are sampled from the same clock.
  if (lifetime < 0.0f)
    lifetime = elapsed + fadeOut;
  else
    elapsed = lifetime - fadeOut;
}

void MeshEventInstance::SetTransform(const Transform& value) {
  const Event* event = GetEvent();
  transform = event != nullptr ? Transform::Combine(value, Transform{event->Position, event->Orientation}) : value;
}

bool MeshEventInstance::IsLive() {
  const auto* event = static_cast<const MeshEvent*>(GetEvent());
  return event != nullptr && event->Mesh.IsValid();
}

s32 MeshEventInstance::Update(f32 dt) {
  if (state == kEFS_Waiting) return state;
  elapsed += dt;
  const auto* event = static_cast<const MeshEvent*>(GetEvent());
  Entity* entity = meshEntity.Get();
  if (entity != nullptr && event != nullptr) {
    // The curves loop every Lifetime seconds. A Lifetime of 0 (or an
    // elapsed time that is not finite) has no phase: sample the start
    // rather than let a NaN pick a curve piece.
    f32 t = std::fmod(elapsed, event->Lifetime) / event->Lifetime;
    // Only a NaN differs from itself, which is what this tests. Otherwise t is the phase within
    // the loop: Lifetime 2 at elapsed 5 leaves a remainder of 1 and samples at 0.5.
    if (t != t) t = 0.0f;
    const f32 offsetX = event->OffsetX.Evaluate(t, 1.0f);
    const f32 offsetY = event->OffsetY.Evaluate(t, 1.0f);
    const f32 offsetZ = event->OffsetZ.Evaluate(t, 1.0f);
    const f32 scale = event->Scale.Evaluate(t, 1.0f);
    const f32 red = event->ColorR.Evaluate(t, 1.0f);
    const f32 green = event->ColorG.Evaluate(t, 1.0f);
    const f32 blue = event->ColorB.Evaluate(t, 1.0f);
    const f32 transparency = event->Transparency.Evaluate(t, 1.0f);
    for (u32 i = 0; i < 8; ++i) customScalars[i] = event->CustomScalar[i].Evaluate(t, 1.0f);

    // The fade-out below multiplies this value, so overlapping fades combine: with both fades and
    // the lifetime at 2, elapsed 1 gives 0.5 times 0.5, or 0.25.
    f32 fade = elapsed - event->FadeInTime >= 0.0f ? 1.0f : elapsed / event->FadeInTime;
    // An instance waiting for Release has lifetime -1 and must not enter here, as its elapsed time
    // would count as past the end.
    if (lifetime != -1.0f && elapsed > lifetime - event->FadeOutTime) {
      if (state != kEFS_Stopped) state = kEFS_Releasing;
      // Without a fade-out time this is the update that ends the mesh.
      fade *= event->FadeOutTime > 0.0f ? std::max(lifetime - elapsed, 0.0f) / event->FadeOutTime : 0.0f;
    }
    // The tint's own alpha stays 1; the opacity goes to the mesh separately through SetAlpha.
    tint = Color{red * colour.r, green * colour.g, blue * colour.b, 1.0f};
    if (auto* mesh = entity->GetComponent<CoRenderMesh>()) {
      mesh->SetAlpha(alpha * colour.a * fade * transparency);
      mesh->SetScale(scaleVector.x * scale);
      mesh->SetTint(tint);
      for (u32 i = 0; i < 8; ++i) mesh->SetCustomShaderScalar(i, customScalars[i]);
    }

    if (auto* place = entity->GetComponent<CoTransform>()) {
      const vec3 offset(offsetX, offsetY, offsetZ);
      // With a parent, the event's position and orientation are written relative to it. Without
      // one, transform already contains them, so only the curve offset is added, turned by the
      // same rotation. The world call takes the rotation first, unlike SetWorldTransform in Start.
      if (place->GetParent() != nullptr) {
        place->SetLocalTransform(event->Position + quat::Rotate(event->Orientation, offset), event->Orientation);
      } else {
        place->SetWorldPositionRotation(transform.rotation,
                                        transform.position + quat::Rotate(transform.rotation, offset));
      }
    }
  }
  // Stands outside the entity test so that an instance whose entity is gone still ends. The state
  // check keeps further updates from counting the end again.
  if (lifetime != -1.0f && lifetime <= elapsed) {
    if (entity != nullptr) entity->QueueDelete();
    if (state != kEFS_Finished) ++EffectEventCounters().meshesEnded;
    state = kEFS_Finished;
  }
  return state;
}
