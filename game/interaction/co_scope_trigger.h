// CoScopeTrigger: a player trigger that streams one object-data scope of
// the level in and out around the first player. When player slot 0 enters,
// the scope's resources start loading in the background (a preload clump
// made at attach, referenced once and preloaded at level 1) and that
// player is tracked; once the player is at least `EdgeWidth` deep inside
// (ScopeBlendWeight reaches 1) the scope's placed objects, statics,
// visuals and effects are made as an ObjectScope named "%s:%i" (the data's
// resource name and row) shifted by `Offset`; when the tracked player
// leaves, the clump reference is dropped and the scope removed again. A
// second player alone never loads anything.
//
// The scope's data is the level's entry for `ScopeToLoad` in the current
// game state (or `DebugObjectDataToLoad` when no scope is named), so a
// game-state switch re-evaluates it and reloads a loaded scope whose data
// changed. The game rules load the scopes at a spawn or teleport place
// through ForceEnter and ForceExit; scripts switch scopes on and off
// ("SetScopeEnabled", "SetScopesEnabled"; `Active` false unloads at once).
// An unload outside a world's component updates flushes the released
// domains and the game and effects worlds' deletions at once.
//
// Record "CoScopeTrigger" (parent "CoPlayerTrigger", a factory) with
// "ScopeToLoad", "DebugObjectDataToLoad", "Offset" and "EdgeWidth" (10;
// written as 1 / max(value, 0.001), read back as 1 / that) after the
// player trigger's attributes. The tile manager reaches the triggers of a
// world through the scope trigger hooks InstallScopeTriggerHooks installs.
//
// Ownership: the entity owns the component; the component owns its scope
// and its preload clump. Threads: the thread that steps the worlds.
// Failures: a scope without data (no scope name and no debug data, a name
// the level does not list, no level) stays unloaded.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "game/interaction/co_player_trigger.h"

class Clump;
class Entity;
class ObjectScope;
struct ObjectData;

class CoScopeTrigger : public CoPlayerTrigger {
public:
  static constexpr const char* kTypeName = "CoScopeTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoScopeTrigger();
  ~CoScopeTrigger() override;

  void OnAttached() override;
  void OnDetached() override;
  // The player trigger's update, then a load once the tracked player is
  // deep enough.
  void Update(f32 dt) override;
  void OnActiveChanged() override;
  void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override;

  // The data the scope is made from now (see the file comment); the null
  // handle without a level or scope entry.
  RsRef<ObjectData> GetScopeObjectData() const;
  // An entry or exit as if the update had seen it.
  void ForceEnter(const EntityInfo& info);
  void ForceExit(const EntityInfo& info);
  // 0 outside, rising to 1 at `EdgeWidth` inside.
  f32 ScopeBlendWeight(Entity* entity);
  void LoadScope();
  void UnloadScope();
  // A loaded scope whose data changed is unloaded and loaded again.
  void ReloadScopeIfChanged();

  ObjectScope* GetScope() const { return m_scope; }
  bool IsLoaded() const { return m_scope != nullptr; }
  Clump* GetPreloadClump() const { return m_clump; }
  Entity* GetTrackedEntity() { return m_tracked.Get(); }

  f32 GetEdgeWidth() const { return 1.0f / m_inverseEdgeWidth; }
  void SetEdgeWidth(f32 width);

  Name ScopeToLoad;
  RsRef<ObjectData> DebugObjectDataToLoad;
  vec3 Offset{0, 0, 0};

private:
  static Clump* CreateScopeClump(RsRef<ObjectData> handle);

  f32 m_inverseEdgeWidth = 0.1f;
  ObjectScope* m_scope = nullptr;
  EntityRef m_tracked;
  Clump* m_clump = nullptr;
};

// Puts the game's scope trigger hooks in place for the tile manager, and
// takes them away again.
void InstallScopeTriggerHooks();
void RemoveScopeTriggerHooks();
