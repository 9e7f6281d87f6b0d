/*
 * Applies climate, audio, reverb and scene overrides while player slot 0 is inside a trigger, for
 * a single trigger and for a group sharing one set. In the single case NotifyListeners pushes the
 * overrides and remembers the player, Update rewrites their weights through the stored handles,
 * and RemoveEnvironmentOverrides ends both. In the group case a polling Update registers with the
 * triggers, sums their weights and pushes whatever is not yet in place, while the listener
 * callback keeps the occupant counts. Teardown removes the overrides before deleting the
 * modifiers, because the scene was given the addresses of the modifier lists.
 */
#include "game/interaction/co_environment_trigger.h"

#include <algorithm>

#include "audio/reverb.h"
#include "object/curves/attribute_modifier.h"
#include "object/entity/entity.h"
#include "object/reflection/container_kinds.h"
#include "object/reflection/object_kinds.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/values/reference_value_kinds.h"
#include "render/scene/scene_graph.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate.h"
#include "world/climate/climate_manager.h"

namespace {

Entity* FirstPlayer() { return GetSessionHooks().GetPlayerEntity(0); }

// Compares handles rather than pointers, and a null entity matches nothing, so without a player in
// slot 0 no entry counts as an arrival.
bool SameEntity(const EntityInfo& info, Entity* entity) {
  return entity != nullptr && info.entity.GetHandle() == entity->GetHandle();
}

// Replaces an owned modifier list; modifiers no longer listed are deleted.
void ReplaceModifiers(Array<AttributeModifier*>& held, const Array<AttributeModifier*>& value) {
  // Find returns a negative index for an absent pointer, so a modifier in both lists survives.
  // With A and B held and B and C set, only A is deleted. The deletes must come before the
  // assignment, which drops the last record of what was held.
  for (AttributeModifier* modifier : held)
    if (value.Find(modifier) < 0) delete modifier;
  held = value;
}

// Emptying the list after the deletes lets this run twice: the destructor calls it again after
// OnDetached and then finds nothing to delete.
void DeleteHeldModifiers(Array<AttributeModifier*>& held) {
  for (AttributeModifier* modifier : held) delete modifier;
  held.SetCount(0);
}

// The audio environment's record when the handle is set and resolves.
const AudioEnvironment* AudioRecord(RsRef<AudioEnvironment> handle) {
  return handle.IsValid() ? GetAudioEnvironment(handle) : nullptr;
}

// A reverb zone of the environment's preset at the volume, or null.
ReverbZone* MakeZone(RsRef<AudioEnvironment> handle, CoTriggerVolume* volume) {
  // No zone results from an unset or unresolved environment or from an unnamed preset, so callers
  // must expect null. With an inner radius of 10 the two radii passed on are 9 and 10.
  const AudioEnvironment* record = AudioRecord(handle);
  if (record == nullptr || record->ReverbPreset.IsEmpty()) return nullptr;
  const f32 inner = volume->GetInnerRadius();
  return CreateReverbZone(record->ReverbPreset, volume->GetWorldPosition(), 0.9f * inner, inner);
}

// Shared by both components, which inherit the lists from EnvironmentModifierLists. The attributes
// go through accessors rather than field offsets so that setting a list also deletes the modifiers
// it drops.
template <class C>
void AddModifierAttributes(Array<Attribute*>& list) {
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<AttributeModifier*>, C>(
                         "PostModifiers", &C::GetPostModifiers, &C::SetPostModifiers));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<AttributeModifier*>, C>(
                         "FogModifiers", &C::GetFogModifiers, &C::SetFogModifiers));
  AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<AttributeModifier*>, C>(
                         "PerfModifiers", &C::GetPerfModifiers, &C::SetPerfModifiers));
}

}  // namespace

// --- EnvironmentModifierLists ----------------------------------------------

void EnvironmentModifierLists::SetPostModifiers(const Array<AttributeModifier*>& list) {
  ReplaceModifiers(m_post, list);
}
void EnvironmentModifierLists::SetFogModifiers(const Array<AttributeModifier*>& list) { ReplaceModifiers(m_fog, list); }
void EnvironmentModifierLists::SetPerfModifiers(const Array<AttributeModifier*>& list) {
  ReplaceModifiers(m_perf, list);
}

// Call this only after the scene override is removed, since that override was added with pointers
// to these three lists.
void EnvironmentModifierLists::DeleteModifiers() {
  DeleteHeldModifiers(m_post);
  DeleteHeldModifiers(m_fog);
  DeleteHeldModifiers(m_perf);
}

// --- EnvironmentOverrides --------------------------------------------------

void EnvironmentOverrides::SetWeight(f32 weight) const {
  // Each manager may be absent and each handle may be stale, and both cases are passed over
  // separately. A trigger that changed the default climate instead of pushing a layer therefore
  // still updates its other overrides here.
  if (ClimateManager* climate = ClimateManager::Get()) {
    if (ClimateLayer* layer = climate->Resolve(climateLayer)) layer->weight = weight;
    if (AudioEnvironmentEntry* entry = climate->ResolveAudio(audioEntry)) entry->weight = weight;
  }
  if (SceneGraph* scene = SceneGraph::Get())
    if (EnvironmentOverride* found = scene->ResolveEnvironmentOverride(sceneOverride)) found->blend = weight;
}

// Resetting the handles makes a repeated call harmless, which CoMetaEnvironment relies on: its
// Update calls this on every step without an occupied trigger.
void EnvironmentOverrides::Remove() {
  if (ClimateManager* climate = ClimateManager::Get()) {
    climate->RemoveClimate(climateLayer);
    climate->RemoveAudioEnvironment(audioEntry);
  }
  if (SceneGraph* scene = SceneGraph::Get()) scene->RemoveEnvironmentOverride(sceneOverride);
  climateLayer = PoolHandle();
  audioEntry = PoolHandle();
  sceneOverride = PoolHandle();
}

// --- CoEnvironmentTrigger ---------------------------------------------------

RTTIType* CoEnvironmentTrigger::GetStaticType() {
  return StaticTypeRecord<CoEnvironmentTrigger>(&CoPlayerTrigger::GetStaticType,
                                                &ClassFactory<CoEnvironmentTrigger>,
                                                &CoEnvironmentTrigger::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoEnvironmentTrigger::GetAttributes() {
  using C = CoEnvironmentTrigger;
  return ClassAttributeList<C, CoPlayerTrigger>([](Array<Attribute*>& list) {
    AddReferenceAttribute<RsRef<Climate>>(list, KW_ATTRIBUTE_OFFSET(C, ClimateOverride), "ClimateOverride");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SetDefaultClimate), "SetDefaultClimate");
    // Uses accessors because the object stores the reciprocal of the width, not the width itself.
    AddAttribute(list,
                 new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("EdgeWidth", &C::GetEdgeWidth, &C::SetEdgeWidth));
    AddReferenceAttribute<RsRef<AudioEnvironment>>(list, KW_ATTRIBUTE_OFFSET(C, AudioEnvironmentRef),
                                                   "AudioEnvironment");
    AddReferenceAttribute<bool>(list, KW_ATTRIBUTE_OFFSET(C, SetDefaultAudioEnvironment),
                                "SetDefaultAudioEnvironment");
    AddModifierAttributes<C>(list);
  });
}

// The body runs after the base constructors, so Type ends up as this class's record whatever they
// stored.
CoEnvironmentTrigger::CoEnvironmentTrigger() : CoPlayerTrigger(false) { Type = GetStaticType(); }

// Repeats the cleanup of OnDetached for a component destroyed without being detached. After a
// detach the handles are reset, the zone is null and the lists are empty, so nothing is released
// twice.
CoEnvironmentTrigger::~CoEnvironmentTrigger() {
  m_overrides.Remove();
  if (m_reverbZone != nullptr) m_reverbZone->Release();
  DeleteModifiers();
}

void CoEnvironmentTrigger::SetEdgeWidth(f32 width) { m_inverseEdgeWidth = 1.0f / std::max(width, 0.001f); }

void CoEnvironmentTrigger::OnAttached() {
  CoPlayerTrigger::OnAttached();
  // The null test keeps an existing zone from being replaced without a release, and a volume with
  // practically no extent gets none. OnDetached clears the pointer, so attaching again can build a
  // new zone.
  if (m_reverbZone == nullptr && GetBoundingRadius() > 0.00001f) m_reverbZone = MakeZone(AudioEnvironmentRef, this);
}

void CoEnvironmentTrigger::OnDetached() {
  CoPlayerTrigger::OnDetached();
  RemoveEnvironmentOverrides();
  if (m_reverbZone != nullptr) m_reverbZone->Release();
  m_reverbZone = nullptr;
  DeleteModifiers();
}

// Runs on either change of the active flag, not only on switching off. Tracking begins again only
// when NotifyListeners next reports the player as entered.
void CoEnvironmentTrigger::OnActiveChanged() {
  CoPlayerTrigger::OnActiveChanged();
  RemoveEnvironmentOverrides();
}

// Also forgets the player, which stops Update from writing weights until the next entry.
void CoEnvironmentTrigger::RemoveEnvironmentOverrides() {
  m_overrides.Remove();
  m_tracked.Release();
}

void CoEnvironmentTrigger::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) {
  CoPlayerTrigger::NotifyListeners(entered, exited);
  // Exits are handled before entries, so a player listed in both loses the old overrides first and
  // then gets new ones. An exited entity that no longer resolves also counts as the tracked player
  // leaving. One match is enough because the removal covers everything.
  for (const EntityInfo& info : exited) {
    if (info.entity == m_tracked || const_cast<EntityRef&>(info.entity).Get() == nullptr) {
      RemoveEnvironmentOverrides();
      break;
    }
  }
  Entity* player = FirstPlayer();
  bool arrived = false;
  for (const EntityInfo& info : entered) arrived = arrived || SameEntity(info, player);
  if (!arrived) return;
  // The weight at the moment of entry is used for every push, so the overrides start at the
  // player's present depth instead of at full strength.
  const f32 weight = EnvironmentBlendWeight(player);
  ClimateManager* climate = ClimateManager::Get();
  if (climate != nullptr) {
    if (SetDefaultClimate) {
      // A changed default leaves no handle in m_overrides, so the player's exit does not undo it.
      if (ClimateOverride.IsValid()) climate->SetDefaultClimate(ClimateOverride);
    } else {
      climate->PushClimate(m_overrides.climateLayer, ClimateOverride, weight);
    }
    if (SetDefaultAudioEnvironment) {
      // Only a resource that resolves re-points the default entry.
      const AudioEnvironment* record = AudioRecord(AudioEnvironmentRef);
      AudioEnvironmentEntry* entry = climate->GetDefaultAudioEntry();
      if (record != nullptr && entry != nullptr) {
        // The old environment is released before the entry is pointed elsewhere, since the release
        // works on what the entry still names. If it already names this environment, release and
        // preload are skipped, but the reverb below is set again.
        if (entry->environment != AudioEnvironmentRef) {
          ReleaseAudioEnvironment(*entry);
          entry->environment = AudioEnvironmentRef;
          PreloadAudioEnvironment(AudioEnvironmentRef);
        }
        if (!record->ReverbPreset.IsEmpty())
          ApplyReverbPreset(record->ReverbPreset);
        else
          SetReverbOff();
      }
    } else {
      climate->PushAudioEnvironment(AudioEnvironmentRef, m_overrides.audioEntry, weight);
    }
  }
  if (SceneGraph* scene = SceneGraph::Get())
    scene->AddEnvironmentOverride(&m_perf, &m_post, &m_fog, m_overrides.sceneOverride, weight, false);
  // Assigned last, after the removal above may have cleared it. From here on Update follows this
  // entity.
  m_tracked.Assign(player);
}

void CoEnvironmentTrigger::Update(f32 dt) {
  CoPlayerTrigger::Update(dt);
  Entity* tracked = m_tracked.Get();
  if (tracked == nullptr) return;
  // The weight is rewritten only while the tracked entity is in the inside list. Otherwise the
  // last weights stand until an exit notification removes the overrides.
  for (const EntityInfo& info : GetEntitiesInside()) {
    if (!SameEntity(info, tracked)) continue;
    m_overrides.SetWeight(EnvironmentBlendWeight(tracked));
    return;
  }
}

// --- CoMetaEnvironment ---------------------------------------------------------

RTTIType* CoMetaEnvironment::GetStaticType() {
  return StaticTypeRecord<CoMetaEnvironment>(&Component::GetStaticType, &ClassFactory<CoMetaEnvironment>,
                                             &CoMetaEnvironment::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoMetaEnvironment::GetAttributes() {
  using C = CoMetaEnvironment;
  return ClassAttributeList<C, Component>([](Array<Attribute*>& list) {
    // Setting this attribute must go through the setter, which first takes the component off the
    // listener lists of the old triggers.
    AddAttribute(list, new (kMEMTAG_Attribute) AccessorAttribute<Array<EntityRef>, C>(
                           "EnvironmentTriggers", &C::GetEnvironmentTriggers, &C::SetEnvironmentTriggers));
    AddReferenceAttribute<RsRef<Climate>>(list, KW_ATTRIBUTE_OFFSET(C, ClimateOverride), "ClimateOverride");
    AddReferenceAttribute<RsRef<AudioEnvironment>>(list, KW_ATTRIBUTE_OFFSET(C, AudioEnvironmentRef),
                                                   "AudioEnvironment");
    AddModifierAttributes<C>(list);
  });
}

CoMetaEnvironment::CoMetaEnvironment() { Type = GetStaticType(); }

CoMetaEnvironment::~CoMetaEnvironment() {
  m_overrides.Remove();
  UnregisterEnvironmentTriggers();
  DeleteModifiers();
}

Array<EntityRef> CoMetaEnvironment::GetEnvironmentTriggers() const {
  Array<EntityRef> out(kMEMTAG_Gameplay);
  for (const Record& record : m_records) out.PushBack(record.trigger);
  return out;
}

void CoMetaEnvironment::SetEnvironmentTriggers(const Array<EntityRef>& triggers) {
  // The old records must be released while they still exist, since they hold the zones and the
  // registered flags. New records start unregistered, and Update connects them once their entities
  // resolve.
  UnregisterEnvironmentTriggers();
  for (const EntityRef& trigger : triggers) {
    Record record;
    record.trigger = trigger;
    m_records.push_back(std::move(record));
  }
}

void CoMetaEnvironment::UnregisterEnvironmentTriggers() {
  for (Record& record : m_records) {
    if (record.zone != nullptr) record.zone->Release();
    record.zone = nullptr;
    // The record keeps only an entity reference, so the trigger component is looked up again. If
    // the entity is gone there is no listener list left to leave, and only the zone needs
    // releasing.
    Entity* entity = record.trigger.Get();
    CoEnvironmentTrigger* trigger = entity != nullptr ? entity->GetComponent<CoEnvironmentTrigger>() : nullptr;
    if (record.registered && trigger != nullptr) trigger->RemoveListener(this);
  }
  m_records.clear();
}

void CoMetaEnvironment::OnDetached() {
  // The overrides go first, while the modifier lists they were added with still have their
  // contents.
  m_overrides.Remove();
  UnregisterEnvironmentTriggers();
  DeleteModifiers();
  Component::OnDetached();
}

void CoMetaEnvironment::Update(f32 dt) {
  Component::Update(dt);
  f32 sum = 0.0f;
  bool occupied = false;
  Entity* player = FirstPlayer();
  // Registration is attempted here rather than in the setter because a referenced entity may not
  // resolve yet; such a record is skipped and tried again on the next update.
  for (Record& record : m_records) {
    Entity* entity = record.trigger.Get();
    if (entity == nullptr) continue;
    CoEnvironmentTrigger* trigger = entity->GetComponent<CoEnvironmentTrigger>();
    if (!record.registered) {
      if (trigger != nullptr) {
        trigger->AddListener(this);
        // Listeners hear only of changes, so the count starts from the entities already inside.
        // Without this a player standing in the trigger at registration would be missed, and the
        // later exit would bring the count to -1.
        record.count = s32(trigger->GetEntitiesInside().Count());
        if (record.zone == nullptr) record.zone = MakeZone(AudioEnvironmentRef, trigger);
      }
      record.registered = true;
    }
    if (trigger != nullptr && record.count > 0) {
      sum += trigger->EnvironmentBlendWeight(player);
      occupied = true;
    }
  }
  if (!occupied) {
    m_overrides.Remove();
    return;
  }
  // Overlapping triggers add up but never exceed full strength: 0.7 and 0.6 give 1, while 0.3 and
  // 0.4 give 0.7.
  const f32 weight = std::min(sum, 1.0f);
  ClimateManager* climate = ClimateManager::Get();
  if (climate != nullptr) {
    // Pushes only when the stored handle no longer resolves, so moving between triggers of the
    // group keeps the same overrides. SetWeight at the end then brings existing ones to this
    // update's strength.
    if (climate->Resolve(m_overrides.climateLayer) == nullptr)
      climate->PushClimate(m_overrides.climateLayer, ClimateOverride, weight);
    if (climate->ResolveAudio(m_overrides.audioEntry) == nullptr)
      climate->PushAudioEnvironment(AudioEnvironmentRef, m_overrides.audioEntry, weight);
  }
  if (SceneGraph* scene = SceneGraph::Get())
    if (scene->ResolveEnvironmentOverride(m_overrides.sceneOverride) == nullptr)
      scene->AddEnvironmentOverride(&m_perf, &m_post, &m_fog, m_overrides.sceneOverride, weight, false);
  m_overrides.SetWeight(weight);
}

void CoMetaEnvironment::OnTriggerVolumeChanged(CoTriggerVolume* volume, const Array<EntityInfo>& entered,
                                               const Array<EntityInfo>& exited) {
  // The flag covers all records, not just the one that changed. If a player leaves A (1 to 0)
  // while B still counts 1, the overrides stay. A trigger whose entity is gone is set to 0 so it
  // cannot hold them. When nothing is left they are removed here without waiting for Update.
  bool any = false;
  for (Record& record : m_records) {
    Entity* entity = record.trigger.Get();
    if (entity == nullptr) {
      record.count = 0;
      continue;
    }
    if (entity->GetComponent<CoTriggerVolume>() == volume)
      record.count += s32(entered.Count()) - s32(exited.Count());
    any = any || record.count != 0;
  }
  if (!any) m_overrides.Remove();
}
