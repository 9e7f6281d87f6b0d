// The cutscene's effect commands:
//   CcCreateEffect       spawns an effect at a place and orientation in
//                        cutscene space (a group command: its class also
//                        carries the read-only ActorName of a group);
//   CcActorCreateEffect  spawns it for a named actor, who owns it; with
//                        Attach the effect follows the actor's transform
//                        from where it was spawned on.
// Both are placed through the play's origin, never relative to the actor.
// Preload references the effect's resources once, at loading level 1, and
// never waits. When the timeline is torn down an effect that still lives
// is destroyed at once unless KeepAliveAfterCutscene; the preload clump is
// always deleted. A finished effect is left alone. Both are instant and
// ignore the skipping flag: a skipped cutscene still spawns them (and its
// teardown stops them). GoreOnly, NoGoreOnly and NoProfanityOnly are kept
// with the command for the authors; no option of the game gates the
// effect on them.
//
// Threads: main thread. Failures: an invalid effect, a clump that cannot
// be made, effects switched off or an effect without events leave the
// command without an effect; an actor that is not found makes the actor
// command do nothing, one without a transform gets the effect unattached.
#pragma once

#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "cutscene/cutscene_command.h"

class Clump;
class Effect;
class Entity;

// What both commands share: the attributes after the actor's, the effect
// handle and the preload clump.
class CutsceneEffectCommand : public CutsceneCommand {
public:
  CutsceneEffectCommand() = default;
  // Copies the attributes; the handle and the clump start empty.
  CutsceneEffectCommand(const CutsceneEffectCommand& other);
  // Stops the live effect unless it is kept, then deletes the preload
  // clump.
  ~CutsceneEffectCommand() override;

  // Effect, Orientation, KeepAliveAfterCutscene, Position, GoreOnly,
  // NoGoreOnly, NoProfanityOnly.
  static void AddEffectAttributes(Array<Attribute*>& list);

  bool Preload(f32 timeUntilStart, bool blocking) override;
  void Update(f32) override {}
  bool IsDone() override { return true; }

  const PoolHandle& GetEffectHandle() const { return m_effect; }
  const Clump* GetPreloadClump() const { return m_clump; }

  RsRef<::Effect> Effect;
  vec3 Orientation{0.0f, 0.0f, 0.0f};
  bool KeepAliveAfterCutscene = false;
  vec3 Position{0.0f, 0.0f, 0.0f};
  bool GoreOnly = false;
  bool NoGoreOnly = false;
  bool NoProfanityOnly = false;

protected:
  // Plays the effect at Position and Orientation carried through the
  // play's origin, in the play's world, for the owner (may be null).
  void Spawn(Entity* owner);
  // The group command stops only an effect it started itself.
  bool m_stopsOnlyWhenStarted = false;
  PoolHandle m_effect;

private:
  Clump* m_clump = nullptr;
};

class CcCreateEffect
    : public CutsceneCommandClass<CcCreateEffect, kCC_CreateEffect, CutsceneCommand, CutsceneEffectCommand> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcCreateEffect() { m_stopsOnlyWhenStarted = true; }
  CcCreateEffect(const CcCreateEffect& other) : CutsceneCommandClass(other) { m_stopsOnlyWhenStarted = true; }
  void Start() override { Spawn(nullptr); }
};

class CcActorCreateEffect
    : public CutsceneCommandClass<CcActorCreateEffect, kCC_ActorCreateEffect, CutsceneCommand, CutsceneEffectCommand> {
public:
  static void OwnAttributes(Array<Attribute*>& list);
  CcActorCreateEffect() = default;
  CcActorCreateEffect(const CcActorCreateEffect& other);
  void Start() override;

  Name ActorName;
  bool Attach = false;
};
