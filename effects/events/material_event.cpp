/*
 * Lays one event's material modifiers over the render meshes of an entity and its attachments,
 * weighted over time, then takes them off again. The map arrives through ValueKind as text or
 * compiled bytes and passes to the event through its setter. CreateInstance makes a running copy
 * that refers back to that map, and Start, Update and Release move the one clock from which Weight
 * is worked out. Stop, the end of the duration and the destructor all return slots through
 * GiveSlotsBack.
 */
#include "effects/events/material_event.h"

#include <algorithm>

#include "effects/co_render_mesh.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/values/reference_value_kinds.h"
#include "object/values/resource_handle_name.h"
#include "render/device/materials/material.h"

namespace {

constexpr f32 kMaterialEventFadeEpsilon = 1e-5f;

MaterialEventJointLookup g_jointLookup = nullptr;

void DeleteEntryModifiers(MaterialModifierEntry& entry) {
  for (AttributeModifier* modifier : entry.definitions) delete modifier;
  entry.definitions.SetCount(0);
}

bool MaterialBefore(const MaterialModifierEntry& a, const MaterialModifierEntry& b) {
  return a.material.Row() < b.material.Row();
}

// Restores material order after the pairs were read in text order: sorts
// when two neighbours are out of order, then keeps the last of each run of
// equal materials, deleting the modifiers of the others.
void NormalizeMaterialEntries(Array<MaterialModifierEntry>& entries) {
  const u32 count = entries.Count();
  if (count < 2) return;
  bool sorted = true;
  for (u32 i = 1; i < count && sorted; ++i) sorted = !MaterialBefore(entries[i], entries[i - 1]);
  // The sort has to be stable: entries of one material keep the order they were read in, so the
  // loop below can let the later one win.
  if (!sorted) std::stable_sort(entries.begin(), entries.end(), MaterialBefore);
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    // The entry that loses is emptied and swapped behind the kept part, where SetCount cuts it
    // off. With rows 3, 3, 5 the second 3 replaces the first, then 5 moves from index 2 to index 1
    // and two entries remain.
    if (kept > 0 && entries[kept - 1].material.Row() == entries[i].material.Row()) {
      DeleteEntryModifiers(entries[kept - 1]);
      std::swap(entries[kept - 1], entries[i]);
      continue;
    }
    if (kept != i) std::swap(entries[kept], entries[i]);
    ++kept;
  }
  entries.SetCount(kept);
}

}  // namespace

// The material map's text: "{material=[modifiers];...}" in material order,
// read in any order. A read value holds the modifiers it made; the event
// takes them over when the value is set.
template <>
struct ValueKind<MaterialModifierTable> {
  using Modifiers = Array<AttributeModifier*>;
  static constexpr u32 kKind = 3;
  static constexpr bool kFixedSize = false;
  static constexpr bool kHasDefaultTest = false;

  static void Write(OutputDataStream& stream, const MaterialModifierTable& value) {
    stream.BeginBlock(nullptr);
    for (const MaterialModifierEntry& entry : value.entries) {
      ValueKind<RsRef<Material>>::Write(stream, entry.material);
      stream.WriteToken(kTOKEN_Equals);
      ValueKind<Modifiers>::Write(stream, entry.definitions);
    }
    stream.EndBlock();
  }
  static void Read(InputDataStream& stream, MaterialModifierTable& value) {
    if (!container_kind_detail::OpenBlock(stream)) return;
    while (!container_kind_detail::Closes(stream, kTOKEN_BlockClose)) {
      const size_t before = stream.GetPosition();
      MaterialModifierEntry entry;
      entry.definitions = Modifiers(kMEMTAG_Effect);
      container_kind_detail::MapKey<RsRef<Material>>::Read(stream, entry.material);
      ValueKind<Modifiers>::Read(stream, entry.definitions);
      // The entry is stored even if its text was malformed, so modifiers already made keep a
      // holder. The position test then ends the loop when a pass consumed nothing and would
      // otherwise repeat for ever.
      value.entries.PushBack(entry);
      if (stream.GetPosition() == before) break;
    }
    NormalizeMaterialEntries(value.entries);
  }
  static bool Compile(Array<Any>& values, Array<u8>& bytes, InputDataStream& stream) {
    return container_kind_detail::CompileKeyedBlock<RsRef<Material>, Modifiers>(values, bytes, stream);
  }
  static bool Apply(MaterialModifierTable& value, CompiledReader& reader) {
    u32 count = 0;
    if (!reader.TakePlain(count)) return false;
    for (u32 i = 0; i < count; ++i) {
      MaterialModifierEntry entry;
      const bool whole = ValueKind<RsRef<Material>>::Apply(entry.material, reader) &&
                         ValueKind<Modifiers>::Apply(entry.definitions, reader);
      // Stored before the result is looked at, so modifiers made by a half-read entry stay in the
      // table instead of being lost with the local variable.
      value.entries.PushBack(entry);
      if (!whole) {
        NormalizeMaterialEntries(value.entries);
        return false;
      }
    }
    NormalizeMaterialEntries(value.entries);
    return true;
  }
  // No two tables count as equal, whatever they hold, so a comparison never reports a map as
  // unchanged.
  static bool Equal(const MaterialModifierTable&, const MaterialModifierTable&) { return false; }
};

namespace {

void MaterialEventTable(Array<Attribute*>& list) {
  using C = MaterialEvent;
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<MaterialModifierTable, C>(
                         "MaterialModifiers", &C::GetMaterialModifiers, &C::SetMaterialModifiers));
  AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, ModifyAllMaterials), "ModifyAllMaterials");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, Duration), "Duration");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeInTime), "FadeInTime");
  AddReferenceAttribute<f32>(list, KW_ATTRIBUTE_OFFSET(C, FadeOutTime), "FadeOutTime");
}

}  // namespace

void SetMaterialEventJointLookup(MaterialEventJointLookup lookup) { g_jointLookup = lookup; }

// --- MaterialEvent ---------------------------------------------------------------------------

RTTIType* MaterialEvent::GetStaticType() {
  return StaticTypeRecord<MaterialEvent>(&Event::GetStaticType, &ClassFactory<MaterialEvent>,
                                         &MaterialEvent::GetAttributes, kMEMTAG_Object);
}

Array<Attribute*>* MaterialEvent::GetAttributes() {
  return ClassAttributeList<MaterialEvent, Event>(&MaterialEventTable);
}

MaterialEvent::MaterialEvent() { Type = GetStaticType(); }

MaterialEvent::~MaterialEvent() {
  for (MaterialModifierEntry& entry : MaterialModifiers) DeleteEntryModifiers(entry);
}

MaterialModifierTable MaterialEvent::GetMaterialModifiers() const {
  MaterialModifierTable table;
  table.entries = MaterialModifiers;
  return table;
}

// A held modifier is deleted only if no entry of the new table names it, so a table from
// GetMaterialModifiers can be edited and set back. This must come before the assignment, which
// overwrites the old pointers. Normalising afterwards may delete modifiers of repeated materials,
// so the caller's table can then hold dead pointers.
void MaterialEvent::SetMaterialModifiers(const MaterialModifierTable& table) {
  for (MaterialModifierEntry& held : MaterialModifiers)
    for (AttributeModifier* modifier : held.definitions) {
      bool kept = false;
      for (const MaterialModifierEntry& entry : table.entries) kept = kept || entry.definitions.Find(modifier) >= 0;
      if (!kept) delete modifier;
    }
  MaterialModifiers = table.entries;
  NormalizeMaterialEntries(MaterialModifiers);
}

EventInstance* MaterialEvent::CreateInstance(EffectInstance* effect, s32 index, s32 mask, const Transform& transform,
                                             f32, s32 world, Entity* owner) {
  // Answers null when the mask leaves out material events, so callers must be ready for no
  // instance.
  if ((u32(mask) & kEVK_Material) == 0) return nullptr;
  const f32 scale = effect != nullptr ? effect->GetDurationScale() : 1.0f;
  return new MaterialEventInstance(*this, scale, transform, owner, effect, index, world);
}

// --- MaterialEventInstance ---------------------------------------------------------------------

RTTIType* MaterialEventInstance::GetStaticType() {
  return StaticTypeRecord<MaterialEventInstance>(&EventInstance::GetStaticType, nullptr, &RTTIObject::GetAttributes,
                                                 kMEMTAG_Effect);
}

// Keeps a reference to the event, which must therefore outlive the instance. Only the duration is
// scaled: with Duration 4, a fade-out of 1 and a scale of 0.5 the event lasts 2 seconds and still
// fades for 1. A Duration of -1 is kept unscaled.
MaterialEventInstance::MaterialEventInstance(const MaterialEvent& event, f32 durationScale,
                                             const Transform& transform_, Entity* owner_,
                                             const EffectInstance* effect_, s32 index, s32 world_)
    : EventInstance(transform_, owner_, effect_, index, world_),
      m_event(event),
      m_duration(event.Duration == -1.0f ? -1.0f : event.Duration * durationScale),
      m_fadeIn(event.FadeInTime),
      m_fadeOut(event.FadeOutTime),
      m_untilReleased(event.Duration == -1.0f) {
  Type = GetStaticType();
  SetTransform(transform_);
}

MaterialEventInstance::~MaterialEventInstance() {
  if (m_state != kEFS_Finished) {
    GiveSlotsBack();
    m_state = kEFS_Finished;
  }
}

void MaterialEventInstance::SetTransform(const Transform& value) {
  transform = Transform::Combine(value, Transform{m_event.Position, m_event.Orientation});
}

void MaterialEventInstance::Start() {
  // The state must be set first, because Update does nothing while waiting.
  m_state = kEFS_Playing;
  Update(0.0f);
}

void MaterialEventInstance::Stop() {
  if (m_state == kEFS_Finished) return;
  GiveSlotsBack();
  m_state = kEFS_Finished;
}

void MaterialEventInstance::Release() {
  // An event that has ended has given its slots back: releasing it must
  // not bring its look back for a fade-out.
  if (m_state == kEFS_Finished) return;
  // An open-ended event has no end to count back from, so it gets one: with fades of 0.5 and 1 the
  // duration becomes 1.5 and elapsed 0.5, where Weight is still 1. A timed event jumps straight to
  // the start of its fade-out.
  if (m_untilReleased) {
    m_duration = m_fadeIn + m_fadeOut;
    m_untilReleased = false;
  }
  m_elapsed = m_duration - m_fadeOut;
  m_state = kEFS_Releasing;
}

// With a fade-in of 1, a fade-out of 2 and a duration of 4 this gives 0.5 at 0.5 seconds, 1 from 1
// to 2 seconds and 0.5 at 3 seconds. The fade-out replaces the fade-in value rather than
// multiplying it.
f32 MaterialEventInstance::Weight() const {
  f32 w = m_elapsed - m_fadeIn >= 0.0f ? 1.0f : m_elapsed / m_fadeIn;
  if (!m_untilReleased && m_elapsed > m_duration - m_fadeOut)
    w = m_fadeOut >= kMaterialEventFadeEpsilon ? (m_duration - m_elapsed) / m_fadeOut : 0.0f;
  return w;
}

s32 MaterialEventInstance::GetSlot(const CoRenderMesh* mesh) const {
  const s32* slot = m_slots.Find(mesh);
  return slot != nullptr ? *slot : -2;
}

void MaterialEventInstance::CollectTargets() {
  m_targets.SetCount(0);
  m_transforms.SetCount(0);
  Entity* entity = owner.Get();
  CoTransform* root = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  // Without an owner or its transform the target list stays empty, so Update and GiveSlotsBack
  // touch no mesh.
  if (root == nullptr) return;
  m_transforms.PushBack(root);
  root->CollectDescendants(m_transforms);
  if (g_jointLookup != nullptr) g_jointLookup(entity, m_transforms);
  for (CoTransform* place : m_transforms) {
    Entity* holder = place != nullptr ? place->GetOwner() : nullptr;
    if (CoRenderMesh* mesh = holder != nullptr ? holder->GetComponent<CoRenderMesh>() : nullptr)
      m_targets.PushBack(mesh);
  }
}

s32 MaterialEventInstance::Update(f32 dt) {
  if (m_state != kEFS_Playing && m_state != kEFS_Releasing) return m_state;
  // The clock moves after drawing, so Start and the first update after it both draw second 0. With
  // a duration of 1 and steps of 0.5 the updates after Start draw 0, 0.5 and 1, and the next one
  // stops the event and answers finished.
  if (m_untilReleased || m_duration >= m_elapsed) {
    const f32 w = Weight();
    CollectTargets();
    for (CoRenderMesh* mesh : m_targets) {
      MeshInstance& instance = mesh->instance;
      s32* held = m_slots.Find(mesh);
      // A slot stored as -1 is asked for again at the next update; any negative one is skipped
      // further down.
      if (held == nullptr || *held == -1) {
        const s32 slot = instance.AllocModifierSlot();
        m_slots.Set(mesh, slot);
        held = m_slots.Find(mesh);
        if (held == nullptr) continue;  // the table could not grow
      }
      // Only the topmost holder may write, otherwise a lower event would overwrite the look of the
      // one above it.
      if (*held < 0 || *held != instance.GetTopModifierSlot()) continue;
      const MeshInstance::ModifierRecord* record = instance.GetModifiers();
      // The address of the event's map marks where an override came from. While it matches, the
      // override is kept and just its weight is written, which saves a rebuild on each update.
      if (record == nullptr || record->source != &m_event.MaterialModifiers) {
        instance.ClearMaterialModifiers();
        instance.SetMaterialModifiers(m_event.MaterialModifiers, m_event.ModifyAllMaterials, false);
      }
      mesh->SetMaterialModifierAlpha(w);
    }
  } else {
    Stop();
  }
  const s32 before = m_state;
  m_elapsed += dt;
  return before;
}

void MaterialEventInstance::GiveSlotsBack() {
  CollectTargets();
  for (CoRenderMesh* mesh : m_targets) {
    MeshInstance& instance = mesh->instance;
    if (s32* held = m_slots.Find(mesh); held != nullptr && *held != -1) {
      // Marked as given back before the release, so a mesh listed twice does not release its slot
      // a second time.
      const s32 slot = *held;
      *held = -1;
      instance.ReleaseModifierSlot(slot);
    }
    const MeshInstance::ModifierRecord* record = instance.GetModifiers();
    if (record != nullptr && record->source == &m_event.MaterialModifiers) instance.ClearMaterialModifiers();
  }
  m_slots.Clear();
}
