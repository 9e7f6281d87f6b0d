// CoBattleActor: the component every combatant of a battle carries (the
// party members and the enemies in the battle flow's six slots).
//
// It holds the combatant's battle data (animations by battle animation
// index, the Attack, Special and Magic actions with their frame marks, hit
// points, level, experience value, names and effects) and plays the visible
// side of a turn: PlayBattleAnim starts an action or a reaction and keeps
// the actor busy (busyTime) while it lasts; the update runs the action's
// clock at the battle's playback speed and, when the clock passes a mark,
// starts the timed-button prompt, fires the script's action trigger (or
// launches a projectile), makes the target flinch and asks the script to
// zoom or cut the camera. Between actions it returns to its home spot
// (0.15 s of scaled time) and plays its idle effect.
//
// Frames are 1/30 s of the action's own scaled clock: a mark at frame f
// fires in the update whose clock interval [t0, t0 + s) holds f / 30;
// frames below 0 never fire. A megaphone prop (QuillanMegaphoneHack) hands
// its animation requests to the Quillan that carries it, following at most
// six such hand-overs.
//
// Record "CoBattleActor" (parent Component, factory, tag 41); the plain
// record "BattleActionData". The Anims text is keyed by the kBATTLEANIM_
// names (registered with the game's script enums at start-up); a value
// of 11 or more is refused ("invalid enum value (%s = %d,
// limit %u)").
//
// Ownership: the entity owns the component; blend nodes belong to the
// blend stack (this actor is their delete listener). Threads: the thread
// that steps the worlds. Failures: missing pieces (animation, skeleton,
// slot, script state) silence the operation.
#pragma once

#include "anim/blend/blend_node.h"
#include "core/containers/array.h"
#include "core/containers/handle_pool.h"
#include "core/containers/rs_ref.h"
#include "core/containers/tuple.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/string.h"
#include "game/script_enums.h"
#include "object/entity/component.h"
#include "object/entity/entity_ref.h"
#include "object/prototype/prototype_ref.h"
#include "object/reflection/type_identity.h"

class AnimResource;
class BlendNode_Control;
struct Cutscene;
class Effect;

// The battle animation indexes and prompt kinds (game/script_enums.h) as
// the actor uses them: -1 for none, 11 animations.
constexpr s32 kBATTLEANIM_NONE = -1;
constexpr s32 kBATTLEANIM_Count = 11;
constexpr BattlePrompt kBATTLEPROMPT_None = BattlePrompt(-1);

// One battle action: its prompt, its frame marks and what it plays.
struct BattleActionData {
  static constexpr const char* kTypeName = "BattleActionData";
  static Array<Attribute*>* GetAttributes();

  BattlePrompt MiniGameType = kBATTLEPROMPT_None;
  s32 MiniGameStartFrame = 40;
  f32 MiniGameDuration = 0.8f;
  bool MiniGameTimeRamping = true;
  f32 MiniGameTuning = 1.0f;
  s32 GameplayEventFrame = -1;
  s32 ThreatenEventFrame = -1;
  s32 CameraCutFrame = -1;
  s32 CameraZoomFrame = -1;
  bool RotateToTarget = false;
  PrototypeRef ProjectileProto;
  RsRef<::Cutscene> Cutscene;
  RsRef<::Effect> Effect;

  // The frame of the camera cut: CameraCutFrame, or GameplayEventFrame - 10
  // when it is -1.
  s32 GetCameraCutFrame() const { return CameraCutFrame == -1 ? GameplayEventFrame - 10 : CameraCutFrame; }
};
KW_TYPE_NAME(BattleActionData, "BattleActionData");

class CoBattleActor : public Component, public BlendNode::DeleteListener {
public:
  static constexpr const char* kTypeName = "CoBattleActor";
  static RTTIType* GetStaticType();
  static Array<Attribute*>* GetAttributes();

  CoBattleActor();
  ~CoBattleActor() override;

  void Update(f32 dt) override;
  // Shows the actor at full opacity at once.
  void OnPostConstruction() override;
  bool OnDelete(BlendNode* node) override;

  // Plays a battle action or reaction (index -1 reverses a held
  // Threatened pose). True when something was started; false for a
  // reversal, an actor that is down and an index outside -1..10.
  bool PlayBattleAnim(s32 index, bool minigameEnabled);
  void PlayAnimResource(RsRef<AnimResource> anim, bool hold);
  void PlayThreatened();
  void StopThreatened();
  void SetHome(const vec3& position, const quat& rotation);
  void ReleaseStickyHitReact();
  void GetAnchorTransform(vec3& position, quat& rotation);
  // The action record of index 1-3, else null.
  BattleActionData* GetActionData(s32 index);
  // The record of the running action while a node plays it, else null.
  BattleActionData* GetCurrentActionData();
  bool IsBusy() const { return busyTime > 0.0f; }

  RsRef<AnimResource> Anims[kBATTLEANIM_Count];
  BattleActionData Attack;
  BattleActionData Special;
  BattleActionData Magic;
  // Prototypes set it; an actor made without one is worth nothing.
  s32 XPValue = 0;
  s32 HitPoints = 10;
  s32 MonsterLevel = 1;
  String MonsterName;
  String MonsterAI;
  Array<Tuple<String, String>> ActionUITextPairs;
  RsRef<Effect> IdleEffect;
  RsRef<Effect> TargetSelectionEffect;
  RsRef<Cutscene> TransformationCutscene;
  RsRef<AnimResource> overrideHitReact;
  bool QuillanMegaphoneHack = false;
  bool StickyHitReact = false;
  f32 MaxTrackingHeight = 1000.0f;

  s32 currentHitPoints = 10;
  vec3 homePosition{0.0f, 0.0f, 0.0f};
  quat homeRotation = quat::Identity();
  bool hasHome = false;
  bool isUp = true;
  bool Targettable = true;
  bool hideWhenDone = false;
  bool minigameEnabled = false;
  bool holdingPose = false;
  s32 currentAction = -1;
  f32 playbackSpeed = 1.0f;
  f32 busyTime = 0.0f;
  f32 animLength = 0.0f;
  f32 actionTime = 0.0f;
  BlendNode_Control* threatenNode = nullptr;
  BlendNode_Control* currentNode = nullptr;
  PoolHandle idleEffectHandle;
  EntityRef worldEntity;
  // The battle-stamp action pair: action name and its interface text.
  String stampActionName;
  String stampActionText;
  bool stickyHold = false;
  vec3 stickyPosition{0.0f, 0.0f, 0.0f};
  quat stickyRotation = quat::Identity();
  f32 returnProgress = 0.0f;
  vec3 returnStartPosition{0.0f, 0.0f, 0.0f};
  quat returnStartRotation = quat::Identity();

private:
  // The actor that takes this one's animation requests: itself, or for a
  // megaphone prop its carrier's actor (null when there is none).
  CoBattleActor* Redirected();
  BlendNode_Control* StartNode(RsRef<AnimResource> anim, s32 layer, bool hold, f32 rate);
  void PlayActionCutscene(s32 index, BattleActionData& action);
  void RunMarks(BattleActionData& action, f32 t0, f32 s);
  void ReturnHome(f32 s);
  void UpdateIdleEffect(bool busy);
  void UpdateMegaphone();
};

// The entity of the first enemy whose entity was made from "Quillan" or
// "QuillanNoMegaphone", or null.
Entity* FindMegaphoneCarrier();
// An entity of the prototype at the origin, identity rotation.
Entity* CreateBattleEntityFromPrototype(class Domain* domain, class RTTIPrototype* prototype, class SimWorld* world);
