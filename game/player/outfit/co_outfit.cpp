/*
 * Dresses an entity: material overrides on its mesh, accessory entities attached to its skeleton,
 * a prop in its hand and a footstep layer sound. OnPostConstruction applies the configured outfit
 * once the owner has a mesh and a skeleton, and SetOutfit later swaps it by undoing the old one
 * before applying the next. Accessories are tracked in m_accessories, whose records hold the
 * entity and its attachment claim; RemoveRecord gives back both. OnDetached clears accessories and
 * prop. Two script functions expose the outfit and the costume alias.
 */
#include "game/player/outfit/co_outfit.h"

extern "C" {
#include <lua.h>
}

#include "anim/attach/attachment_slots.h"
#include "anim/co_skeleton.h"
#include "anim/rig.h"
#include "app/script/script_marshalling.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "effects/co_render_mesh.h"
#include "game/player/locomotion/co_locomotion_character.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/reflection/typed_attribute.h"
#include "object/script/script_binding_table.h"
#include "object/values/reference_value_kinds.h"
#include "resource/names/rs_name_resolver.h"

namespace {

// By type rather than through the entity's slot cache, which only knows
// classes registered before the entity was built.
template <class T>
T* OutfitFind(Entity* entity) {
  return entity != nullptr ? static_cast<T*>(entity->GetComponentOfType(T::GetStaticType())) : nullptr;
}

const Name& HandPropJoint() {
  static const Name name = Name::Intern("Rt_Prop");
  return name;
}

// A new entity in the owner's world and domain: of the prototype (placed at
// the owner with scale 1) when one is given, else a plain one; then named.
Entity* CreateOwnedEntity(Entity* owner, const PrototypeRef& prototype, const Name& name) {
  // The world and domain come from the owner, so callers must pass a non-null one. The result can
  // be null, and the name is set only after that is ruled out.
  Entity* entity = nullptr;
  if (prototype.Get() != nullptr) {
    CoTransform* at = OutfitFind<CoTransform>(owner);
    const vec3 position = at != nullptr ? at->GetWorldPosition() : vec3{0, 0, 0};
    const quat rotation = at != nullptr ? at->GetWorldRotation() : quat::Identity();
    entity = CreateEntityFromPrototype(owner->GetWorld(), prototype.Get(), owner->GetDomain(), true, position,
                                       rotation);
  } else {
    entity = Entity::Create(Name(), owner->GetWorld(), owner->GetDomain());
  }
  if (entity != nullptr) entity->SetName(name);
  return entity;
}

// Returns the existing transform or adds one. The entity must not be null, and callers still test
// the result.
CoTransform* EnsureTransform(Entity* entity) {
  if (CoTransform* transform = OutfitFind<CoTransform>(entity)) return transform;
  return static_cast<CoTransform*>(entity->AddComponentOfType(CoTransform::GetStaticType()));
}

// Leaves the reference itself in place; an entity already queued is not queued twice.
void QueueDeleteOf(EntityRef& ref) {
  if (Entity* entity = ref.Get())
    if (!entity->IsDeleteQueued()) entity->QueueDelete();
}

}  // namespace

RTTIType* CoOutfit::GetStaticType() {
  return StaticTypeRecord<CoOutfit>(&Component::GetStaticType, &ClassFactory<CoOutfit>, &CoOutfit::GetAttributes,
                                    kMEMTAG_Gameplay);
}

Array<Attribute*>* CoOutfit::GetAttributes() {
  return ClassAttributeList<CoOutfit, Component>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<::Outfit>>(list, KW_ATTRIBUTE_OFFSET(CoOutfit, Outfit), "Outfit");
    AddReferenceAttribute<PrototypeRef>(list, KW_ATTRIBUTE_OFFSET(CoOutfit, DefaultCandyPail), "DefaultCandyPail");
    AddReferenceAttribute<Name>(list, KW_ATTRIBUTE_OFFSET(CoOutfit, FakeOwnerClass), "FakeOwnerClass");
  });
}

CoOutfit::CoOutfit() { Type = GetStaticType(); }

CoOutfit::~CoOutfit() = default;

// FakeOwnerClass, when set, stands in for the owner's type name. The result selects per-class
// materials and filters character-specific accessories in SetOutfit.
Name CoOutfit::GetOwnerClassName() const {
  if (!FakeOwnerClass.IsEmpty()) return FakeOwnerClass;
  Entity* owner = GetOwner();
  return owner != nullptr && owner->GetType() != nullptr ? owner->GetType()->Name : Name();
}

// Passes hide and unhide on to the accessories and the hand prop, which are separate entities, so
// they vanish and reappear with the owner. Other messages stop here.
void CoOutfit::HandleMessage(Message* message) {
  if (message == nullptr) return;
  RTTIType* type = message->GetType();
  if (!IsA(type, HideMessage::GetStaticType()) && !IsA(type, UnhideMessage::GetStaticType())) return;
  for (AccessoryRecord& record : m_accessories)
    if (Entity* accessory = record.entity.Get()) SendMessage(&message, accessory);
  if (Entity* prop = m_handProp.Get()) SendMessage(&message, prop);
}

void CoOutfit::OnPostConstruction() {
  Entity* owner = GetOwner();
  if (m_initialised || owner == nullptr) return;
  // Returns before m_initialised is set, so a later call can try again once both components exist.
  if (OutfitFind<CoRenderMesh>(owner) == nullptr || OutfitFind<CoSkeleton>(owner) == nullptr) return;
  m_initialised = true;
  if (Outfit.IsValid()) SetOutfit(Outfit, true);
  if (DefaultCandyPail.Get() != nullptr) AttachHandProp(DefaultCandyPail);
}

void CoOutfit::OnDetached() {
  while (m_accessories.Count() > 0) RemoveRecord(m_accessories.Count() - 1);
  QueueDeleteOf(m_handProp);
  m_initialised = false;
}

void CoOutfit::RemoveRecord(u32 index) {
  AccessoryRecord& record = m_accessories[index];
  // A negative index means the accessory holds no attachment slot. The claim is released here
  // because the record that stores it is about to go, and the slot would otherwise stay reserved.
  if (record.claimIndex >= 0) {
    AttachmentSlotRef claim{record.claimOwner, record.claimIndex};
    AttachmentSlot::Release(claim);
  }
  QueueDeleteOf(record.entity);
  m_accessories.RemoveAt(index);
}

// Draws a set of material pairs from the weighted table, so repeated calls with the same table may
// give different looks, then rebinds the mesh for the overrides to take effect.
void CoOutfit::ApplyWeightedMaterials(const WeightedMaterialTable& table, CoRenderMesh* mesh) {
  MaterialOverrides chosen;
  DrawWeightedMaterials(table, GetRandom(), chosen);
  for (const Tuple<RsRef<Material>, RsRef<Material>>& pair : chosen) mesh->SetMaterialOverride(pair.a, pair.b);
  mesh->RebindMaterials();
}

// Replaces the current outfit. The old weighted overrides and accessories go first, then the new
// materials, accessories and footstep sound are applied. An invalid reference just undresses the
// owner. Without force, asking for the outfit already worn does nothing; with it, the random draws
// are made again.
void CoOutfit::SetOutfit(RsRef<::Outfit> outfit, bool force) {
  if (outfit == m_current && !force) return;
  Entity* owner = GetOwner();
  CoRenderMesh* mesh = owner != nullptr ? OutfitFind<CoRenderMesh>(owner) : nullptr;
  if (mesh != nullptr && m_current.IsValid()) {
    // Only the weighted overrides go: per-class overrides stay until an
    // outfit overrides the same materials.
    if (const ::Outfit* old = GetOutfit(m_current))
      for (u32 i = 0; i < old->Materials.Capacity(); ++i)
        if (old->Materials.IsUsed(i)) mesh->RemoveMaterialOverride(old->Materials.KeyAt(i));
  }
  // Counts down because RemoveRecord shortens the array; entries after the removed one have
  // already been visited.
  for (u32 i = m_accessories.Count(); i-- > 0;)
    if (m_accessories[i].spawnedByOutfit != 0) RemoveRecord(i);

  if (const ::Outfit* next = outfit.IsValid() ? GetOutfit(outfit) : nullptr) {
    const Name ownerClass = GetOwnerClassName();
    if (mesh != nullptr) {
      ApplyWeightedMaterials(next->Materials, mesh);
      // The fixed overrides for the owner's class are set after the weighted draw, since both may
      // name the same material.
      if (const MaterialOverrides* fixed = next->CharacterMaterials.Find(ownerClass))
        for (const Tuple<RsRef<Material>, RsRef<Material>>& pair : *fixed) mesh->SetMaterialOverride(pair.a, pair.b);
    }
    if (owner != nullptr && OutfitFind<CoSkeleton>(owner) != nullptr) {
      for (const AccessoryInfo& info : next->Accessories) {
        if (!info.CharacterSpecific.IsEmpty() && info.CharacterSpecific != ownerClass) continue;
        // A probability of 1 or more skips both the roll and the placement check, so a certain
        // accessory is not refused because its place is taken. One of 0.4 must pass both.
        const bool always = info.Probability >= 1.0f;
        SpawnAccessory(info, always, always);
      }
    }
  }
  // A second rebind is needed: class overrides were set after the one in ApplyWeightedMaterials,
  // and with no next outfit the removals have had none.
  if (mesh != nullptr) mesh->RebindMaterials();
  if (CoLocomotionCharacter* locomotion = owner != nullptr ? OutfitFind<CoLocomotionCharacter>(owner) : nullptr) {
    const ::Outfit* next = outfit.IsValid() ? GetOutfit(outfit) : nullptr;
    // An empty cue replaces the old sound when there is no next outfit, so the previous layer does
    // not linger.
    locomotion->SetFootstepLayerSound(next != nullptr ? next->FootstepLayerSound : SoundCue());
  }
  // Stored last because the removal step above needs the old outfit to know which overrides to
  // take off.
  m_current = outfit;
}

// The alias is stored even when SetOutfit returns early, so the same outfit can be worn under a
// new alias. Calling SetOutfit directly leaves the alias alone.
void CoOutfit::ApplyOutfit(RsRef<::Outfit> outfit, const Name& costumeAlias) {
  SetOutfit(outfit, false);
  CostumeAlias = costumeAlias;
}

// Creates one accessory entity, attaches it and sets up its mesh. Returns null when the roll, the
// placement check, the joint lookup or the creation fails.
Entity* CoOutfit::SpawnAccessory(const AccessoryInfo& info, bool skipRoll, bool skipPlacementCheck) {
  Entity* owner = GetOwner();
  if (owner == nullptr) return nullptr;
  // With probability 0.3, a roll of 0.7 refuses the accessory and a roll of 0.2 lets it through.
  if (!skipRoll && info.Probability < RandomFloatInRange(GetRandom(), 0.0f, 1.0f)) return nullptr;

  CoSkeleton* skeleton = OutfitFind<CoSkeleton>(owner);
  const bool pointFree = skeleton != nullptr && !info.AttachmentPoint.IsEmpty() &&
                         AttachmentSlots::HasFreePoint(skeleton, info.AttachmentPoint);
  // An accessory naming an attachment point needs that point free; otherwise it must not share its
  // joint with a recorded accessory.
  if (!skipPlacementCheck) {
    if (skeleton != nullptr && !info.AttachmentPoint.IsEmpty()) {
      if (!pointFree) return nullptr;
    } else {
      for (const AccessoryRecord& record : m_accessories)
        if (record.info.Joint == info.Joint) return nullptr;
    }
  }
  Transform local;
  local.position = info.PosOffset;
  local.rotation = quat::FromEulerDegrees(Euler(info.RotOffset.x, info.RotOffset.y, info.RotOffset.z));

  bool useJoint = false;
  // The joint is the fallback when no point is named or the point is taken. It is checked before
  // the entity is created, so a failure leaves nothing to clean up.
  if (skeleton != nullptr && (info.AttachmentPoint.IsEmpty() || !pointFree)) {
    Skeleton* pose = skeleton->GetRootSkeletonObject();
    const Rig* rig = pose != nullptr ? pose->GetRig() : nullptr;
    if (rig == nullptr || rig->FindJoint(info.Joint, 0, true) >= 255) return nullptr;
    useJoint = true;
  }
  // An accessory of the same name is replaced. This has to happen before the new slot is taken,
  // because removing entries could move the record that the pointer below refers to.
  if (!info.AccessoryName.IsEmpty())
    for (u32 i = m_accessories.Count(); i-- > 0;)
      if (m_accessories[i].info.AccessoryName == info.AccessoryName) RemoveRecord(i);

  static const Name kAccessory = Name::Intern("Accessory");
  Entity* entity = CreateOwnedEntity(owner, info.Prototype, info.AccessoryName.IsEmpty() ? kAccessory : info.AccessoryName);
  if (entity == nullptr) return nullptr;
  // The slot is raw storage, so the record is constructed in place before its fields are assigned.
  // If no slot is available, the new entity is queued for deletion, as nothing would track it.
  AccessoryRecord* record = m_accessories.PushBackSlot();
  if (record == nullptr) {
    entity->QueueDelete();
    return nullptr;
  }
  ::new (record) AccessoryRecord();
  record->entity.Assign(entity);
  record->info = info;
  // Marks the record for removal when SetOutfit next changes the outfit.
  record->spawnedByOutfit = 1;

  CoTransform* transform = EnsureTransform(entity);
  CoTransform* ownerTransform = OutfitFind<CoTransform>(owner);
  // A skinned accessory takes the owner as its skeleton's attach parent and sits at the owner's
  // origin, so the position and rotation offsets are not used. The other cases go to the owner's
  // transform, a joint or a reserved point.
  if (info.Skinned) {
    if (auto* follower = static_cast<CoSkeleton*>(entity->AddComponentOfType(CoSkeleton::GetStaticType())))
      follower->SetAttachParent(owner);
    Transform identity;
    identity.position = vec3{0, 0, 0};
    identity.rotation = quat::Identity();
    if (transform != nullptr && ownerTransform != nullptr) transform->SetParent(ownerTransform, &identity);
  } else if (skeleton == nullptr) {
    if (transform != nullptr && ownerTransform != nullptr) transform->SetParent(ownerTransform, &local);
  } else if (useJoint) {
    if (transform != nullptr) skeleton->GetRootComponent()->AttachToJointByName(transform, info.Joint, &local);
  } else {
    AttachmentSlotRef claim = AttachmentSlots::Reserve(skeleton, info.AttachmentPoint, entity, vec3{0, 0, 0});
    // The claim is copied into the record so that RemoveRecord can release the slot later.
    if (claim.index >= 0) {
      record->claimOwner = claim.owner;
      record->claimIndex = claim.index;
      AttachmentSlot::AttachEntity(entity, claim);
    }
  }

  // A mesh that came with the prototype is kept, and info.MeshSet is then ignored. Without one, a
  // mesh component is added when the set is valid; otherwise the entity is returned with no mesh
  // setup.
  CoRenderMesh* mesh = OutfitFind<CoRenderMesh>(entity);
  if (mesh == nullptr) {
    if (!info.MeshSet.IsValid()) return entity;
    mesh = static_cast<CoRenderMesh*>(entity->AddComponentOfType(CoRenderMesh::GetStaticType()));
    if (mesh == nullptr) return entity;
    mesh->SetMeshSet(info.MeshSet);
  }
  mesh->SetFlag(CoRenderMesh::kFlagOwnerOnly, false);
  // A shadow caster is also stopped from receiving shadows, whereas for a non-caster the receiver
  // flag is left unchanged.
  if (info.ShadowCaster) {
    mesh->SetFlag(CoRenderMesh::kFlagShadowCaster, true);
    mesh->SetFlag(CoRenderMesh::kFlagShadowReceiver, false);
  } else {
    mesh->SetFlag(CoRenderMesh::kFlagShadowCaster, false);
  }
  const CoRenderMesh* ownerMesh = OutfitFind<CoRenderMesh>(owner);
  // Copies the owner's shading style so both match; without an owner mesh it is off.
  mesh->CelShaded = ownerMesh != nullptr && ownerMesh->CelShaded;
  ApplyWeightedMaterials(info.Materials, mesh);
  mesh->SetFlag(CoRenderMesh::kFlagSkinned, info.Skinned);
  return entity;
}

// Swaps the prop in the owner's hand. If the owner lacks a skeleton or transform, the call returns
// with the old prop still in place.
void CoOutfit::AttachHandProp(const PrototypeRef& prop) {
  Entity* owner = GetOwner();
  if (owner == nullptr) return;
  CoSkeleton* skeleton = OutfitFind<CoSkeleton>(owner);
  if (skeleton == nullptr || OutfitFind<CoTransform>(owner) == nullptr) return;
  // Queued before the null test, so passing an empty prototype removes the current prop.
  QueueDeleteOf(m_handProp);
  if (prop.Get() == nullptr) return;
  static const Name kCandyPail = Name::Intern("Candy Pail");
  Entity* pail = CreateOwnedEntity(owner, prop, kCandyPail);
  if (pail == nullptr) return;
  m_handProp.Assign(pail);
  CoTransform* transform = EnsureTransform(pail);
  // When the attachment fails, the new entity is deleted and the reference released, so no loose
  // prop stays in the world.
  if (transform == nullptr || !skeleton->AttachToJointByName(transform, HandPropJoint(), nullptr)) {
    pail->QueueDelete();
    m_handProp.Release();
    return;
  }
  // Set after attaching, so that zero is relative to the joint and the prop sits exactly on it.
  transform->SetLocalPosition(vec3{0, 0, 0});
}

// ---- Script functions ------------------------------------------------------------

namespace {

int SetOutfitScript(lua_State* state) {
  if (lua_gettop(state) != 2 || lua_type(state, 2) != LUA_TSTRING) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  const RsRef<Outfit> outfit = ResolveOutfitName(lua_tostring(state, 2));
  // Force is true, so a script naming the outfit already worn gets fresh draws for materials and
  // accessories.
  if (CoOutfit* component = entity != nullptr ? OutfitFind<CoOutfit>(entity) : nullptr)
    component->SetOutfit(outfit, true);
  return 0;
}

int GetZuzirezAlias(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  auto* entity = static_cast<Entity*>(LuaToEntity(1, state, Entity::GetStaticType()));
  CoOutfit* component = entity != nullptr ? OutfitFind<CoOutfit>(entity) : nullptr;
  // No component means no result for the script, which differs from an alias that is empty.
  if (component == nullptr) return 0;
  lua_pushstring(state, component->GetCostumeAlias().Text());
  return 1;
}

}  // namespace

void RegisterOutfitScriptBindings() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The outfit type is registered before CoOutfit, whose attributes include a reference to it.
  RegisterOutfitType();
  CoOutfit::GetStaticType();
  g_gameScriptBindings.Append("SetOutfit", &SetOutfitScript);
  g_gameScriptBindings.Append("GetZuzirezAlias", &GetZuzirezAlias);
}
