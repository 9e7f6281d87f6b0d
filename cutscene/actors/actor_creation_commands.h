// The commands that bring actors into a cutscene and take entities out of
// the world:
//   CcCreateEntity  puts a named actor into the play: found ("PlayerOne",
//                   "$" names outside preview, bound "^" names) or created
//                   from PrototypeName at a cutscene-space place (plus an
//                   optional locator's world place, added unrotated); kept
//                   at its top level of detail with its textures pinned
//                   while the play is in cutscene mode; at the end of the
//                   play destroyed, or, when kept, handed back to the game
//                   standing on the ground. It stays active until the
//                   timeline is torn down.
//   CcKillEntity    kills a named entity of the game (its damageable
//                   component's Kill) or queues it for deletion at once.
// Both act on skipped plays too; the skipping flag only stops the preload
// copy.
//
// Ownership: a create command holds a counted reference to its actor, to
// every actor it forced to the top level, its texture pins and its actor
// clump, all released by its destructor. Threads: main thread. Failures:
// every missing piece ends the step quietly; a position or angle that is
// not finite makes the create command do nothing but log one warning.
#pragma once

#include "core/containers/array.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"

class Clump;
class CoRenderMesh;
class RTTIPrototype;

class CcCreateEntity : public CutsceneCommandClass<CcCreateEntity, kCC_CreateEntity> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcCreateEntity() = default;
  CcCreateEntity(const CcCreateEntity& other);
  // The end of the actor's part in the play, then the restore actions.
  ~CcCreateEntity() override;

  bool Preload(f32 timeUntilStart, bool blocking) override;
  void Start() override;
  void Update(f32 dt) override;
  bool IsDone() override { return false; }

  // Keeps the actor at level of detail 0 for the rest of the play: counts
  // its render mesh's forced-top count up, puts its mesh set and textures
  // into the actor clump and pins each texture once.
  void ForceTopLOD(Entity* actor);
  // The clump that holds what the actor needs (null before any).
  Clump* GetActorClump() const { return m_actorClump; }
  Entity* GetActor() { return m_actor.Get(); }
  bool WillDestroyAtEnd() const { return m_destroyAtEnd; }

  Name ActorName;
  // The prototype by name, looked up when the command preloads or starts
  // (the packs are written where no prototype is loaded, so a resolved
  // reference would not survive packing); m_prototype holds it counted.
  Name PrototypeName;
  bool KeepAliveAfterCutscene = false;
  vec3 Orientation{0.0f, 0.0f, 0.0f};
  vec3 Position{0.0f, 0.0f, 0.0f};
  bool EnableGameInteractivity = false;
  bool DisableAbsoluteAnimation = false;
  bool DontForceTopLOD = false;
  Name Locator;
  bool UseTeamTypeOverride = false;
  bool SnapToGround = true;

private:
  // The prototype PrototypeName names, counted once found; null when none.
  RTTIPrototype* Prototype();
  Clump* ActorClump();
  void PutOnGround(Entity* actor);

  PrototypeRef m_prototype;
  CoRenderMesh* m_preloadCopy = nullptr;
  EntityRef m_actor;
  bool m_destroyAtEnd = false;
  Array<EntityRef> m_forcedActors{kMEMTAG_Cutscene};
  Array<s32> m_pinnedTextures{kMEMTAG_Cutscene};
  Clump* m_actorClump = nullptr;
};

class CcKillEntity : public CutsceneCommandClass<CcKillEntity, kCC_KillEntity> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcKillEntity() = default;
  CcKillEntity(const CcKillEntity& other)
      : CutsceneCommandClass(other), EntityName(other.EntityName), DestroyImmediately(other.DestroyImmediately) {}

  void Start() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  Name EntityName;
  bool DestroyImmediately = false;
};
