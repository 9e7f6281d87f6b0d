/*
 * Fades scenery according to how many trigger volumes currently hold it. Volumes raise and lower a
 * cutaway's activation count when players enter and leave, and the cutaway's own Update turns that
 * count into a gradually moving opacity for the entity and everything attached to it. The link is
 * made from both sides: a volume searches for cutaways when a player enters, and a new cutaway
 * asks the existing volumes when it is attached. Each entry in a volume's m_activated stands for
 * one Activate call that it must later undo.
 */
#include "game/interaction/co_cutaway.h"

#include <algorithm>

#include "anim/co_skeleton.h"
#include "anim/skeleton.h"
#include "core/containers/hash_table.h"
#include "core/math/mat4.h"
#include "effects/co_effect.h"
#include "effects/co_render_mesh.h"
#include "game/interaction/co_ability_target.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"

namespace {

// Opacity per second.
constexpr f32 kCutawayFadeRate = 1.5f;
// Just above the target, so that the fade reaches it on the next step.
constexpr f32 kCutawayStartNudge = 0.00001f;

SimWorld* CutawayGameWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Game) : nullptr;
}

// SendMessage takes the address of a message pointer, so the parameter gives the freshly created
// message a variable to point at.
void SendCutawayMessage(Message* message, Entity* owner) { SendMessage(&message, owner); }

void FadeCutawayEntity(Entity* entity, f32 opacity) {
  if (entity == nullptr) return;
  CoEffect* effect = entity->GetComponent<CoEffect>();
  if (auto* mesh = entity->GetComponent<CoRenderMesh>()) {
    mesh->SetOpacity(opacity);
    // Entered while the mesh is faded and once more on the way back: at 0.5 the flag is set, at
    // 1.0 it is cleared, and later calls at 1.0 skip the block.
    if (opacity < 1.0f || mesh->Transparent) {
      mesh->Transparent = opacity < 1.0f;
      if (effect != nullptr) effect->SetOpacity(opacity);
    }
  }
  if (effect != nullptr) effect->SetOpacity(opacity);
  // The entity is targetable only at full opacity, so even a slight fade turns it off until the
  // fade back has finished.
  if (auto* target = entity->GetComponent<CoAbilityTarget>()) target->UpdateTargetable(opacity >= 1.0f, Name());
}

}  // namespace

// ---- CoCutaway

RTTIType* CoCutaway::GetStaticType() {
  return StaticTypeRecord<CoCutaway>(&Component::GetStaticType, &ClassFactory<CoCutaway>, &CoCutaway::GetAttributes,
                                     kMEMTAG_Gameplay);
}

Array<Attribute*>* CoCutaway::GetAttributes() {
  return ClassAttributeList<CoCutaway, Component>([](Array<Attribute*>& list) {
    using C = CoCutaway;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ActivatedOpacity), "ActivatedOpacity")
        ->SetDescription("The associated mesh will fade to this opacity when the cutaway component is activated");
    AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, ActivationId), "ActivationId")
        ->SetDescription("Cutaway volumes with the same activation id can affect this cutaway; defaults to 0");
    AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, ActivationLayer), "ActivationLayer")
        ->SetDescription("Script commands using the same activation layer can affect this cutaway; defaults to 0");
  });
}

// Covers a cutaway that appears when a player is already inside a volume, since no enter event
// will follow for it. Every volume is asked, and TryActivate turns down those that are empty, out
// of range or have another id.
void CoCutaway::OnAttached() {
  if (m_activations != 0) return;
  if (SimWorld* world = CutawayGameWorld()) {
    Array<Component*> volumes(kMEMTAG_Gameplay);
    world->GetComponentsOfType(CoCutawayVolume::GetStaticType(), volumes);
    for (Component* volume : volumes) static_cast<CoCutawayVolume*>(volume)->TryActivate(nullptr, this);
  }
  if (m_activations > 0) {
    m_wasActive = true;
    m_fading = true;
    // Starting a hair above the target makes the next Update with a positive dt cross it. With a
    // target of 0, the opacity goes from 0.00001 to 0 and HideMessage is sent; starting at exactly
    // 0 would never count as a crossing.
    m_opacity = ActivatedOpacity + kCutawayStartNudge;
  }
}

void CoCutaway::OnPostConstruction() {
  // Forces Update past its early return. With a dt of 0 the opacity does not move, but the current
  // value is still pushed to the meshes and effects.
  m_fading = true;
  Update(0.0f);
}

void CoCutaway::Update(f32 dt) {
  Component::Update(dt);
  const bool active = m_activations > 0;
  // Idle cutaways stop here, so the attached entities are gathered only during a fade or when the
  // active state flips.
  if (!m_fading && m_wasActive == active) return;
  const f32 target = active ? ActivatedOpacity : 1.0f;
  const f32 before = m_opacity;
  const f32 step = kCutawayFadeRate * dt;
  // The clamp lands exactly on the target, which the m_fading comparison below relies on. Fading
  // from 1 to 0 with a dt of 0.1 moves 0.15 a step: 0.85, 0.7 and so on, reaching 0 on the seventh
  // step.
  m_opacity = m_opacity < target ? std::min(m_opacity + step, target) : std::max(m_opacity - step, target);
  Entity* owner = GetOwner();
  // Each message is sent only on the step that crosses 0: hiding goes out before the new opacity
  // is applied, unhiding after it.
  if (before > 0.0f && m_opacity <= 0.0f) SendCutawayMessage(new HideMessage(), owner);
  ApplyOpacity();
  if (before <= 0.0f && m_opacity > 0.0f) SendCutawayMessage(new UnhideMessage(), owner);
  m_wasActive = active;
  m_fading = m_opacity != target;
}

void CoCutaway::ApplyOpacity() {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  Array<CoTransform*> gathered(kMEMTAG_Gameplay);
  gathered.PushBack(transform);
  transform->CollectDescendants(gathered);
  // Transforms attached to the root skeleton are added to the descendants, so things carried by
  // the rig fade with the entity.
  if (auto* skeleton = owner->GetComponent<CoSkeleton>()) {
    CoSkeleton* top = skeleton->GetRootComponent();
    Skeleton* rig = top != nullptr ? top->GetRootSkeletonObject() : nullptr;
    if (rig != nullptr) rig->GetAttachedTransforms(gathered);
  }
  for (CoTransform* each : gathered)
    if (each != nullptr) FadeCutawayEntity(each->GetOwner(), m_opacity);
}

// ---- CoCutawayVolume

RTTIType* CoCutawayVolume::GetStaticType() {
  return StaticTypeRecord<CoCutawayVolume>(&CoPlayerTrigger::GetStaticType, &ClassFactory<CoCutawayVolume>,
                                           &CoCutawayVolume::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoCutawayVolume::GetAttributes() {
  return ClassAttributeList<CoCutawayVolume, CoPlayerTrigger>([](Array<Attribute*>& list) {
    using C = CoCutawayVolume;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, ActivationRange), "ActivationRange")
        ->SetDescription("The maximum distance from the trigger volume for which cutaway components are activated");
    AddReferenceAttribute<u32>(list, KW_ATTRIBUTE_OFFSET(C, ActivationId), "ActivationId")
        ->SetDescription("Cutaway components with the same activation id can be affected by this volume; defaults to 0");
  });
}

CoCutawayVolume::CoCutawayVolume() : CoPlayerTrigger(false) { Type = GetStaticType(); }

CoCutawayVolume::~CoCutawayVolume() { m_activated.Free(); }

Box3 CoCutawayVolume::ComputeWorldBox() {
  Entity* owner = GetOwner();
  CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
  // Without a transform the shape's bounds are used as they stand. With one, only rotation and
  // position are applied, not scale.
  if (transform == nullptr) return GetBounds();
  return Box3::TransformBy(GetBounds(),
                           mat4::FromQuatPosition(transform->GetWorldRotation(), transform->GetWorldPosition()));
}

void CoCutawayVolume::ReleaseActivated() {
  for (EntityRef& ref : m_activated) {
    Entity* entity = ref.Get();
    // A reference whose entity is gone resolves to null and is skipped. Deactivate lowers the
    // count by one, so a cutaway held by another volume as well stays faded.
    if (auto* cutaway = entity != nullptr ? entity->GetComponent<CoCutaway>() : nullptr) cutaway->Deactivate();
  }
  m_activated.Free();
}

void CoCutawayVolume::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) {
  CoPlayerTrigger::NotifyListeners(entered, exited);
  // Releasing comes before activating, so when one player leaves as another enters, matching
  // cutaways are picked up again. A count going from 1 to 0 and back to 1 here causes no flicker,
  // because the fade reads it only in Update.
  if (!exited.IsEmpty()) ReleaseActivated();
  if (!entered.IsEmpty()) ActivateCutaways();
}

void CoCutawayVolume::ActivateCutaways() {
  SimWorld* world = CutawayGameWorld();
  if (world == nullptr) return;
  // Cutaways this volume already holds are skipped; otherwise a second player entering would raise
  // their count again.
  HashTable<Entity*, bool> already;
  for (EntityRef& ref : m_activated)
    if (Entity* entity = ref.Get()) already.Set(entity, true);
  const Box3 box = ComputeWorldBox();
  Array<Component*> cutaways(kMEMTAG_Gameplay);
  world->GetComponentsOfType(CoCutaway::GetStaticType(), cutaways);
  for (Component* component : cutaways) {
    auto* cutaway = static_cast<CoCutaway*>(component);
    if (cutaway->ActivationId != ActivationId || already.Find(cutaway->GetOwner()) != nullptr) continue;
    TryActivate(&box, cutaway);
  }
}

void CoCutawayVolume::TryActivate(const Box3* box, CoCutaway* cutaway) {
  if (cutaway == nullptr || !HasEntitiesInside() || cutaway->ActivationId != ActivationId) return;
  const Box3 own = box != nullptr ? *box : ComputeWorldBox();
  Entity* entity = cutaway->GetOwner();
  if (entity == nullptr) return;
  f32 distance = 0.0f;
  auto* mesh = entity->GetComponent<CoRenderMesh>();
  // A mesh box is used only once the mesh instance has a resolved set; until then the entity's
  // position stands in. An entity with neither is not activated.
  if (mesh != nullptr && mesh->instance.GetResolvedSet() != nullptr) {
    distance = Box3::DistanceToBox(own, mesh->instance.worldBox);
  } else if (CoTransform* transform = entity->GetComponent<CoTransform>()) {
    distance = Box3::DistanceToPoint(own, transform->GetWorldPosition());
  } else {
    return;
  }
  // The range is exclusive: with the default 5, a distance of 4.9 activates and 5.0 does not. A
  // NaN distance is refused too.
  if (!(distance < ActivationRange)) return;
  cutaway->Activate();
  // Must stay paired with the Activate above, since ReleaseActivated lowers the count once for
  // each stored reference.
  m_activated.PushBack(EntityRef::FromEntity(entity));
}
