/*
 * Loads and unloads an ObjectScope as the first player moves through the trigger's volume.
 * NotifyListeners interprets entries and exits: an entry starts the preload and sets m_tracked, an
 * exit unloads. Update finishes a load that had to wait until the tracked player was deep enough.
 * m_scope being non-null is the single mark of a loaded scope, while m_clump outlives individual
 * loads and is replaced when the data changes. The hooks object lets outside code reach the
 * triggers of a world without knowing this class.
 */
#include "game/interaction/co_scope_trigger.h"

#include <algorithm>
#include <cstdio>

#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/hooks/session_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/clumps/clump.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"

namespace {

// The manager's level is a plain RTTIObject, so its type is checked before the cast; another type
// gives null, as does a missing manager.
const Level* ScopeTriggerLevel() {
  SimulationManager* manager = SimulationManager::Get();
  const RTTIObject* level = manager != nullptr ? manager->GetLevel() : nullptr;
  return level != nullptr && IsA(level->GetType(), Level::GetStaticType()) ? static_cast<const Level*>(level)
                                                                          : nullptr;
}

void ScopeTriggersOf(SimWorld* world, Array<Component*>& out) {
  if (world != nullptr) world->GetComponentsOfType(CoScopeTrigger::GetStaticType(), out);
}

// Both methods gather the world's triggers afresh on each call, so no list has to be kept up to
// date as triggers come and go. A null world yields an empty list and nothing happens.
class GameScopeTriggerHooks : public ScopeTriggerHooks {
public:
  void ReevaluateScopes(SimWorld* world) override {
    Array<Component*> triggers(kMEMTAG_Gameplay);
    ScopeTriggersOf(world, triggers);
    for (Component* component : triggers) static_cast<CoScopeTrigger*>(component)->ReloadScopeIfChanged();
  }
  void CollectScopes(SimWorld* world, Array<ObjectScope*>& scopes) override {
    Array<Component*> triggers(kMEMTAG_Gameplay);
    ScopeTriggersOf(world, triggers);
    // Triggers with no loaded scope return null and are left out.
    for (Component* component : triggers)
      if (ObjectScope* scope = static_cast<CoScopeTrigger*>(component)->GetScope()) scopes.PushBack(scope);
  }
};

GameScopeTriggerHooks g_gameScopeTriggerHooks;

Entity* FirstPlayer() { return GetSessionHooks().GetPlayerEntity(0); }

// Compares handles without resolving the references. A null entity matches nothing, so an empty
// player slot does not read as an arrival.
bool Holds(const Array<EntityInfo>& list, Entity* entity) {
  if (entity == nullptr) return false;
  for (const EntityInfo& info : list)
    if (info.entity.GetHandle() == entity->GetHandle()) return true;
  return false;
}

}  // namespace

RTTIType* CoScopeTrigger::GetStaticType() {
  return StaticTypeRecord<CoScopeTrigger>(&CoPlayerTrigger::GetStaticType, &ClassFactory<CoScopeTrigger>,
                                          &CoScopeTrigger::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoScopeTrigger::GetAttributes() {
  using C = CoScopeTrigger;
  return ClassAttributeList<C, CoPlayerTrigger>([](Array<Attribute*>& list) {
    AddAttribute(list,
                 new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(C, ScopeToLoad), "ScopeToLoad"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<ObjectData>>(
                           KW_ATTRIBUTE_OFFSET(C, DebugObjectDataToLoad), "DebugObjectDataToLoad"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<vec3>(KW_ATTRIBUTE_OFFSET(C, Offset), "Offset"));
    // Uses an accessor because the field stores the inverse of the width, unlike the plain values
    // above.
    AddAttribute(list,
                 new (kMEMTAG_Attribute) AccessorAttribute<f32, C>("EdgeWidth", &C::GetEdgeWidth, &C::SetEdgeWidth));
  });
}

// False watches the players in general, not just the local one; NotifyListeners then picks out
// slot 0 itself.
CoScopeTrigger::CoScopeTrigger() : CoPlayerTrigger(false) { Type = GetStaticType(); }

// The scope goes first, then the clump's remaining references are dropped to zero before it is
// deleted.
CoScopeTrigger::~CoScopeTrigger() {
  UnloadScope();
  if (m_clump != nullptr) {
    while (m_clump->GetRefCount() > 0) Clump::AdjustReference(-1, m_clump);
    Clump::Delete(m_clump);
    m_clump = nullptr;
  }
}

// The lower bound avoids a division by zero: 10 is stored as 0.1, while 0 is stored as 1000 and
// reads back as about 0.001.
void CoScopeTrigger::SetEdgeWidth(f32 width) { m_inverseEdgeWidth = 1.0f / std::max(width, 0.001f); }

RsRef<ObjectData> CoScopeTrigger::GetScopeObjectData() const {
  // The debug data serves just when no name is set; a name that the level does not list gives the
  // null handle, without falling back to it.
  if (ScopeToLoad.IsEmpty()) return DebugObjectDataToLoad;
  const Level* level = ScopeTriggerLevel();
  const LevelData* data = level != nullptr ? level->GetLevelData() : nullptr;
  return data != nullptr ? data->FindPodScope(level->GameStateName, ScopeToLoad) : RsRef<ObjectData>();
}

// Tries to make the clump from the resource itself, then falls back to a named one; the resource
// is added in both cases. Returns null if neither can be made, which callers must accept.
Clump* CoScopeTrigger::CreateScopeClump(RsRef<ObjectData> handle) {
  Clump* clump = Clump::CreateFromRef(s32(handle.Handle()));
  if (clump == nullptr) clump = Clump::CreateNamed("CoScopeTrigger");
  if (clump != nullptr) Clump::AddResource(s32(handle.Handle()), clump);
  return clump;
}

void CoScopeTrigger::OnAttached() {
  CoPlayerTrigger::OnAttached();
  const RsRef<ObjectData> handle = GetScopeObjectData();
  // A clump from an earlier attach is kept, since a detach unloads the scope but does not delete
  // the clump.
  if (handle.IsValid() && m_clump == nullptr) m_clump = CreateScopeClump(handle);
}

void CoScopeTrigger::OnDetached() {
  CoPlayerTrigger::OnDetached();
  UnloadScope();
}

void CoScopeTrigger::OnActiveChanged() {
  CoPlayerTrigger::OnActiveChanged();
  // The base empties the occupant list without a report, so NotifyListeners gets no exit and the
  // scope has to be unloaded here. This runs for a change in either direction.
  UnloadScope();
}

f32 CoScopeTrigger::ScopeBlendWeight(Entity* entity) { return EdgeBlendWeight(entity, m_inverseEdgeWidth); }

void CoScopeTrigger::Update(f32 dt) {
  CoPlayerTrigger::Update(dt);
  if (m_scope != nullptr) return;
  Entity* tracked = m_tracked.Get();
  // Being listed as inside is required as well as the depth. A load that fails leaves m_scope
  // null, so it is tried again on the next update while the player stays deep enough.
  if (tracked != nullptr && Holds(GetEntitiesInside(), tracked) && ScopeBlendWeight(tracked) >= 1.0f) LoadScope();
}

void CoScopeTrigger::NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) {
  CoPlayerTrigger::NotifyListeners(entered, exited);
  Entity* tracked = m_tracked.Get();
  // An exit counts as leaving if the tracked entity is among those gone, but also if nobody is
  // tracked or the tracked entity no longer exists. Without exits this is false whatever the
  // tracking says.
  const bool leaving = !exited.IsEmpty() && (m_tracked.GetHandle() == -1 || tracked == nullptr ||
                                             [&] {
                                               for (const EntityInfo& info : exited)
                                                 if (info.entity == m_tracked) return true;
                                               return false;
                                             }());
  Entity* player = FirstPlayer();
  const bool arriving = Holds(entered, player);
  // A fresh arrival starts the preload, a pure departure unloads, and an arrival with a scope
  // already loaded just checks whether its data has changed.
  if (arriving && !leaving && m_scope == nullptr) {
    if (m_clump != nullptr) {
      Clump::AdjustReference(1, m_clump);
      Clump::PreloadFiltered(m_clump, 1);
    }
    m_tracked.Assign(player);
    // A player who appears deep inside, for instance by a teleport, gets the scope at once; a
    // weight below 1 leaves the load to Update.
    if (ScopeBlendWeight(player) >= 1.0f) LoadScope();
  } else if (leaving && !arriving) {
    // The guard keeps an exit without a matching entry from taking the count below zero.
    if (m_clump != nullptr && m_clump->GetRefCount() > 0) Clump::AdjustReference(-1, m_clump);
    UnloadScope();
  } else if (arriving) {
    ReloadScopeIfChanged();
  }
}

void CoScopeTrigger::ForceEnter(const EntityInfo& info) {
  Array<EntityInfo>& occupants = MutableOccupants();
  // An entity already listed is not reported twice. Adding it to the real occupant list makes
  // later updates treat it as present.
  for (const EntityInfo& present : occupants)
    if (present.entity == info.entity) return;
  occupants.PushBack(info);
  Array<EntityInfo> entered(kMEMTAG_Container);
  Array<EntityInfo> exited(kMEMTAG_Container);
  entered.PushBack(info);
  NotifyListeners(entered, exited);
}

void CoScopeTrigger::ForceExit(const EntityInfo& info) {
  Array<EntityInfo>& occupants = MutableOccupants();
  // Runs backwards so that a removal does not shift entries still to be visited. The exit is
  // reported below even if the entity was not listed.
  for (s32 i = s32(occupants.Count()) - 1; i >= 0; --i)
    if (occupants[u32(i)].entity == info.entity) RemoveEntityInfoAt(&occupants, i);
  Array<EntityInfo> entered(kMEMTAG_Container);
  Array<EntityInfo> exited(kMEMTAG_Container);
  exited.PushBack(info);
  NotifyListeners(entered, exited);
}

// Expects no loaded scope, because m_scope is overwritten; the callers here check or unload first.
// An invalid handle, a missing resource manager or a row out of range returns before anything is
// changed.
void CoScopeTrigger::LoadScope() {
  const RsRef<ObjectData> handle = GetScopeObjectData();
  Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || resources == nullptr || handle.Row() >= resources->GetRowCount()) return;
  if (m_clump != nullptr) Clump::Preload(m_clump, 2);
  const char* resourceName = resources->GetResourceName(handle.Row());
  char text[256];
  // The row keeps names apart when resources share a name: "cave" in row 12 gives "cave:12". A
  // missing name gives ":12", and text beyond 255 characters is cut.
  std::snprintf(text, sizeof(text), "%s:%i", resourceName != nullptr ? resourceName : "", s32(handle.Row()));
  m_scope = new ObjectScope(handle, Name::Intern(text));
  // Set before the creation steps below, so the objects are made with the shift in place.
  m_scope->SetPosition(Offset);
  // Pinned while the three steps read it.
  resources->Lock(handle.Row(), RsTypeOf<ObjectData>::Descriptor());
  m_scope->SpawnStaticObjectsFromData();
  m_scope->SpawnVisualsAndEffects();
  m_scope->CreatePlacedObjects();
  resources->Unlock(handle.Row(), RsTypeOf<ObjectData>::Descriptor());
}

void CoScopeTrigger::UnloadScope() {
  // Happens even with no scope loaded, so a player who was tracked but not yet deep enough no
  // longer triggers a load from Update.
  m_tracked.Release();
  if (m_scope == nullptr) return;
  // The entities are deleted while the domain is still registered, and the scope's link to it is
  // cleared before the scope itself is deleted.
  if (Domain* domain = m_scope->GetDomain()) {
    domain->DeleteEntities();
    domain->Release();
    UnregisterDomain(domain);
    m_scope->ClearDomain();
  }
  delete m_scope;
  m_scope = nullptr;
  // Inside a world's component updates the step's own flush follows.
  if (!IsOutsideComponentUpdates()) return;
  // Outside component updates no step's flush is about to follow, so the released domains and
  // queued deletions are dealt with here.
  FlushReleasedDomains();
  SimulationManager* manager = SimulationManager::Get();
  for (const s32 index : {s32(WORLD_Game), s32(WORLD_FX)})
    if (SimWorld* world = manager != nullptr ? manager->GetWorld(index) : nullptr) world->FlushDeletions();
}

void CoScopeTrigger::ReloadScopeIfChanged() {
  if (m_scope == nullptr) return;
  const RsRef<ObjectData> handle = GetScopeObjectData();
  // An unchanged handle returns early, so a game-state switch that maps to the same data does not
  // rebuild the scope.
  if (handle == m_scope->GetData()) return;
  Clump* next = handle.IsValid() ? CreateScopeClump(handle) : nullptr;
  // The new clump is made and referenced before the old one is let go. If the new handle is
  // invalid, next stays null, LoadScope returns early and the trigger ends up unloaded without a
  // clump.
  if (next != nullptr) Clump::AdjustReference(1, next);
  UnloadScope();
  if (m_clump != nullptr) {
    while (m_clump->GetRefCount() > 0) Clump::AdjustReference(-1, m_clump);
    Clump::Delete(m_clump);
  }
  m_clump = next;
  // Loads without testing the depth again, since the scope being replaced was already loaded.
  LoadScope();
}

void InstallScopeTriggerHooks() { SetScopeTriggerHooks(&g_gameScopeTriggerHooks); }

void RemoveScopeTriggerHooks() {
  // Hooks that someone else has installed since are left in place.
  if (GetScopeTriggerHooks() == &g_gameScopeTriggerHooks) SetScopeTriggerHooks(nullptr);
}
