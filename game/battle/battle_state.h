// The battle flow: one battle at a time, run by global functions over one
// global record (BattleFlowState), not by a component.
//
// BeginBattle requests a battle; the campaign rules call UpdateBattle once
// per game-world step and EndBattle when they change level. A tick runs the
// state machine below: fade in (0), enter the arena (1), start (2), then
// turns of begin turn (3), choose action (4), run action (5) and next actor
// (6) until one side has no live actor: victory (7) or defeat (8), then the
// fade out (9), the rewards, EndBattle and a BattleResultMessage to the
// local player's world entity. Every decision beyond the order of turns is
// the battle script's (battle_script.h): the flow calls its callbacks at
// fixed points and waits while the script keeps coroutines running.
//
// The six actor slots (0-2 the party, slot 0 the player's character; 3-5
// the enemies) point at CoBattleActor components that their entities own.
// A slot is live when its actor's isUp is set.
//
// Ownership: the record owns its texts, arrays and references; EndBattle
// releases them. Threads: the thread that steps the worlds only (the flow,
// the actors, the input, the HUD update and the script functions all run
// there, one after another). Failures: none reported; a missing script,
// arena, prototype or player entity leaves that step out.
#pragma once

#include "core/containers/array.h"
#include "core/containers/rs_ref.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "audio/sound_service.h"
#include "object/entity/entity_ref.h"

class CoBattleActor;
class CutsceneRef;
class Entity;
class RTTIPrototype;
struct Blob;
struct InventoryItemResource;
struct VirtualGamepad;

enum BattleState : s32 {
  kBATTLE_Idle = -1,
  kBATTLE_FadeIn = 0,
  kBATTLE_EnterArena = 1,
  kBATTLE_Start = 2,
  kBATTLE_BeginTurn = 3,
  kBATTLE_ChooseAction = 4,
  kBATTLE_RunAction = 5,
  kBATTLE_NextActor = 6,
  kBATTLE_Victory = 7,
  kBATTLE_Defeat = 8,
  kBATTLE_FadeOut = 9,
};

// What the player may do; the words are the script's names for them.
enum BattleInputMode : s32 {
  kBATTLEINPUT_NoInput = 0,    // "noinput"
  kBATTLEINPUT_Default = 1,    // "default"
  kBATTLEINPUT_Action = 2,     // "action"
  kBATTLEINPUT_Party = 3,      // "party"
  kBATTLEINPUT_PartyDead = 4,  // "partydead"
  kBATTLEINPUT_Dialog = 5,     // "dialog"
  kBATTLEINPUT_Prompt = 6,     // entered by StartBattlePrompt only
};

constexpr s32 kBattleSlotCount = 6;
constexpr s32 kBattlePartySlots = 3;

struct BattleActorSlots {
  CoBattleActor* slots[kBattleSlotCount] = {};
  CoBattleActor*& operator[](s32 i) { return slots[i]; }
  CoBattleActor* operator[](s32 i) const { return slots[i]; }
};

struct BattleFlowState {
  BattleState state = kBATTLE_Idle;
  BattleState previousState = kBATTLE_Idle;
  BattleState requestedState = kBATTLE_Idle;
  f64 elapsed = 0.0;
  f64 stateTime = 0.0;
  s32 currentActor = -1;
  s32 currentTarget = -1;
  s32 selectedPartyTarget = -1;
  s32 selectedEnemyTarget = -1;
  String currentAction;
  BattleInputMode inputMode = kBATTLEINPUT_NoInput;

  // The timed-button prompt (battle_prompt.h).
  s32 promptKind = -1;
  f32 promptTimeLeft = 0.0f;
  f32 promptDuration = 1.0f;
  f32 promptTuning = 1.0f;
  f32 mashProgress = 0.0f;
  s32 promptScore = -1;
  s32 promptLagScore = -1;
  s32 meterKind = -1;
  f32 resultTimer = -1.0f;
  bool success = false;
  bool failure = false;
  bool successReported = false;
  bool failureReported = false;
  f32 timeScaleCurrent = 1.0f;
  f32 timeScaleTarget = 1.0f;
  bool paused = false;
  bool tutorialPause = false;
  // The left stick (or the pad's direction) at the previous input update.
  vec2 lastStick;

  bool won = false;
  s32 xpReward = 0;
  s32 candyReward = 0;
  Array<RsRef<InventoryItemResource>> treatRewards;
  Array<Name> treatRewardNames;
  bool freeInitialHit = false;
  bool runAwayEnabled = true;
  bool infiniteActionTest = false;
  bool infiniteAllAttacksTest = false;
  bool turnLock = false;
  RTTIPrototype* enemyPrototypes[3] = {};
  EntityRef fakeHero;
  CutsceneRef* introCutscene = nullptr;
  Array<PoolHandle> battleSounds;

  BattleActorSlots actors;
};

BattleFlowState& GetBattleFlowState();
BattleActorSlots& GetBattleActorSlots();

// The pending battle globals that BeginBattle hands to the battle script:
// the script and the encounter name are used once, the table stays.
struct PendingBattleScript {
  RsRef<Blob> script;
  RsRef<Blob> encounterTable;
  String encounterName;
};
PendingBattleScript& GetPendingBattleScript();

// The configuration's autoWinAllBattles, read at start-up.
void SetAutoWinAllBattles(bool autoWin);
bool GetAutoWinAllBattles();

// Clears the application's two flags that make the sound volumes follow
// the screen fade; the application installs it (null: nothing to clear).
using BattleFadeVolumeHook = void (*)();
void SetBattleFadeVolumeHook(BattleFadeVolumeHook hook);

// Starts a battle against up to three enemy prototypes (empty names for
// none) unless one runs.
void BeginBattle(const Name& enemy1, const Name& enemy2, const Name& enemy3, bool freeInitialHit);
// Ends the running battle at once: no message, no rewards; safe when idle.
void EndBattle();
// One tick; nothing while idle.
void UpdateBattle(f32 dt);
bool IsBattleActive();
s32 FirstLivePartySlot();
s32 FirstLiveEnemySlot();
void SweepDefeatedActors();
void RemoveEnemyActor(s32 slot, bool showCandy);
void ReviveBattleActor(CoBattleActor* actor);
void ClearCurrentBattleAction();
// The animation sound hook: keeps the sounds of the acting actor.
void OnBattleAnimSound(const PoolHandle& sound, Entity* entity);

// The player's pad while a battle runs: true when the battle took it.
bool HandleBattleInput(const VirtualGamepad& pad);
