#include "game/interaction/co_scope_trigger.h"

#include <cstdio>

#include "object/entity/domain.h"
#include "object/reflection/typed_attribute.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/compound_value_kinds.h"
#include "object/values/reference_value_kinds.h"
#include "resource/instances/rs_instance_mgr.h"
#include "world/level/level.h"
#include "world/level/level_data.h"
#include "world/objects/object_data.h"
#include "world/scope/object_scope.h"
#include "world/scope/scope_trigger_hooks.h"

namespace {

const Level* ScopeTriggerLevel() {
  SimulationManager* manager = SimulationManager::Get();
  const RTTIObject* level = manager != nullptr ? manager->GetLevel() : nullptr;
  return level != nullptr && IsA(level->GetType(), Level::GetStaticType()) ? static_cast<const Level*>(level)
                                                                          : nullptr;
}

void ScopeTriggersOf(SimWorld* world, Array<Component*>& out) {
  if (world != nullptr) world->GetComponentsOfType(CoScopeTrigger::GetStaticType(), out);
}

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
    for (Component* component : triggers)
      if (ObjectScope* scope = static_cast<CoScopeTrigger*>(component)->GetScope()) scopes.PushBack(scope);
  }
};

GameScopeTriggerHooks g_gameScopeTriggerHooks;

}  // namespace

RTTIType* CoScopeTrigger::GetStaticType() {
  return StaticTypeRecord<CoScopeTrigger>(&Component::GetStaticType, &ClassFactory<CoScopeTrigger>,
                                          &CoScopeTrigger::GetAttributes, kMEMTAG_Gameplay);
}

Array<Attribute*>* CoScopeTrigger::GetAttributes() {
  using C = CoScopeTrigger;
  return ClassAttributeList<C, Component>([](Array<Attribute*>& list) {
    AddAttribute(list,
                 new (kMEMTAG_Attribute) ReferenceAttribute<Name>(KW_ATTRIBUTE_OFFSET(C, ScopeToLoad), "ScopeToLoad"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<RsRef<ObjectData>>(
                           KW_ATTRIBUTE_OFFSET(C, DebugObjectDataToLoad), "DebugObjectDataToLoad"));
    AddAttribute(list, new (kMEMTAG_Attribute) ReferenceAttribute<vec3>(KW_ATTRIBUTE_OFFSET(C, Offset), "Offset"));
  });
}

CoScopeTrigger::CoScopeTrigger() { Type = GetStaticType(); }

CoScopeTrigger::~CoScopeTrigger() { UnloadScope(); }

RsRef<ObjectData> CoScopeTrigger::GetScopeObjectData() const {
  if (ScopeToLoad.IsEmpty()) return DebugObjectDataToLoad;
  const Level* level = ScopeTriggerLevel();
  const LevelData* data = level != nullptr ? level->GetLevelData() : nullptr;
  return data != nullptr ? data->FindPodScope(level->GameStateName, ScopeToLoad) : RsRef<ObjectData>();
}

void CoScopeTrigger::OnEnter(Entity*) {
  if (Active && m_scope == nullptr) LoadScope();
}

void CoScopeTrigger::OnExit(Entity*) { UnloadScope(); }

void CoScopeTrigger::LoadScope() {
  const RsRef<ObjectData> handle = GetScopeObjectData();
  Rs_InstanceMgr* resources = Rs_InstanceMgr::Get();
  if (!handle.IsValid() || resources == nullptr || handle.Row() >= resources->GetRowCount()) return;
  const char* resourceName = resources->GetResourceName(handle.Row());
  char text[256];
  std::snprintf(text, sizeof(text), "%s:%i", resourceName != nullptr ? resourceName : "", s32(handle.Row()));
  m_scope = new ObjectScope(handle, Name::Intern(text));
  m_scope->SetPosition(Offset);
  // Pinned while the three steps read it.
  resources->Lock(handle.Row(), RsTypeOf<ObjectData>::Descriptor());
  m_scope->SpawnStaticObjectsFromData();
  m_scope->SpawnVisualsAndEffects();
  m_scope->CreatePlacedObjects();
  resources->Unlock(handle.Row(), RsTypeOf<ObjectData>::Descriptor());
}

void CoScopeTrigger::UnloadScope() {
  if (m_scope == nullptr) return;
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
  FlushReleasedDomains();
  SimulationManager* manager = SimulationManager::Get();
  for (const s32 index : {s32(WORLD_Game), s32(WORLD_FX)})
    if (SimWorld* world = manager != nullptr ? manager->GetWorld(index) : nullptr) world->FlushDeletions();
}

void CoScopeTrigger::ReloadScopeIfChanged() {
  if (m_scope == nullptr || GetScopeObjectData() == m_scope->GetData()) return;
  UnloadScope();
  LoadScope();
}

void CoScopeTrigger::OnDetached() { UnloadScope(); }

void InstallScopeTriggerHooks() { SetScopeTriggerHooks(&g_gameScopeTriggerHooks); }

void RemoveScopeTriggerHooks() {
  if (GetScopeTriggerHooks() == &g_gameScopeTriggerHooks) SetScopeTriggerHooks(nullptr);
}
