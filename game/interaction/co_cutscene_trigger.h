// CoCutsceneTrigger: a player trigger (local player only by default) that
// plays a cutscene when the local player walks in: the next of its
// `Cutscenes` in list order (wrapping after the last), placed at the
// world position and rotation of `TransformEntity` when that entity lives,
// with the first min(aliases, entities) pairs of `CutsceneAliases` and
// `CutsceneEntities` bound as named actors (gone entities skipped), in the
// domain of the trigger's entity.
//
// `PlayOnce` (the default) plays only once ever; otherwise the next
// cutscene plays at the first change of the occupants after the previous
// one ended. Nothing new starts while one plays. `StopOnExit` stops the
// running cutscene at once when everybody has left (and on detach);
// `PlayForever` keeps it playing until it is stopped. An empty
// `Cutscenes` list creates nothing (the trigger then counts as playing
// until a stop-on-exit clears it).
//
// It listens to the cutscene manager for the end of its cutscene.
// "BindEntityToCutsceneTrigger" (game table) binds entities at run time.
//
// Record "CoCutsceneTrigger" (parent "CoPlayerTrigger", a factory) with
// "PlayOnce", "PlayForever", "StopOnExit", "Cutscene" (the first entry of
// the list), "Cutscenes", "CutsceneAliases", "CutsceneEntities",
// "TransformEntity" after the player trigger's attributes.
//
// Ownership: the manager owns the cutscene instances; the trigger holds
// entity references. Threads: the thread that steps the worlds.
// Failures: none reported.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/text/name.h"
#include "cutscene/cutscene_manager.h"
#include "game/interaction/co_player_trigger.h"
#include "object/entity/entity_ref.h"

struct Cutscene;

class CoCutsceneTrigger : public CoPlayerTrigger, public CutsceneManager::CutsceneListener {
public:
  static constexpr const char* kTypeName = "CoCutsceneTrigger";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoCutsceneTrigger();
  ~CoCutsceneTrigger() override;

  void OnDetached() override;
  void NotifyListeners(const Array<EntityInfo>& entered, const Array<EntityInfo>& exited) override;
  void OnCutsceneDone() override;

  // Binds the entity to the alias for the plays to come (null: nothing).
  void AddCutsceneEntity(Entity* entity, const Name& alias);

  RsRef<Cutscene> GetFirstCutscene() const;
  void SetFirstCutscene(RsRef<Cutscene> cutscene);
  bool IsPlaying() const { return m_playing; }
  bool HasPlayed() const { return m_hasPlayed; }
  CutsceneRef* GetCurrentCutscene() const { return m_current; }

  bool PlayOnce = true;
  bool StopOnExit = false;
  bool PlayForever = false;
  Array<RsRef<Cutscene>> Cutscenes{kMEMTAG_Gameplay};
  Array<Name> CutsceneAliases{kMEMTAG_Gameplay};
  Array<EntityRef> CutsceneEntities{kMEMTAG_Gameplay};
  EntityRef TransformEntity;

private:
  void PlayNextCutscene();
  void StopForExit();

  bool m_playing = false;
  bool m_hasPlayed = false;
  u32 m_nextIndex = 0;
  CutsceneRef* m_current = nullptr;
};
