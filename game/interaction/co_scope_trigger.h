// CoScopeTrigger: streams one object-data scope of the level in and out:
// entering the trigger loads the scope's placed objects, statics, visuals
// and effects as an ObjectScope named "%s:%i" (the data's resource name and
// row) shifted by `Offset`; leaving removes them again. The scope's data is
// the level's entry for `ScopeToLoad` in the current game state (or
// `DebugObjectDataToLoad` when no scope is named), so a game-state switch
// re-evaluates it and reloads the scope when its data changed.
//
// The tile manager reaches the triggers of a world through the scope
// trigger hooks InstallScopeTriggerHooks puts in place.
//
// Ownership: the entity owns the component; the component owns its scope.
// Threads: the main thread. Failures: a scope without data stays unloaded.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "object/entity/component.h"

class Entity;
class ObjectScope;
struct ObjectData;

class CoScopeTrigger : public Component {
public:
  static constexpr const char* kTypeName = "CoScopeTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoScopeTrigger();
  ~CoScopeTrigger() override;

  // The data the scope is made from now (see the file comment); the null
  // handle without a level or scope entry.
  RsRef<ObjectData> GetScopeObjectData() const;
  // An entity entered or left the trigger: the scope loads or unloads.
  void OnEnter(Entity* entity);
  void OnExit(Entity* entity);
  void LoadScope();
  void UnloadScope();
  // After a game-state change: a loaded scope whose data changed is
  // unloaded and loaded again from the new data.
  void ReloadScopeIfChanged();
  void OnDetached() override;

  ObjectScope* GetScope() const { return m_scope; }
  bool IsLoaded() const { return m_scope != nullptr; }

  Name ScopeToLoad;
  RsRef<ObjectData> DebugObjectDataToLoad;
  vec3 Offset{0, 0, 0};
  // An inactive trigger loads nothing.
  bool Active = true;

private:
  ObjectScope* m_scope = nullptr;
};

// Puts the game's scope trigger hooks in place for the tile manager, and
// takes them away again.
void InstallScopeTriggerHooks();
void RemoveScopeTriggerHooks();
