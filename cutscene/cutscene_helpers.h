// CutsceneHelpers: the one service through which the commands and the play
// copies act on the world. It knows the current cutscene (whoever runs a
// cutscene's code sets it first and restores the previous value after,
// CurrentCutsceneScope), resolves actor names, creates, removes, hides and
// shows actors, takes actors out of physics and control through restore
// actions, and converts cutscene space (the current play's origin) to world
// space.
//
// The manager and the play copies reach what lies above the engine base
// (the climate, the scene graph and its targets, the cameras, the players
// and their voices, the physics components, the pad, the screen fade,
// sound groups) through the virtual operations below: the base forms do
// nothing or answer "none", and the game installs a derived service
// (SetFactory) that fills them. Only the commands on the climate, the
// lights and the scene graph's shadow range and fade call those
// subsystems directly.
//
// Lifetime: created with the cutscene manager and deleted with it (Get is
// null outside). Threads: main thread only; the current cutscene is not
// locked. Failures: an unresolved name, a dead entity or no current
// cutscene give null (conversions give their input or the identity).
#pragma once

#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/math/mat4.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/memory/memory.h"
#include "core/text/name.h"
#include "core/types.h"
#include "object/entity/entity_ref.h"

struct Cutscene;
class CutsceneCommand;
class CutsceneRef;
class Entity;
class RTTIType;

// The pad as the manager's skip and pause handling reads it.
struct CutscenePad {
  bool buttonB = false;
  bool buttonX = false;
  bool buttonEsc = false;
  bool buttonSpace = false;
  // BUTTON_Space went down in this pad update.
  bool spacePressed = false;
  bool gamepadMode = false;
  // Changes with every pad update.
  u32 updateCounter = 0;
};

// The screen fade as the scene targets hold it.
struct CutsceneScreenFade {
  f32 level = 0.0f;
  f32 rate = 0.0f;
  f32 holdTime = 0.0f;
};

class CutsceneHelpers {
public:
  static CutsceneHelpers* Get();
  // How the manager makes its service (null: this base class).
  using Factory = CutsceneHelpers* (*)();
  static void SetFactory(Factory factory);
  static CutsceneHelpers* Make();

  static void* operator new(size_t size) noexcept { return MemNew(size, kMEMTAG_Cutscene); }
  static void operator delete(void* block) { MemDelete(block); }

  CutsceneHelpers() = default;
  CutsceneHelpers(const CutsceneHelpers&) = delete;
  CutsceneHelpers& operator=(const CutsceneHelpers&) = delete;
  virtual ~CutsceneHelpers() = default;

  // ---- The service's operations, in slot order ----
  virtual void OnEnterCutsceneMode(Cutscene* cutscene) { (void)cutscene; }
  virtual void OnSecondHook() {}
  // Hides every entity of the cutscene's world with a render mesh whose
  // prototype (or one it inherits from) is among the types, unless it is a
  // named actor or queued for deletion; appends a reference to each, once
  // per render mesh. Returns the list.
  virtual Array<EntityRef>& HideNonActors(Array<EntityRef>& out, Cutscene& cutscene, const Array<Name>& types);
  virtual void Hide(Entity* entity);
  virtual void Unhide(Entity* entity);
  // DisableController, StopInteraction, DisablePhysics.
  virtual void DisableActor(CutsceneCommand* command, Entity* entity);
  virtual void OnActorCreated(CutsceneCommand* command, Entity* entity) { (void)command, (void)entity; }
  virtual void DisablePhysics(CutsceneCommand* command, Entity* entity) { (void)command, (void)entity; }
  virtual void StopInteraction(CutsceneCommand* command, Entity* entity) { (void)command, (void)entity; }
  virtual void DisableController(CutsceneCommand* command, Entity* entity) { (void)command, (void)entity; }
  // A CcCreateEntity's actor kept at its top level of detail while the
  // play holds cutscene mode (unless the command says not to).
  virtual void PrepareCreatedActor(CutsceneCommand* command, Entity* entity);
  // Moves the actor to the cutscene-space place (Euler degrees) and stops
  // any physical motion (StopActorMotion).
  virtual void SetActorCutsceneTransform(Entity* entity, const vec3& position, const vec3& degrees);
  // Stops the body of a moved actor; nothing in the base.
  virtual void StopActorMotion(Entity* entity) { (void)entity; }
  // The bound actor of that name when there is one; else a new entity of
  // the prototype placed in cutscene space and bound to the name. Null
  // without a current cutscene, without a prototype or when creation fails.
  virtual Entity* CreateActor(const Name& prototype, const Name& name, u32 worldIndex, const vec3& position,
                              const quat& rotation, s32 team);
  // Unbinds the name and queues its entity for deletion (once).
  virtual void RemoveActor(const Name& name);
  // The entity to use for an actor: a character waiting to respawn is
  // re-created by the rules; otherwise the entity itself.
  virtual Entity* MapActor(Entity* entity) { return entity; }

  // ---- World reach above the engine base (the game's service) ----
  virtual Entity* GetMainCamera() { return nullptr; }
  virtual Entity* GetLocalPlayerEntity() { return nullptr; }
  virtual bool IsMultiplayerGame() { return false; }
  // The team of a created actor (only called for a team other than -2).
  virtual void SetTeam(Entity* entity, s32 team) { (void)entity, (void)team; }
  // Climate: saves the clock-paused and ambient-music flags into the play,
  // pauses the clock, stops ambient music, suppresses random weather
  // effects; and the reverse.
  virtual void PauseClimate(Cutscene& cutscene) { (void)cutscene; }
  virtual void RestoreClimate(Cutscene& cutscene) { (void)cutscene; }
  // The scene graph's cutscene-mode count moved by delta; the new count.
  // The shadow range factor goes to 1.0 on entering and at 0.
  virtual s32 AdjustSceneCutsceneCount(s32 delta);
  // Tells every live player's controller; on entering also detaches,
  // ends interactions and silences the players as the play's flags say.
  virtual void TellPlayers(Cutscene& cutscene, bool on) { (void)cutscene, (void)on; }
  // The override camera's settings back to the defaults, its script path
  // stopped.
  virtual void ResetOverrideCamera() {}
  // Letterbox off at once and the camera manager's override flag off.
  virtual void LeaveCameraOverride() {}
  // Cameras snapped to their targets, the override's script path stopped.
  virtual void SnapCameras() {}
  // Waits (bounded) until the sound group's data is ready.
  virtual void WaitForSoundGroup(const Name& group) { (void)group; }
  virtual void LoadSoundGroup(const Name& group) { (void)group; }
  virtual void ReleaseSoundGroup(const Name& group) { (void)group; }
  virtual bool IsSoundAlive(const PoolHandle& sound) { return PoolHandle::Resolve(sound) != nullptr; }
  // The screen fade; false when there is none.
  virtual bool GetScreenFade(CutsceneScreenFade& fade) { (void)fade; return false; }
  // Whether the rules let a started play wait for the screen to clear.
  virtual bool RulesAllowFadeWait() { return true; }
  // The state word of the session's network session (0 without one).
  virtual s32 GetNetworkState() { return 0; }
  // The local player's pad (the first player's in debug control); false
  // when there is no local player.
  virtual bool ReadPad(CutscenePad& pad) { (void)pad; return false; }
  // A play began to be skipped: buffered input cleared, rumble stopped,
  // the screen cut to black and cleared within half a second.
  virtual void OnSkipStarted() {}
  virtual void ShowTutorialCard(const Name& card) { (void)card; }
  // The local player's HUD hide count moved by delta (+1 hides, -1 undoes
  // one hide); false when there is no local HUD.
  virtual bool AdjustHUDHideCount(s32 delta) { (void)delta; return false; }
  // Keeps what the viewer sees resident while the play runs (only called
  // for a play in cutscene mode).
  virtual void KeepViewResident(CutsceneRef& ref) { (void)ref; }
  // Appends the Tags of the weather that dominates the climate's top
  // layer (the override layer is not consulted); nothing without weather.
  virtual void GetActiveWeatherTags(Array<Name>& out) { (void)out; }
  // The scene graph's terrain level-of-detail freeze switch (one flag).
  virtual void SetTerrainLODFreeze(bool on) { (void)on; }
  // Debug control of a preview's entity: the pad's input capture taken
  // (+1) or given back (-1), and one step of steering the entity (null:
  // gone) with the pad.
  virtual void AdjustDebugInputCapture(s32 delta) { (void)delta; }
  virtual void ControlDebugEntity(Entity* entity, f32 dt) { (void)entity, (void)dt; }

  // ---- Lookup and cutscene space ----
  // "global" and "camera": the main camera; "PlayerOne": the local player
  // (in a multiplayer game "$Avatar"); else the current cutscene's actor.
  Entity* FindActor(const Name& name);
  vec3 ToWorldPoint(const vec3& point) const;
  quat ToWorldRotation(const quat& rotation) const;
  mat4 ToWorldMatrix(const vec3& position, const quat& rotation) const;
  // The current cutscene's origin at the position, turned to the angles.
  void SetOrigin(const vec3& position, const Euler& degrees);
  // Appends the current timeline's commands of the type or a derived one.
  void FindCommandsOfType(const RTTIType* type, Array<CutsceneCommand*>& out) const;

  Cutscene* GetCurrentCutscene() const { return m_currentCutscene; }
  void SetCurrentCutscene(Cutscene* cutscene) { m_currentCutscene = cutscene; }

  // Sets the current cutscene for its scope and restores the previous one;
  // does nothing without a service.
  class CurrentCutsceneScope {
  public:
    explicit CurrentCutsceneScope(Cutscene* cutscene);
    ~CurrentCutsceneScope();
    CurrentCutsceneScope(const CurrentCutsceneScope&) = delete;
    CurrentCutsceneScope& operator=(const CurrentCutsceneScope&) = delete;

  private:
    CutsceneHelpers* m_helpers;
    Cutscene* m_previous;
  };

  bool fastForwarding = false;
  bool previewing = false;
  bool restarting = false;
  Name pendingTutorialCard;

private:
  Cutscene* m_currentCutscene = nullptr;
  s32 m_sceneCutsceneCount = 0;
};
