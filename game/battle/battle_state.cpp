/*
 * Runs one battle as a state machine over a single shared record. Each UpdateBattle call first
 * resumes script coroutines, then adopts requestedState, runs that state's body and advances the
 * clocks. Bodies mostly change state by writing requestedState, and the script delays the switch
 * while it has wakes pending. Begin turn, choose action and next actor are the exception, as they
 * can call one another within one tick. previousState is written at the end of a full tick, which
 * is how a body recognises its first one. EndBattle resets the whole record, so anything needed
 * afterwards must be copied out before it.
 */
#include "game/battle/battle_state.h"
#include "cutscene/cutscene.h"
#include "game/battle/battle_hud_data.h"

#include "app/script/script_marshalling.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_instance.h"
#include "effects/effect_ref.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "game/battle/battle_arena.h"
#include "game/battle/battle_camera.h"
#include "game/battle/battle_prompt.h"
#include "game/battle/battle_result_message.h"
#include "game/battle/battle_script.h"
#include "game/battle/co_battle_actor.h"
#include "game/player/co_controller_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/inventory/inventory_item_resource.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "render/scene/scene_targets.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "ui/lv_hud.h"

namespace {

constexpr f64 kFadeInHold = 0.5;
constexpr f64 kFadeOutLength = 1.0;
constexpr f32 kFadeBackDelay = 0.1f;
constexpr const char* kCandyEffect = "Particles/Effects/CandyRewardA/CandyRewardA";
// A turn chain (6 -> 3 -> 4 -> 6 ...) within one tick ends at a live actor;
// the bound only guards against a record that a script left inconsistent.
constexpr s32 kMaxChain = 32;

bool g_autoWinAllBattles = false;
BattleFadeVolumeHook g_fadeVolumeHook = nullptr;

// m_registered records whether a RemoveListener is still due. The destructor and EndBattle both
// test it, so it must be kept in step with AddListener.
class BattleIntroCutsceneListener : public CutsceneManager::CutsceneListener {
public:
  ~BattleIntroCutsceneListener() override {
    if (m_registered)
      if (CutsceneManager* manager = CutsceneManager::Get()) manager->RemoveListener(this);
  }
  void OnCutsceneDone() override;
  bool m_registered = false;
};

BattleIntroCutsceneListener g_introListener;

SceneTargets* Targets() {
  SceneGraph* scene = SceneGraph::Get();
  return scene != nullptr ? &scene->GetTargets() : nullptr;
}

// With black set the alpha jumps straight to 1, so the screen is covered from the first frame;
// otherwise it is left where it stands and only the fadeout is switched on.
void FadeOn(bool black) {
  SceneTargets* targets = Targets();
  if (targets == nullptr) return;
  targets->SetAlphaFadeout(true);
  if (black) targets->SetAlpha(1.0f);
}

void FadeOff() {
  SceneTargets* targets = Targets();
  if (targets == nullptr) return;
  targets->SetAlphaFadeout(false);
  targets->RaiseHold(kFadeBackDelay);
}

void ClearFadeVolumeFlags() {
  if (g_fadeVolumeHook != nullptr) g_fadeVolumeHook();
}

// Takes a slot counted from 0. Anything out of range gives null, so the -1 that stands for no
// actor needs no check by the caller.
CoBattleActor* SlotActor(s32 slot) {
  return slot >= 0 && slot < kBattleSlotCount ? GetBattleActorSlots()[slot] : nullptr;
}

bool IsLive(s32 slot) {
  CoBattleActor* actor = SlotActor(slot);
  return actor != nullptr && actor->isUp;
}

void SendToEntity(Message* message, Entity* entity) {
  Message* sent = message;
  SendMessage(&sent, entity);
}

void ClearSkipFlags() {
  if (CutsceneManager* manager = CutsceneManager::Get()) {
    manager->skipRequested = false;
    manager->stickySkip = false;
  }
}

// Tries the other five slots in a circle and takes the first filled one. From slot 2 with 0, 2 and
// 4 filled it tries 3, then picks 4; from 4 it tries 5, then picks 0. If no other slot is filled,
// currentActor stays. Filled does not mean live: a fallen party member can be picked, and
// RunChooseAction then passes the turn on.
void ChooseNextActor() {
  BattleFlowState& flow = GetBattleFlowState();
  const s32 from = flow.currentActor < 0 ? 0 : flow.currentActor;
  for (s32 k = 1; k <= 5; ++k) {
    const s32 slot = (from + k) % kBattleSlotCount;
    if (SlotActor(slot) != nullptr) {
      flow.currentActor = slot;
      break;
    }
  }
  // In this test mode a turn that would go to an enemy goes to slot 0 instead.
  if (flow.infiniteActionTest && flow.currentActor >= kBattlePartySlots) flow.currentActor = 0;
}

// The arena is entered before anything spawns, and both sides are spawned before doInit, whose
// result is checked against the filled slots. An intro cutscene is started only if the lead has
// one.
void EnterArenaFirstTick() {
  BattleFlowState& flow = GetBattleFlowState();
  LVHUD::SetBattleHUDUpdater(&UpdateBattleHUD);
  if (LVHUD* hud = GetLocalPlayerHUD()) hud->mode = 1;
  EnterBattleArena();
  {
    String text;
    s32 number = 0;
    CallBattleScriptCallback(&text, &number, "doSpawnEnemies");
  }
  SpawnBattleParty();
  StartBattleCamera();
  if (flow.freeInitialHit) ExecBattleScript("_freeInitialHit=true");
  s32 first = 1;
  CallBattleScriptCallback(nullptr, &first, "doInit");
  // The script counts actors from 1 and the slots count from 0. A result of 4 becomes slot 3, the
  // first enemy; if that slot is empty, slot 0 begins.
  const s32 slot = first - 1;
  flow.currentActor = SlotActor(slot) != nullptr ? slot : 0;
  CoBattleActor* lead = SlotActor(0);
  Entity* character = lead != nullptr ? lead->worldEntity.Get() : nullptr;
  CutsceneManager* manager = CutsceneManager::Get();
  // Leaving here keeps introCutscene null, which lets the EnterArena body request Start in this
  // same tick.
  if (character == nullptr || !lead->TransformationCutscene.IsValid() || manager == nullptr) return;
  for (s32 i = 1; i < kBattlePartySlots; ++i) {
    CoBattleActor* member = SlotActor(i);
    // The other party members stay hidden during the intro; the first tick of Start unhides the
    // whole party.
    if (member != nullptr && member->GetOwner() != lead->GetOwner()) SendToEntity(new HideMessage, member->GetOwner());
  }
  CutsceneRef* intro = manager->CreateCutscene(lead->TransformationCutscene);
  if (intro == nullptr) return;
  Entity* hero = CreateFakeHero(character);
  flow.fakeHero.Assign(hero);
  intro->AddNamedEntity(hero, Name::Intern("$FakePlayer"));
  intro->AddNamedEntity(lead->GetOwner(), Name::Intern("$Zuzirez"));
  if (CoTransform* transform = lead->GetOwner()->GetComponent<CoTransform>())
    intro->SetOriginTransform(mat4::FromQuatPosition(transform->GetWorldRotation(), transform->GetWorldPosition()));
  intro->GetPlayCopy()->worldIndex = 3;
  flow.introCutscene = intro;
  manager->stickySkip = true;
  g_introListener.m_cutscene = intro;
  g_introListener.m_registered = true;
  // Added before the cutscene starts, so its end cannot be missed; without that call the flow
  // would stay in EnterArena.
  manager->AddListener(&g_introListener);
  manager->StartCutscene(intro);
}

void RunBeginTurn(bool clearSkip);
void RunChooseAction();
void RunNextActor();

// The chained bodies of states 3, 4 and 6 within one tick.
s32 g_chain = 0;

// clearSkip is true when the state body calls this and false when RunNextActor chains into it. The
// next state is requested before onBeginTurn runs: if the coroutine waits, a later tick adopts
// ChooseAction, otherwise the turn goes on at once.
void RunBeginTurn(bool clearSkip) {
  BattleFlowState& flow = GetBattleFlowState();
  if (clearSkip) ClearSkipFlags();
  // Past the bound, state and requestedState both already name this state, so the next tick
  // resumes here with the count back at 0.
  if (++g_chain > kMaxChain) return;
  if (SlotActor(flow.currentActor) == nullptr) {
    flow.requestedState = flow.state = kBATTLE_NextActor;
    RunNextActor();
    return;
  }
  flow.requestedState = kBATTLE_ChooseAction;
  CallBattleScriptCoroutine("onBeginTurn");
  if (BattleScriptHasPendingWakes()) return;
  flow.state = kBATTLE_ChooseAction;
  RunChooseAction();
}

// Picks the action for an actor that is up; a fallen or missing one passes the turn on. RunAction
// is only requested, not chained into, so it begins on a later tick, once internalActionBegin has
// left no wakes pending.
void RunChooseAction() {
  BattleFlowState& flow = GetBattleFlowState();
  if (++g_chain > kMaxChain) return;
  CoBattleActor* actor = SlotActor(flow.currentActor);
  if (actor == nullptr || !actor->isUp) {
    flow.requestedState = flow.state = kBATTLE_NextActor;
    RunNextActor();
    return;
  }
  flow.successReported = false;
  flow.failureReported = false;
  String action("attack");
  // The default target is the first live actor of the other side, counted from 1 for the script.
  // If slot 3 is the first live enemy, doThink receives 4; if it changes that to 5, currentTarget
  // becomes 4. With nobody live the default is 0, which turns back into -1.
  s32 target = 1 + (flow.currentActor >= kBattlePartySlots ? FirstLivePartySlot() : FirstLiveEnemySlot());
  CallBattleScriptCallback(&action, &target, "doThink");
  flow.currentAction = action;
  flow.currentTarget = target - 1;
  flow.requestedState = kBATTLE_RunAction;
  CallBattleScriptCoroutine("internalActionBegin");
}

// Clears what the finished turn left behind, then looks for a loser before choosing who acts.
// Defeat is tested first, so if both sides fall together the battle is lost.
void RunNextActor() {
  BattleFlowState& flow = GetBattleFlowState();
  if (++g_chain > kMaxChain) return;
  flow.inputMode = kBATTLEINPUT_Default;
  flow.promptKind = -1;
  flow.promptScore = -1;
  flow.meterKind = -1;
  flow.success = false;
  flow.failure = false;
  flow.currentAction.SetText("");
  flow.currentTarget = -1;
  // previousState still reads RunAction on the first tick after an action, so a time scale changed
  // during it ends here.
  if (flow.previousState == kBATTLE_RunAction) flow.timeScaleCurrent = flow.timeScaleTarget = 1.0f;
  if (FirstLivePartySlot() == -1) {
    flow.requestedState = kBATTLE_Defeat;
    return;
  }
  if (FirstLiveEnemySlot() == -1) {
    flow.requestedState = kBATTLE_Victory;
    return;
  }
  ChooseNextActor();
  flow.requestedState = kBATTLE_BeginTurn;
  if (BattleScriptHasPendingWakes()) return;
  flow.state = kBATTLE_BeginTurn;
  RunBeginTurn(false);
}

void PayRewards(Entity* player) {
  BattleFlowState& flow = GetBattleFlowState();
  WispRules* rules = GetCurrentWispRules();
  // The test for a positive amount also guards the cast: -1 as u32 would be 4294967295 points.
  if (rules != nullptr && flow.xpReward > 0) rules->AddExperience(u32(flow.xpReward), true, true);
  if (rules != nullptr && flow.candyReward > 0) rules->AddCandy(u32(flow.candyReward));
  CoInventory* inventory = player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
  if (inventory == nullptr) return;
  for (const RsRef<InventoryItemResource>& reward : flow.treatRewards) {
    const InventoryItemResource* item = reward.IsValid() ? reward.Get() : nullptr;
    if (item == nullptr) continue;
    if (item->ItemType == kIIT_BattleItem)
      inventory->AddBattleItem(item->ItemAlias);
    else
      inventory->AddItem(reward, false);
  }
}

// After the fade out: rewards, the end, then the result to the player.
void FinishBattle() {
  BattleFlowState& flow = GetBattleFlowState();
  Entity* player = GetLocalPlayerEntity();
  auto* message = new BattleResultMessage;
  // Read before EndBattle, which resets the record and with it won and xpReward.
  const bool won = flow.won;
  if (message != nullptr) {
    message->won = won;
    message->experience = won ? flow.xpReward : 0;
  }
  if (won) PayRewards(player);
  EndBattle();
  if (message == nullptr) return;
  if (player != nullptr) {
    SendToEntity(message, player);
  } else {
    message->AddRef();
    message->Release();
  }
}

// The state body; false when the battle ended in it.
bool RunStateBody(f32 dt, bool firstTick) {
  BattleFlowState& flow = GetBattleFlowState();
  g_chain = 0;
  switch (flow.state) {
    case kBATTLE_FadeIn:
      if (firstTick) {
        PreloadBattleArenaClump();
        FadeOn(true);
      }
      // stateTime is advanced after the body. With steps of 0.25 the body sees 0, 0.25, 0.5 and
      // 0.75, and the strict comparison lets only the fourth tick pass.
      if (flow.stateTime > kFadeInHold) {
        FadeOff();
        flow.requestedState = kBATTLE_EnterArena;
      }
      flow.elapsed = 0.0;
      break;
    case kBATTLE_EnterArena:
      if (firstTick) EnterArenaFirstTick();
      // While an intro plays nothing is requested here; OnCutsceneDone makes the request instead.
      if (flow.introCutscene == nullptr) flow.requestedState = kBATTLE_Start;
      flow.elapsed = 0.0;
      break;
    case kBATTLE_Start:
      if (firstTick)
        for (s32 i = 0; i < kBattlePartySlots; ++i)
          if (CoBattleActor* actor = SlotActor(i)) SendToEntity(new UnhideMessage, actor->GetOwner());
      flow.inputMode = kBATTLEINPUT_Default;
      flow.requestedState = kBATTLE_BeginTurn;
      CallBattleScriptCoroutine("onStart");
      break;
    case kBATTLE_BeginTurn:
      RunBeginTurn(true);
      break;
    case kBATTLE_ChooseAction:
      RunChooseAction();
      break;
    case kBATTLE_RunAction: {
      CoBattleActor* actor = SlotActor(flow.currentActor);
      // The action ends when its actor is gone, down or no longer busy. If internalActionEnd then
      // waits, UpdateBattle does not reach this body again before NextActor is adopted, so the
      // callback is started once.
      if (actor == nullptr || !actor->isUp || !(actor->busyTime > 0.0f)) {
        flow.requestedState = kBATTLE_NextActor;
        CallBattleScriptCoroutine("internalActionEnd");
      }
      UpdateBattlePrompt(dt);
      break;
    }
    case kBATTLE_NextActor:
      RunNextActor();
      break;
    case kBATTLE_Victory:
      flow.requestedState = kBATTLE_FadeOut;
      ClearFadeVolumeFlags();
      // FinishBattle pays rewards only if this is set. A defeat leaves it at the false that the
      // reset gave it.
      flow.won = true;
      CallBattleScriptCoroutine("onVictory");
      break;
    case kBATTLE_Defeat:
      flow.requestedState = kBATTLE_FadeOut;
      ClearFadeVolumeFlags();
      CallBattleScriptCoroutine("onDefeat");
      break;
    case kBATTLE_FadeOut:
      if (firstTick) {
        ClearFadeVolumeFlags();
        FadeOn(false);
      }
      if (flow.stateTime > kFadeOutLength) {
        FadeOff();
        flow.requestedState = kBATTLE_Idle;
        FinishBattle();
        // The record has just been reset, so the caller must not advance clocks or store
        // previousState in it.
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

void AdvanceClocks(f32 dt) {
  BattleFlowState& flow = GetBattleFlowState();
  SweepDefeatedActors();
  flow.elapsed += f64(dt);
  flow.stateTime += f64(dt);
  TickBattleCamera(dt);
  if (IsBattleArenaLoaded()) UpdateBattleArena();
}

}  // namespace

// Clearing m_registered stops EndBattle and the destructor from removing the listener again. Start
// is only requested here; the next UpdateBattle that finds no pending wakes adopts it.
void BattleIntroCutsceneListener::OnCutsceneDone() {
  BattleFlowState& flow = GetBattleFlowState();
  m_registered = false;
  flow.requestedState = kBATTLE_Start;
  if (Entity* hero = flow.fakeHero.Get())
    if (!hero->IsMarkedForRemoval()) hero->MarkForRemoval();
  flow.fakeHero.Release();
}

BattleFlowState& GetBattleFlowState() {
  static BattleFlowState state;
  return state;
}

BattleActorSlots& GetBattleActorSlots() { return GetBattleFlowState().actors; }

PendingBattleScript& GetPendingBattleScript() {
  static PendingBattleScript pending;
  return pending;
}

void SetAutoWinAllBattles(bool autoWin) { g_autoWinAllBattles = autoWin; }
bool GetAutoWinAllBattles() { return g_autoWinAllBattles; }
void SetBattleFadeVolumeHook(BattleFadeVolumeHook hook) { g_fadeVolumeHook = hook; }

bool IsBattleActive() {
  const BattleFlowState& flow = GetBattleFlowState();
  // Both are tested because after BeginBattle state stays Idle until the first UpdateBattle.
  return flow.state != kBATTLE_Idle || flow.requestedState != kBATTLE_Idle;
}

s32 FirstLivePartySlot() {
  for (s32 i = 0; i < kBattlePartySlots; ++i)
    if (IsLive(i)) return i;
  return -1;
}

s32 FirstLiveEnemySlot() {
  for (s32 i = kBattlePartySlots; i < kBattleSlotCount; ++i)
    if (IsLive(i)) return i;
  return -1;
}

void BeginBattle(const Name& enemy1, const Name& enemy2, const Name& enemy3, bool freeInitialHit) {
  BattleFlowState& flow = GetBattleFlowState();
  // Only state is tested, so a second call before the first tick replaces the battle requested
  // earlier.
  if (flow.state != kBATTLE_Idle) return;
  // Resets the record, so every field for the new battle has to be set after this call.
  EndBattle();
  flow.freeInitialHit = freeInitialHit;
  if (g_autoWinAllBattles) {
    // Skips the arena, script set-up and turns: the battle goes through Victory and the fade out,
    // and pays 1 experience.
    flow.requestedState = kBATTLE_Victory;
    flow.inputMode = kBATTLEINPUT_NoInput;
    flow.xpReward = 1;
    return;
  }
  PendingBattleScript& pending = GetPendingBattleScript();
  InitBattleScript(pending.script, pending.encounterTable, pending.encounterName.CStr());
  pending.script = RsRef<Blob>();
  pending.encounterName.SetText("");
  const Name* names[3] = {&enemy1, &enemy2, &enemy3};
  for (s32 i = 0; i < 3; ++i) flow.enemyPrototypes[i] = names[i]->IsEmpty() ? nullptr : FindPrototype(*names[i]);
  // Applies only if no name gave a prototype; a single one found in any position is enough to
  // prevent it.
  if (flow.enemyPrototypes[0] == nullptr && flow.enemyPrototypes[1] == nullptr && flow.enemyPrototypes[2] == nullptr) {
    RTTIPrototype* trowbog = FindPrototypeByName("L1TrowbogMelee");
    flow.enemyPrototypes[0] = trowbog;
    flow.enemyPrototypes[1] = trowbog;
  }
  flow.requestedState = kBATTLE_FadeIn;
}

void EndBattle() {
  BattleFlowState& flow = GetBattleFlowState();
  CutsceneManager* manager = CutsceneManager::Get();
  if (flow.introCutscene != nullptr && manager != nullptr) {
    if (g_introListener.m_registered) {
      // Removed before the cutscene is stopped, so that stopping it cannot reach OnCutsceneDone
      // and request Start for a battle that is ending.
      manager->RemoveListener(&g_introListener);
      g_introListener.m_registered = false;
    }
    manager->StopCutscene(flow.introCutscene, true);
  }
  g_introListener.m_cutscene = nullptr;
  ClearSkipFlags();
  StopBattleCamera();
  StopAllNamedEffects();
  CloseBattleScript();
  LeaveBattleArena();
  if (LVHUD* hud = GetLocalPlayerHUD()) {
    hud->mode = 0;
    hud->ClearBattleBubble();
  }
  // Comes last because the steps above still use the record. It also empties the actor slots and
  // returns all three states to Idle.
  flow = BattleFlowState();
}

void UpdateBattle(f32 dt) {
  BattleFlowState& flow = GetBattleFlowState();
  if (flow.state == kBATTLE_Idle && flow.requestedState == kBATTLE_Idle) return;
  RefreshNamedEffects();
  ReportPromptResult(dt);
  if (BattleScriptHasPendingWakes()) {
    RunBattleScriptCoroutines();
    // Wakes still pending hold the state machine: the clocks, camera, arena and a running prompt
    // go on, but no state is adopted and previousState is kept. If the coroutines finished just
    // now, the tick continues normally.
    if (BattleScriptHasPendingWakes()) {
      SweepDefeatedActors();
      if (flow.state == kBATTLE_RunAction) UpdateBattlePrompt(dt);
      flow.elapsed += f64(dt);
      flow.stateTime += f64(dt);
      TickBattleCamera(dt);
      if (IsBattleArenaLoaded()) UpdateBattleArena();
      return;
    }
  }
  // When a turn state is about to be left, a beaten side overrides the request. If RunAction asked
  // for NextActor and no enemy is live, Victory is adopted directly.
  if (flow.requestedState != flow.state && flow.state >= kBATTLE_BeginTurn && flow.state <= kBATTLE_NextActor) {
    if (FirstLivePartySlot() == -1)
      flow.requestedState = kBATTLE_Defeat;
    else if (FirstLiveEnemySlot() == -1)
      flow.requestedState = kBATTLE_Victory;
  }
  if (flow.requestedState != flow.state) {
    flow.state = flow.requestedState;
    // Switches chained inside RunBeginTurn, RunChooseAction and RunNextActor bypass this, so
    // stateTime runs on through them.
    flow.stateTime = 0.0;
  }
  const bool firstTick = flow.previousState != flow.state;
  if (!RunStateBody(dt, firstTick)) return;
  AdvanceClocks(dt);
  flow.previousState = flow.state;
}

// Fallen party members keep their slot and only lose isUp, so they can be revived; enemies leave
// their slot for good. Hit points below zero are raised to 0 for the party, so -7 becomes 0. An
// actor with QuillanMegaphoneHack set stays up and still counts as live.
void SweepDefeatedActors() {
  BattleActorSlots& slots = GetBattleActorSlots();
  for (s32 i = 0; i < kBattleSlotCount; ++i) {
    CoBattleActor* actor = slots[i];
    if (actor == nullptr || actor->currentHitPoints > 0) continue;
    if (i < kBattlePartySlots) {
      actor->currentHitPoints = 0;
      if (!actor->QuillanMegaphoneHack) {
        actor->PlayBattleAnim(kBATTLEANIM_Fall, true);
        actor->isUp = false;
      }
    } else {
      RemoveEnemyActor(i, true);
    }
  }
}

void RemoveEnemyActor(s32 slot, bool showCandy) {
  BattleFlowState& flow = GetBattleFlowState();
  CoBattleActor* actor = SlotActor(slot);
  if (actor == nullptr) return;
  Entity* entity = actor->GetOwner();
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  // Read before the entity is marked for removal, because the candy effect is placed here. Without
  // a transform it plays at the origin.
  const vec3 position = transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
  flow.xpReward += actor->XPValue;
  if (entity != nullptr && !entity->IsMarkedForRemoval()) entity->MarkForRemoval();
  GetBattleActorSlots()[slot] = nullptr;
  if (showCandy) {
    PoolHandle handle;
    RsRef<Effect> candy(ResolveResourceIdLocked(kCandyEffect, RsTypeOf<Effect>::Descriptor()));
    PlayEffect(EffectManager::Get(), handle, candy, position, 1.0f, quat::Identity(), WORLD_Anvilworks, nullptr, -1,
               1.0f, true);
  }
  // Called after the slot is emptied, so that the script's actors are updated from the new slots.
  UpdateBattleScriptActors();
}

// Does not touch hit points. The caller has to raise them above 0, or the next SweepDefeatedActors
// puts the actor down again.
void ReviveBattleActor(CoBattleActor* actor) {
  if (actor == nullptr || actor->isUp || actor->QuillanMegaphoneHack) return;
  actor->isUp = true;
  actor->PlayBattleAnim(kBATTLEANIM_GetUp, true);
}

void ClearCurrentBattleAction() { GetBattleFlowState().currentAction.SetText(""); }

void OnBattleAnimSound(const PoolHandle& sound, Entity* entity) {
  BattleFlowState& flow = GetBattleFlowState();
  // Keeps sounds from choosing an action up to the change of actor; those from other states or
  // from entities other than the acting one are ignored.
  if (flow.state < kBATTLE_ChooseAction || flow.state > kBATTLE_NextActor) return;
  CoBattleActor* actor = SlotActor(flow.currentActor);
  if (actor != nullptr && actor->GetOwner() == entity) flow.battleSounds.PushBack(sound);
}

