/*
 * Manages a placed mesh's level of detail, materials and bounds, together with the residency
 * references for what it uses. SetLOD records and registers a requested level; ApplyLOD later
 * makes a level current, and kFlagRebind makes it do so even when the level number is unchanged.
 * Overrides are collected by SetMaterialOverride and worked into the per-level material sets by
 * RebindMaterials, after which ApplyLOD has to run for the current set to follow. SwapRegistration
 * and ShareSet carry the reference counting and take the new reference before they give up the old
 * one.
 */
#include "render/scene/mesh_instance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

#include "core/memory/memory.h"
#include "object/reflection/attribute.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/rtti_type.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/record_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "render/device/materials/material.h"
#include "render/device/meshes/mesh.h"
#include "render/device/meshes/mesh_rs_mgr.h"
#include "render/device/texture.h"
#include "render/device/texture_ref.h"
#include "render/scene/residency_manager.h"
#include "render/scene/texture_set.h"
#include "resource/handles/rs_handle.h"

// --- TextureAttributeModifier ---------------------------------------------------------------

RTTIType* TextureAttributeModifier::GetStaticType() {
  return StaticTypeRecord<TextureAttributeModifier>(&AttributeModifier::GetStaticType,
                                                    &ClassFactory<TextureAttributeModifier>,
                                                    &TextureAttributeModifier::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* TextureAttributeModifier::GetAttributes() {
  return ClassAttributeList<TextureAttributeModifier, AttributeModifier>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<Texture>>(list, KW_ATTRIBUTE_OFFSET(TextureAttributeModifier, Value), "Value");
  });
}

// A definition that was not bound does nothing. The cast holds because Bind sets the attribute
// only after checking that its type is a texture reference.
void TextureAttributeModifier::Apply(void* base) {
  if (bound == nullptr) return;
  static_cast<const TypedAttribute<RsRef<Texture>>*>(bound)->SetValue(base, Value);
}

// Returns a new bound copy that the caller owns, and leaves the definition itself unbound. Null
// means that no attribute has this name or that its type is another one.
AttributeModifier* TextureAttributeModifier::Bind(const Array<Attribute*>& list) const {
  Attribute* found = FindAttribute(AttributeName, list);
  if (found == nullptr || found->GetTypeInfo() != TypeIdentityOf<RsRef<Texture>>()) return nullptr;
  auto* copy = new TextureAttributeModifier(*this);
  if (copy == nullptr) return nullptr;
  copy->bound = found;
  return copy;
}

// --- MeshInstance ------------------------------------------------------------------------------

namespace {

// Keeps null and empty sets away from the residency manager in ShareSet, for registering and
// unregistering alike.
bool HasMaterials(const TextureSet* set) { return set != nullptr && !set->IsEmpty(); }

}  // namespace

// Every set pointer starts with a reference to the shared empty set, so code that swaps sets has
// something to drop from the start.
MeshInstance::MeshInstance() {
  TextureSet::AcquireEmpty(m_currentSet);
  TextureSet::AcquireEmpty(m_requestedSet);
  for (TextureSet*& slot : m_lodSets) TextureSet::AcquireEmpty(slot);
  for (TextureSet*& slot : m_companionLodSets) TextureSet::AcquireEmpty(slot);
  TextureSet::AcquireEmpty(m_companionSet);
}

MeshInstance::~MeshInstance() {
  drawn = false;
  // Pins and extra textures go before the levels: with kFlagExtraTextures still set, ApplyLOD
  // would gather the extra textures again.
  if (flags & kFlagTexturesPinned) PinLODTextures(false);
  if (flags & kFlagExtraTextures) SetExtraTexturesResident(false);
  DropRequest();
  ApplyLOD(-1);
  // Only the replacement of a pair holds a reference, taken in SetMaterialOverride; the key holds
  // none.
  for (u32 i = 0; i < m_overrides.Count(); ++i) RsHandle::Release(m_overrides.Data()[i].b.Handle());
  m_overrides.SetCount(0);
  ClearMaterialModifiers();
  if (m_modifiers != nullptr) {
    // The record was built in memory from MemNew, so it is destroyed and freed in two steps.
    m_modifiers->~ModifierRecord();
    MemFree(m_modifiers);
    m_modifiers = nullptr;
  }
  if (m_extraTextures.Count() != 0) ResidencyManager::ReleaseHandleRefs(m_extraTextures.Data(), m_extraTextures.Count());
  m_extraTextures.SetCount(0);
  SwapRegistration(m_companionReg, RsRef<MeshSet>(), -1);
  ShareSet(m_companionSet, nullptr);
  // The level slots hold references only, no registrations.
  for (TextureSet*& slot : m_lodSets) {
    if (slot != nullptr) slot->Drop();
    slot = nullptr;
  }
  for (TextureSet*& slot : m_companionLodSets) {
    if (slot != nullptr) slot->Drop();
    slot = nullptr;
  }
  // ApplyLOD returns early without a resolved mesh set, so the current set and the registrations
  // are released here as well. Where that has already happened, the helpers find level -1 or the
  // empty set and give back only what is left.
  ShareSet(m_currentSet, nullptr);
  ShareSet(m_requestedSet, nullptr);
  SwapRegistration(m_currentReg, RsRef<MeshSet>(), -1);
  SwapRegistration(m_requestedReg, RsRef<MeshSet>(), -1);
}

// A registration counts only with a valid set and a level of 0 or more; with level -1 it just
// remembers the set. Going from level 2 to level 0 of one set adds the reference for 0 first and
// then releases the one for 2.
void MeshInstance::SwapRegistration(Registration& reg, RsRef<MeshSet> set, s32 lod) {
  if (reg.set == set && reg.lod == lod) return;
  if (set.IsValid() && lod >= 0) ResidencyManager::AddLodRefs(u32(lod), set);
  if (reg.set.IsValid() && reg.lod >= 0) ResidencyManager::ReleaseLodRefs(reg.set, u32(reg.lod));
  reg.set = set;
  reg.lod = lod;
}

// Null releases the target for good (destruction).
void MeshInstance::ShareSet(TextureSet*& target, TextureSet* set) {
  if (target == set) return;
  // The new set is registered first, so a material in both sets stays referenced throughout the
  // swap.
  if (HasMaterials(set)) ResidencyManager::RegisterRefList(set);
  if (HasMaterials(target)) ResidencyManager::UnregisterRefList(target);
  if (set != nullptr) set->AddRef();
  if (target != nullptr) target->Drop();
  target = set;
}

void MeshInstance::ShareEmpty(TextureSet*& target) { ShareSet(target, TextureSet::Empty()); }

// Leaves the current level alone. The registration keeps the mesh set but holds no level.
void MeshInstance::DropRequest() {
  m_requestedLOD = -1;
  m_requestedMesh = RsRef<Mesh>();
  SwapRegistration(m_requestedReg, m_meshSet, -1);
  ShareEmpty(m_requestedSet);
}

// Fills the level slots with material sets that have the overrides worked in, for the main or the
// companion mesh set. Returns the requested level limited to the last one available: request 3
// with two levels gives 1.
s32 MeshInstance::RebuildLODSets(const MeshSet* set, TextureSet* (&slots)[kMaxLODs]) {
  const s32 count = std::min<s32>(set->lodCount, kMaxLODs);
  for (s32 i = 0; i < count; ++i) TextureSet::InternWithOverrides(slots[i], set->lods[i].Materials, m_overrides);
  for (s32 i = count; i < kMaxLODs; ++i) {
    if (slots[i] == TextureSet::Empty()) continue;
    // AcquireEmpty writes over the slot, so the old pointer is kept aside to drop its reference
    // afterwards.
    TextureSet* old = slots[i];
    TextureSet::AcquireEmpty(slots[i]);
    if (old != nullptr) old->Drop();
  }
  return std::min<s32>(m_requestedLOD, count - 1);
}

void MeshInstance::SetMeshSet(RsRef<MeshSet> set) {
  if (set == m_meshSet) return;
  // Saved because DropRequest sets the request to -1. That reset is also what lets the SetLOD call
  // at the end get past its test for an unchanged level.
  const s32 requested = m_requestedLOD;
  if (requested != -1) DropRequest();
  m_meshSet = set;
  m_resolved = nullptr;
  // With no resolved set ApplyLOD does nothing, so the level drawn until now stays current.
  if (!set.IsValid()) return;
  // The new set may be applied at the same level number as the old one, which ApplyLOD would
  // otherwise skip.
  flags |= kFlagRebind;
  m_resolved = ::GetMeshSet(set);
  if (m_resolved == nullptr) return;
  RebuildLODSets(m_resolved, m_lodSets);
  visualType = m_resolved->visualType;
  // The earlier request carries over, limited to the new set: request 3 on a set with two levels
  // becomes 1. A request of -1 stays -1.
  SetLOD(std::min<s32>(requested, s32(m_resolved->lodCount) - 1));
}

// Changes the request only; the current mesh and materials wait for ApplyLOD. Returns its argument
// on every path, also when the request is refused.
s32 MeshInstance::SetLOD(s32 lod) {
  // A level of 0 or more needs a resolved mesh set, while -1 is accepted without one.
  if ((m_resolved == nullptr && lod >= 0) || lod == m_requestedLOD) return lod;
  m_requestedLOD = s8(std::clamp<s32>(lod, -1, 127));
  const bool inSet = m_resolved != nullptr && lod >= 0 && lod < s32(m_resolved->lodCount) && lod < kMaxLODs;
  m_requestedMesh = inSet ? m_resolved->lods[lod].Mesh : RsRef<Mesh>();
  SwapRegistration(m_requestedReg, m_meshSet, lod);
  // A level outside the slot array gets the shared empty set, not null.
  ShareSet(m_requestedSet, lod >= 0 && lod < kMaxLODs ? m_lodSets[lod] : TextureSet::Empty());
  return lod;
}

// SetLOD with the flags put back afterwards. True means that the level differed from the request,
// even if SetLOD refused it for want of a resolved set.
bool MeshInstance::ChangeLOD(s32 lod) {
  if (lod == m_requestedLOD) return false;
  const u32 kept = flags;
  SetLOD(lod);
  flags = kept;
  return true;
}

void MeshInstance::ApplyLOD(s32 lod) {
  if (m_resolved == nullptr) return;
  // The same level is applied again only when the mesh set or the materials behind it have
  // changed.
  if (lod == m_currentLOD && (flags & kFlagRebind) == 0) return;
  const bool hadExtra = (flags & kFlagExtraTextures) != 0;
  // Extra textures are gathered from the current set, so they are released here and gathered again
  // at the end, when the new set is in place.
  if (hadExtra) SetExtraTexturesResident(false);
  const bool slot = lod >= 0 && lod < kMaxLODs;
  m_currentLOD = s8(std::clamp<s32>(lod, -1, 127));
  m_currentMesh = slot ? m_resolved->lods[lod].Mesh : RsRef<Mesh>();
  // Bits outside the mesh mask are kept. Inside it the old level's bits give way to the new
  // level's, with those of the override materials added.
  flags = (flags & ~kFlagMeshMask) | ((slot ? m_resolved->lods[lod].Flags : 0u) & kFlagMeshMask) |
          (overrideMeshFlags & kFlagMeshMask);
  SwapRegistration(m_currentReg, m_meshSet, lod);
  ShareSet(m_currentSet, slot ? m_lodSets[lod] : TextureSet::Empty());
  flags &= ~kFlagRebind;
  if (hadExtra) SetExtraTexturesResident(true);
}

// Looks for a level that can be drawn now without loading anything. From level 2 of 4 it tries 2,
// 3, then 1, 0; from -1 it simply goes up from 0. Returns -1 when no level is ready.
s32 MeshInstance::FindResidentLOD(s32 from) const {
  if (m_resolved == nullptr || m_resolved->lodCount == 0) return -1;
  const s32 count = std::min<s32>(m_resolved->lodCount, kMaxLODs);
  auto usable = [this](s32 i) {
    if (m_resolved->lods[i].Mesh.GetIfLoaded() == nullptr) return false;
    const TextureSet* set = m_lodSets[i];
    // A slot without a set has no materials to wait for, so the loaded mesh is enough.
    return set == nullptr || ResidencyManager::AreMaterialsReady(set->Handles(), set->Count());
  };
  for (s32 i = std::max(from, 0); i < count; ++i)
    if (usable(i)) return i;
  // The start is limited to the level count, so from 6 with 4 levels this search begins at 3.
  for (s32 i = std::min(from, count) - 1; i >= 0; --i)
    if (usable(i)) return i;
  return -1;
}

s32 MeshInstance::ChooseLOD(const FrameLODSwitches& switches, const VisualTypeDefinitions& types, s64 sizeKey,
                            s64 distanceKey, bool fullDetail) const {
  // These two early answers come before the forced level, which therefore has no effect when
  // levels are switched off, when full detail applies or when selection by visual type is off.
  if (!switches.lodEnabled || (fullDetail && switches.fullDetailCount > 0)) return 0;
  if (!switches.lodByVisualType) return m_currentLOD;
  s32 lod = 0;
  // A visual type outside the table, or one whose switch is off, stays at level 0 unless a level
  // is forced.
  if (visualType < kVT_Count && switches.typeLOD[visualType]) lod = types.SelectLOD(visualType, sizeKey, distanceKey);
  if (switches.forcedLOD != -1) lod = switches.forcedLOD;
  return lod;
}

bool MeshInstance::IsNearPoint(const vec3& point) const {
  constexpr u32 kNeeded = kFlagBoundsValid | kFlagPlacement;
  // Needs valid bounds and the placement flag, which UpdateWorldBounds takes away from small
  // instances; those answer false at any distance.
  if ((flags & kNeeded) != kNeeded) return false;
  const f32 dx = point.x - worldSphere.centre.x;
  const f32 dy = point.y - worldSphere.centre.y;
  const f32 dz = point.z - worldSphere.centre.z;
  const f32 reach = worldSphere.radius + kNearPointMargin;
  // Squared on both sides to avoid a root. A point exactly at the reach is not near.
  return dx * dx + dy * dy + dz * dz < reach * reach;
}

void MeshInstance::UpdateWorldBounds() {
  if (m_resolved == nullptr) return;
  worldBox = Box3::TransformBy(m_resolved->boundingBox, worldMatrix);
  worldSphere.centre = mat4::TransformPoint3(worldMatrix, m_resolved->boundingSphere.centre);
  // The radius grows by scale alone while the centre goes through the matrix, so scale and
  // worldMatrix must be updated together before this call.
  worldSphere.radius = m_resolved->boundingSphere.radius * scale;
  flags |= kFlagBoundsValid;
  // Nothing here sets the flag again if the instance grows later.
  if ((flags & kFlagPlacement) != 0 && worldSphere.radius < kSmallRadius) flags &= ~kFlagPlacement;
}

void MeshInstance::GetViewDistances(const vec3& camera, const vec3& view, f32& boxDistance,
                                    f32& sortDistance) const {
  // Blended or cut-out materials sort by their far corner unless flag 0x200 says otherwise.
  const bool farCorner = (flags & 0x9u) != 0 && (flags & 0x200u) == 0;
  // The two flag tests above only choose the sort point; the box distance is the same either way.
  GetViewDistances(camera, view, farCorner, boxDistance, sortDistance);
}

void MeshInstance::GetViewDistances(const vec3& camera, const vec3& view, bool farCorner, f32& boxDistance,
                                    f32& sortDistance) const {
  boxDistance = Box3::DistanceToPoint(worldBox, camera);
  if (farCorner) {
    // Takes the box corner farthest along the view direction. Looking along (0, 0, 1) picks the
    // maximum on z, and also on x and y, because zero counts as positive.
    const vec3 corner(view.x >= 0 ? worldBox.max.x : worldBox.min.x, view.y >= 0 ? worldBox.max.y : worldBox.min.y,
                      view.z >= 0 ? worldBox.max.z : worldBox.min.z);
    sortDistance = (corner - camera).Length();
  } else {
    const vec3 centre = (worldBox.min + worldBox.max) * 0.5f;
    const vec3 d = centre - camera;
    // Depth along the view direction, unlike the straight-line distance in the other branch. It is
    // a true distance only if view has unit length.
    sortDistance = std::fabs(d.x * view.x + d.y * view.y + d.z * view.z);
  }
}

void MeshInstance::SetExtraTexturesResident(bool on) {
  if (!on) {
    // The stored list is exactly what was referenced, and it is emptied afterwards, so switching
    // off twice releases once.
    if (m_extraTextures.Count() != 0)
      ResidencyManager::ReleaseHandleRefs(m_extraTextures.Data(), m_extraTextures.Count());
    m_extraTextures.SetCount(0);
    flags &= ~kFlagExtraTextures;
    return;
  }
  Array<s32> gathered(kMEMTAG_SceneGraph);
  Array<RsRef<Texture>> textures(kMEMTAG_SceneGraph);
  // Collects the textures that each material of a set lists outside its mask. With load set, a
  // missing material is fetched; without it, the material is passed over.
  auto gather = [&](const TextureSet* set, bool load) {
    if (set == nullptr) return;
    for (u32 i = 0; i < set->Count(); ++i) {
      const RsRef<Material> handle(set->Handles()[i]);
      if (!handle.IsValid()) continue;
      const Material* material = load ? handle.Get() : handle.GetIfLoaded();
      if (material == nullptr) continue;
      textures.SetCount(0);
      material->GatherTexturesOutsideMask(textures);
      for (const RsRef<Texture>& texture : textures)
        if (texture.IsValid()) gathered.PushBack(texture.Handle());
    }
  };
  // Materials of the current set are needed now and may be loaded; those of the requested set
  // count only if they are already there.
  gather(m_currentSet, true);
  gather(m_requestedSet, false);
  // New references come before the old ones are released, so textures on both lists stay
  // referenced. A texture shared by two materials is listed twice, and is then also released
  // twice.
  if (gathered.Count() != 0) ResidencyManager::AddHandleRefs(gathered.Count(), gathered.Data());
  if (m_extraTextures.Count() != 0) ResidencyManager::ReleaseHandleRefs(m_extraTextures.Data(), m_extraTextures.Count());
  m_extraTextures = gathered;
  flags |= kFlagExtraTextures;
}

void MeshInstance::SetMaterialOverride(RsRef<Material> material, RsRef<Material> replacement) {
  // An invalid replacement removes the override. If there was none, old and replacement are both
  // invalid and the call ends as unchanged.
  const s32 at = m_overrides.FindIndex(material);
  const RsRef<Material> old = at >= 0 ? m_overrides.Data()[at].b : RsRef<Material>();
  if (old == replacement) {
    flags |= kFlagOverrideUnchanged;
    return;
  }
  if (old.IsValid()) RsHandle::Release(old.Handle());
  if (replacement.IsValid()) {
    // The map's own reference, given back when the override is replaced or removed, or when the
    // instance is destroyed.
    RsHandle::AddRef(replacement.Handle());
    // Only an instance with a current level fetches the replacement right away and starts the load
    // of its first texture.
    if (m_currentLOD != -1)
      if (const Material* loaded = replacement.Get())
        if (loaded->textures[0].IsValid() && !loaded->textures[0].IsLoaded()) loaded->textures[0].RequestLoad();
    m_overrides.Insert(material, replacement);
  } else if (at >= 0) {
    m_overrides.RemoveAt(u32(at));
  }
  // The first flag is set on the unchanged path too, and RebindMaterials clears it. The second
  // asks RebindMaterials to work out the override mesh flags again.
  flags |= kFlagOverrideUnchanged | kFlagOverrideFlagsStale;
}

void MeshInstance::SetMaterialOverrides(const Array<Tuple<RsRef<Material>, RsRef<Material>>>& pairs) {
  for (const Tuple<RsRef<Material>, RsRef<Material>>& pair : pairs) SetMaterialOverride(pair.a, pair.b);
  // Rebuilding the level sets once after the last pair saves doing it for each one.
  RebindMaterials();
}

void MeshInstance::RebindMaterials() {
  if (m_resolved != nullptr) {
    RebuildLODSets(m_resolved, m_lodSets);
    // The slots may now hold other sets, so the requested set has to be fetched again. The current
    // set follows at the next ApplyLOD, forced by the flag below.
    ShareSet(m_requestedSet, m_requestedLOD >= 0 && m_requestedLOD < kMaxLODs ? m_lodSets[m_requestedLOD]
                                                                               : TextureSet::Empty());
    flags |= kFlagRebind;
  }
  if (m_companionReg.set.IsValid())
    if (const MeshSet* companion = ::GetMeshSet(m_companionReg.set)) {
      RebuildLODSets(companion, m_companionLodSets);
      // The companion can have fewer levels than the main mesh set, so the request is limited to
      // its last one.
      const s32 lod = std::min<s32>(m_requestedLOD, s32(companion->lodCount) - 1);
      ShareSet(m_companionSet, lod >= 0 && lod < kMaxLODs ? m_companionLodSets[lod] : TextureSet::Empty());
    }
  if (flags & kFlagOverrideFlagsStale) {
    flags &= ~kFlagOverrideFlagsStale;
    // Built up from zero, so bits of a removed override drop out. A replacement that cannot be
    // fetched sets the stale flag again, and the next call makes another attempt.
    overrideMeshFlags = 0;
    for (u32 i = 0; i < m_overrides.Count(); ++i) {
      const Material* material = m_overrides.Data()[i].b.Get();
      if (material != nullptr)
        overrideMeshFlags |= Material::GetMeshFlags(material);
      else
        flags |= kFlagOverrideFlagsStale;
    }
  }
  // Adds bits at once but removes none; bits that no longer apply go when ApplyLOD rewrites the
  // mask.
  flags |= overrideMeshFlags & kFlagMeshMask;
  flags &= ~kFlagOverrideUnchanged;
}

void MeshInstance::SetMaterialModifiers(const Array<MaterialModifierEntry>& entries, bool allMaterials,
                                        bool consumeDefinitions) {
  if (m_modifiers == nullptr) {
    void* block = MemNew(sizeof(ModifierRecord), kMEMTAG_SceneGraph);
    if (block == nullptr) return;  // MemNew called the out-of-memory handler
    m_modifiers = ::new (block) ModifierRecord();
  } else if (m_modifiers->source == &entries && allMaterials == ((flags & kFlagModifiersAll) != 0)) {
    return;
  }
  ClearMaterialModifiers();
  Array<s32> textures(kMEMTAG_SceneGraph);
  const Array<Attribute*>& materialAttributes = *Material::GetAttributes();
  for (const MaterialModifierEntry& entry : entries) {
    Array<AttributeModifier*> made(kMEMTAG_SceneGraph);
    for (AttributeModifier* definition : entry.definitions) {
      if (definition == nullptr) continue;
      // The table owns these bound copies, not the definitions.
      AttributeModifier* modifier = definition->Bind(materialAttributes);
      // Bind has made its copy by now. With consumeDefinitions the caller's entries are left with
      // pointers that must not be used again.
      if (consumeDefinitions) delete definition;
      if (modifier == nullptr) continue;
      if (IsA(modifier->GetType(), TextureAttributeModifier::GetStaticType())) {
        const RsRef<Texture> texture = static_cast<TextureAttributeModifier*>(modifier)->Value;
        // One texture used by several modifiers is referenced once for the whole record.
        bool known = false;
        for (s32 held : textures) known = known || held == texture.Handle();
        if (texture.IsValid() && !known) textures.PushBack(texture.Handle());
      }
      made.PushBack(modifier);
    }
    // When a material occurs twice in the entries, the later one wins, and the modifiers of the
    // earlier one are deleted before their list is replaced.
    if (Array<AttributeModifier*>* old = m_modifiers->table.Find(entry.material))
      for (AttributeModifier* modifier : *old) delete modifier;
    m_modifiers->table.Insert(entry.material, made);
  }
  if (textures.Count() != 0) ResidencyManager::AddHandleRefs(textures.Count(), textures.Data());
  if (m_modifiers->textures.Count() != 0)
    ResidencyManager::ReleaseHandleRefs(m_modifiers->textures.Data(), m_modifiers->textures.Count());
  m_modifiers->textures = textures;
  m_modifiers->source = &entries;
  flags = allMaterials ? (flags | kFlagModifiersAll) : (flags & ~kFlagModifiersAll);
}

// Deletes the modifiers and gives back their textures but keeps the record for reuse.
void MeshInstance::ClearMaterialModifiers() {
  if (m_modifiers == nullptr) return;
  for (u32 i = 0; i < m_modifiers->table.Count(); ++i)
    for (AttributeModifier* modifier : m_modifiers->table.Data()[i].b) delete modifier;
  m_modifiers->table.SetCount(0);
  m_modifiers->source = nullptr;
  if (m_modifiers->textures.Count() != 0)
    ResidencyManager::ReleaseHandleRefs(m_modifiers->textures.Data(), m_modifiers->textures.Count());
  m_modifiers->textures.SetCount(0);
}

// Slots are a 32-bit window: bit i of the mask stands for slot m_modifierBase + i. An empty window
// starts over at slot 0.
s32 MeshInstance::AllocModifierSlot() {
  if (m_modifierMask == 0) {
    m_modifierMask = 1;
    m_modifierBase = 0;
    return 0;
  }
  // Takes the bit above the highest one in use, so a new slot is numbered above all others and
  // gaps below are not refilled. With base 4 and mask 101 in binary there are 29 leading zeros,
  // next is 3 and the slot is 7. Once bit 31 is in use, next is 32.
  const s32 next = 32 - std::countl_zero(m_modifierMask);
  if (next >= 32) return -1;  // every slot is taken
  m_modifierMask |= 1u << next;
  return m_modifierBase + next;
}

void MeshInstance::ReleaseModifierSlot(s32 slot) {
  const s32 bit = slot - m_modifierBase;
  // A slot outside the window is ignored.
  if (bit < 0 || bit >= 32) return;
  m_modifierMask &= ~(1u << bit);
  // Slides the window up to the lowest slot still in use, which makes room at the top without
  // renumbering. Releasing slot 4 from base 4 and mask 1101 leaves 1100; a shift by 2 gives mask
  // 11 and base 6, and slots 6 and 7 keep their numbers.
  if (m_modifierMask != 0 && (m_modifierMask & 1u) == 0) {
    const s32 shift = std::countr_zero(m_modifierMask);
    m_modifierMask >>= shift;
    m_modifierBase += shift;
  }
}

s32 MeshInstance::GetTopModifierSlot() const {
  if (m_modifierMask == 0) return -1;
  // With base 6 and mask 11 there are 30 leading zeros, so the result is 6 + 31 - 30 = 7.
  return m_modifierBase + 31 - std::countl_zero(m_modifierMask);
}

void MeshInstance::SetCompanionMeshSet(RsRef<MeshSet> set) {
  if (set == m_companionReg.set) return;
  // Stored first because RebindMaterials reads the companion from here. Level -1 means that no
  // level reference is taken.
  SwapRegistration(m_companionReg, set, -1);
  if (!set.IsValid()) {
    ShareEmpty(m_companionSet);
    return;
  }
  RebindMaterials();
}

// --- FoliageInstance::SimParams ----------------------------------------------------------------

Array<Attribute*>* FoliageInstance::SimParams::GetAttributes() {
  return ClassAttributeList<FoliageInstance::SimParams>([](Array<Attribute*>& list) {
    using P = FoliageInstance::SimParams;
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, WindResponseMag), "WindResponseMag");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, WindResponseFreq), "WindResponseFreq");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, BranchFreq), "BranchFreq");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, LeafFreq), "LeafFreq");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, BranchWindResponseMag), "BranchWindResponseMag");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, BranchFlutter), "BranchFlutter");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, LeafFlutter), "LeafFlutter");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, BranchBendRange), "BranchBendRange");
    AddReferenceAttribute<vec2>(list, KW_ATTRIBUTE_OFFSET(P, LeafBendRange), "LeafBendRange");
    AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, BranchWavelength), "BranchWavelength");
    if (Attribute* last = AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(P, LeafWavelength), "LeafWavelength"))
      last->Flags &= ~u32(kATTR_Flag8);
  });
}

// Called for their effect: each builds its type's record or attribute list, and the results are
// not needed here.
void RegisterMeshInstanceTypes() {
  TextureAttributeModifier::GetStaticType();
  FoliageInstance::SimParams::GetAttributes();
}

void MeshInstance::PinLODTextures(bool pin) {
  // The old list is taken aside and released at the end, whether the call pins or unpins.
  Array<s32> previous(static_cast<Array<s32>&&>(m_pinnedTextures));
  m_pinnedTextures.SetCount(0);
  if (pin) {
    // Before a level is current, the requested one is pinned. If there is no such set, the new
    // list stays empty.
    const s32 level = m_currentLOD >= 0 ? m_currentLOD : m_requestedLOD;
    const TextureSet* set = GetLODTextureSet(level);
    Array<RsRef<Texture>> textures{kMEMTAG_SceneGraph};
    for (u32 i = 0; set != nullptr && i < set->Count(); ++i) {
      // Only materials that are loaded now contribute; for one that arrives later, the call has to
      // be repeated.
      const Material* material = RsRef<Material>(set->Handles()[i]).GetIfLoaded();
      if (material == nullptr) continue;
      // The list is reused, so it is emptied before both halves of the next material's textures
      // are added.
      textures.SetCount(0);
      material->GatherTexturesInMask(textures);
      material->GatherTexturesOutsideMask(textures);
      for (const RsRef<Texture>& texture : textures)
        if (texture.IsValid() && m_pinnedTextures.Find(texture.Handle()) < 0) m_pinnedTextures.PushBack(texture.Handle());
    }
    if (!m_pinnedTextures.IsEmpty()) ResidencyManager::AddHandleRefs(m_pinnedTextures.Count(), m_pinnedTextures.Data());
  }
  // Acquire before release: a texture on both lists never drops out.
  if (!previous.IsEmpty()) ResidencyManager::ReleaseHandleRefs(previous.Data(), previous.Count());
  if (pin)
    flags |= kFlagTexturesPinned;
  else
    flags &= ~kFlagTexturesPinned;
}
