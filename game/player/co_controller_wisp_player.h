// CoControllerWispPlayer: the campaign's player controller. Once per
// simulation tick its current state receives the player's pad: it walks
// the character relative to the camera, points the interaction prompt at
// the best nearby target and starts interactions, opens the costume
// chooser, the notebook and the pause menu, runs the costume powers (a
// power stance while the power button is held, luring a creature, a timed
// eye zoom, the pirate costume's zipline ride) and swings the candy pail.
// Independently of the pad its tick narrows the camera near camera
// interest spheres, and Teleport moves the player with its followers.
//
// States, registered in this order by OnAttached ("Moving" current):
// "CoControllerWispPlayer::Moving", "::Interacting", "::ZuzirezChange",
// "::DoNothing", "::EyeAbility", "::LureAbility" (the last two derive from
// Moving); all derive from "CoControllerWispPlayer::BaseState". An
// interaction locks the machine in Interacting until it ends.
//
// It also keeps the prototype its player entity was made from, how long
// the player stays down before respawning, and which input record drives
// it (ReReadInputMapping, run when the player entity is made and bound to
// its gamepad). Its HUD is the game's (LVHUD).
//
// The registered record "CoControllerWispPlayer" (parent
// "CoControllerPlayer", a factory, tag Gameplay) has the attributes
// "RespawnDelay", "Controls", "EyeAbilityZoomTime",
// "EyeAbilityTransitionToZoomTime", "EyeAbilityFOV" (kept, the zoom is a
// fixed 33 degrees), "VessaEyeEffect", "CameraEyeEffect" and
// "VessaEyeAnim". The nine "game" script functions are registered by
// RegisterWispPlayerScriptBindings; InstallWispPlayerInventoryHooks gives
// the inventory its view of the costume power.
//
// Ownership: the entity owns the component; the prototype is not owned
// (registered prototypes outlive the entities made from them); input
// listeners are not owned and must remove themselves before they go.
// Threads: the thread that steps the worlds. Failures: missing pieces (no
// Controls, camera, inventory, locomotion, companion) are skipped, never
// reported; without an input record for the player, inputMapping is -1.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "game/player/co_controller_player.h"
#include "game/player/player_input_listener.h"
#include "object/entity/message.h"
#include "object/values/sound_cue.h"

class RTTIPrototype;
class Effect;
class AnimResource;
struct ControllerConfig;


// One candidate of an interaction-target search: an entity and the
// largest distance at which it may be chosen.
struct InteractionCandidate {
  EntityRef entity;
  f32 limit = 0.0f;
};
template <>
struct IsRelocatable<InteractionCandidate> : std::true_type {};

class CoControllerWispPlayer : public CoControllerPlayer {
public:
  static constexpr const char* kTypeName = "CoControllerWispPlayer";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  class BaseState;
  class DoNothing;
  class Moving;
  class Interacting;
  class ZuzirezChange;
  class LureAbility;
  class EyeAbility;

  // Fixed pad buttons that answer beside the mapped ones.
  static constexpr s32 kPadPause = 8;
  static constexpr s32 kPadChangeZuzirez = 17;
  static constexpr s32 kPadZuzirezPower = 18;
  static constexpr s32 kPadPauseAlt = 19;
  static constexpr s32 kPadJournal = 22;
  static constexpr s32 kPadPailBash = 23;

  CoControllerWispPlayer();
  ~CoControllerWispPlayer() override;

  // ---- Component and controller hooks -----------------------------------------
  void OnAttached() override;
  void Update(f32 dt) override;
  // The player controller's behaviour; a locomotion joining also gets the
  // body-facing request (own movement, priority 3, channel 4).
  void OnPeerAdded(Component* peer) override;
  bool GetFirstFlag() override { return true; }
  Name GetCutsceneStateName() override;
  // Moving, whatever PostCutsceneState holds.
  Name GetPostCutsceneStateName() override;
  void BeginInteraction(Entity* target) override;
  void EndInteraction(Entity* target) override;
  // The states take the pad; nothing is left for the controller.
  void HandleInput(const VirtualGamepad& pad) override { (void)pad; }
  f32 GetInteractionSearchRadius() override { return interactionSearchRadius; }
  // The game's HUD (an LVHUD), made once and kept.
  HUD* CreateHUD() override;

  // ---- Interaction target -----------------------------------------------------
  // Searches the nearby region, shows the prompt (forDisplay) and aims the
  // head at the target (or straight ahead); returns the target or null.
  Entity* UpdateInteractionTarget(bool pailBash, bool forDisplay);
  // The best candidate in front of the player; null when none qualifies.
  // (Resolving a candidate drops a dead handle, hence not const.)
  Entity* FindInteractionTarget(Array<InteractionCandidate>& candidates, const vec3& facing, bool pailBash,
                                bool forDisplay);

  // ---- Costume powers ---------------------------------------------------------
  void StartZuzirezPower();
  void EndZuzirezPower(bool playEndAnimation);
  bool CanEndZuzirezPower();
  void ApplyPowerStance();
  void RemovePowerStance(bool playEndAnimation);
  // Every ability target of the world is refreshed for the worn costume.
  void NotifyAbilityTargets();

  // ---- Teleport and listeners -------------------------------------------------
  void Teleport(f32 fadeTime, const vec3& position, const quat& rotation);
  void AddInputListener(PlayerInputListener* listener);
  void RemoveInputListener(PlayerInputListener* listener);
  const Array<PlayerInputListener*>& GetInputListeners() const { return m_listeners; }

  // The resolved Controls, or null (loaded on demand).
  ControllerConfig* GetControls();

  // ---- The campaign's spawning --------------------------------------------------
  // The input mapping's record of the player: the primary controller's,
  // or -1 when it has none. Stored in inputMapping and returned.
  virtual s32 ReReadInputMapping();
  RTTIPrototype* GetPrototype() const { return m_prototype; }
  void SetPrototype(RTTIPrototype* prototype) { m_prototype = prototype; }
  u32 GetInputMappingReads() const { return m_inputMappingReads; }

  f32 RespawnDelay = 0.0f;
  s32 inputMapping = -1;

  SoundCue notebookSound;
  RsRef<ControllerConfig> Controls;
  f32 interactionSearchRadius = 10.0f;
  f32 powerCooldown = 0.0f;
  // Where the last teleport put the player.
  vec3 lastTeleportPosition{0.0f, 0.0f, 0.0f};
  bool costumeChangeAllowed = true;
  bool notebookAllowed = true;
  bool movementAllowed = true;
  bool pailBashAllowed = true;
  bool costumeChangeOnly = false;
  bool costumePowerActive = false;
  bool powerStanceApplied = false;
  bool pailBashInteraction = false;
  f32 EyeAbilityZoomTime = 1.0f;
  f32 EyeAbilityTransitionToZoomTime = 1.0f;
  f32 EyeAbilityFOV = 0.33f;
  RsRef<Effect> VessaEyeEffect;
  RsRef<Effect> CameraEyeEffect;
  RsRef<AnimResource> VessaEyeAnim;

  // Seconds every power removal keeps the stance off.
  static constexpr f32 kPowerCooldown = 0.16666667f;

private:
  friend class BaseState;
  friend class Moving;
  friend class LureAbility;
  // The camera-interest pass of the tick.
  void UpdateCameraInterest();
  void SetMoveInput(const vec3& move);

  struct KeptCandidate {
    Entity* entity;
    f32 distance;
    f32 dot;
  };

  Array<PlayerInputListener*> m_listeners;
  // Scratch lists of the tick, kept so that a steady tick allocates
  // nothing. The world's components of one class (camera interests, power
  // volumes, ability targets) are gathered into one list, refilled by each
  // pass that walks them; none of those passes runs inside another.
  Array<InteractionCandidate> m_candidates;
  Array<KeptCandidate> m_kept;
  Array<Component*> m_worldComponents;
  RTTIPrototype* m_prototype = nullptr;
  u32 m_inputMappingReads = 0;
};

// Sent to the player when the costume chooser is closed by the pad.
class ChangedZuzirezMessage : public Message {
public:
  static constexpr const char* kTypeName = "ChangedZuzirezMessage";
  static RTTIType* GetStaticType();
  ChangedZuzirezMessage() { Type = GetStaticType(); }
};

// Sent to a creature when the lure power first holds it.
class LuredEntityMessage : public Message {
public:
  static constexpr const char* kTypeName = "LuredEntityMessage";
  static RTTIType* GetStaticType();
  LuredEntityMessage() { Type = GetStaticType(); }
};

// Sent to the player when the lure state is left.
class StoppedLuringMessage : public Message {
public:
  static constexpr const char* kTypeName = "StoppedLuringMessage";
  static RTTIType* GetStaticType();
  StoppedLuringMessage() { Type = GetStaticType(); }
};

// The horizontal (x, z) distance from a point to a box placed at a world
// transform: each axis clamped into the box, 0 inside.
f32 DistanceToBoxXZ(const vec3& point, const vec3& boxMin, const vec3& boxMax, const vec3& boxPosition,
                    const quat& boxRotation);

// The inventory's view of the costume power (once; later calls do nothing
// but keep the hooks installed).
void InstallWispPlayerInventoryHooks();
// The nine "game" script functions of the controller (once).
void RegisterWispPlayerScriptBindings();
