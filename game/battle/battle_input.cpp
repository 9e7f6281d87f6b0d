// The player's pad during a battle (HandleBattleInput, declared in
// battle_state.h): the pause screen, the two target cursors, the choice of
// the party's action and target, the dialogue and the prompt's judging.
// A choice always ends in input mode 1; the script reads currentAction and
// currentTarget afterwards.
#include <cmath>

#include "app/input/input_constants.h"
#include "app/input/virtual_gamepad.h"
#include "audio/sound_service.h"
#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_prompt.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "game/session/wisp_rules.h"
#include "object/entity/entity.h"
#include "object/reflection/rtti_type.h"
#include "object/values/sound_cue.h"
#include "ui/screens/ingame_gui.h"

namespace battle_input {

constexpr f32 kRepeatDelay = 0.2f;
// Timer and dt are floats, so their difference on the first update of a hold may miss zero by a
// rounding error.
constexpr f32 kTimerTolerance = 1e-5f;
// Party and enemies share one slot array, with the enemies directly after the party.
constexpr s32 kFirstEnemySlot = kBattlePartySlots;

const SoundCue& CursorMoveCue() {
  static const SoundCue cue = [] {
    SoundCue made;
    made.Name = Name::Intern("SFX/UI/Common/CursorMove");
    return made;
  }();
  return cue;
}

const SoundCue& SelectCue() {
  static const SoundCue cue = [] {
    SoundCue made;
    made.Name = Name::Intern("SFX/UI/Common/Select");
    return made;
  }();
  return cue;
}

void PlayMenuSound(const SoundCue& cue) {
  PoolHandle handle;
  PlaySoundEvent(cue, handle);
}

// A held direction fires when its timer has just started, then each time
// its timer crosses a multiple of the repeat delay past the first.
bool Fires(f32 timer, f32 dt) {
  // A timer equal to dt means that the hold began in this update.
  if (std::fabs(timer - dt) < kTimerTolerance) return true;
  if (!(timer > kRepeatDelay)) return false;
  // With dt 0.02, a timer of 0.21 fires because 0.21 / 0.2 floors to 1 and 0.19 / 0.2 to 0. At
  // 0.23 both floor to 1 and nothing fires.
  return std::floor(timer / kRepeatDelay) != std::floor((timer - dt) / kRepeatDelay);
}

// Null for a slot outside the array as well as for an empty one, so callers may pass -1 for
// "nobody".
CoBattleActor* SlotActor(s32 slot) {
  return slot >= 0 && slot < kBattleSlotCount ? GetBattleActorSlots()[slot] : nullptr;
}

bool EnemyAcceptable(s32 slot) {
  CoBattleActor* actor = SlotActor(slot);
  return actor != nullptr && actor->isUp && actor->Targettable;
}

// downToo drops the isUp test and so widens the choice: members still standing stay acceptable.
bool PartyAcceptable(s32 slot, bool downToo) {
  CoBattleActor* actor = SlotActor(slot);
  return actor != nullptr && (downToo || actor->isUp);
}

// Keeps the enemy cursor on a live, targettable enemy (or -1).
void SettleEnemyCursor(BattleFlowState& flow) {
  // An earlier update may have found no acceptable enemy and left -1. Starting again at the first
  // enemy slot lets the cursor come back once one is targettable.
  if (flow.selectedEnemyTarget == -1) flow.selectedEnemyTarget = kFirstEnemySlot;
  for (s32 tries = 0; tries < 3; ++tries) {
    if (EnemyAcceptable(flow.selectedEnemyTarget)) return;
    const s32 next = flow.selectedEnemyTarget + 1;
    // A cursor outside the enemy range is pulled to its first slot, which also gives the wrap
    // after the last one.
    flow.selectedEnemyTarget = next >= kBattleSlotCount || next < kFirstEnemySlot ? kFirstEnemySlot : next;
  }
  flow.selectedEnemyTarget = -1;
}

// The party counterpart of SettleEnemyCursor. The input mode decides whether a downed member may
// keep the cursor, so a change of mode can move it.
void SettlePartyCursor(BattleFlowState& flow) {
  const bool downToo = flow.inputMode == kBATTLEINPUT_PartyDead;
  if (flow.selectedPartyTarget == -1) flow.selectedPartyTarget = 0;
  for (s32 tries = 0; tries < 3; ++tries) {
    if (PartyAcceptable(flow.selectedPartyTarget, downToo)) return;
    const s32 next = flow.selectedPartyTarget + 1;
    flow.selectedPartyTarget = next >= kBattlePartySlots || next < 0 ? 0 : next;
  }
  flow.selectedPartyTarget = -1;
}

// One step of a cursor through `count` slots from `first`, with
// wrap-around.
s32 StepSlot(s32 slot, s32 step, s32 first, s32 count) { return first + ((slot - first + step) % count + count) % count; }

void MoveEnemyCursor(BattleFlowState& flow, s32 step) {
  const s32 start = flow.selectedEnemyTarget;
  // Refuses the -1 that SettleEnemyCursor leaves when no enemy is acceptable; StepSlot expects a
  // slot inside its range.
  if (start < kFirstEnemySlot || start >= kBattleSlotCount) return;
  s32 at = start;
  for (s32 k = 0; k < 3; ++k) {
    // With three slots, stepping -1 from the first gives (-1 % 3 + 3) % 3 = 2, the last slot.
    // StepSlot adds the count because % keeps the minus sign.
    at = StepSlot(at, step, kFirstEnemySlot, kBattleSlotCount - kFirstEnemySlot);
    if (EnemyAcceptable(at)) break;
  }
  // Coming back to the start, or ending on an unacceptable slot, means there is no other enemy to
  // choose; the cursor then stays put and no sound plays.
  if (at == start || !EnemyAcceptable(at)) return;
  flow.selectedEnemyTarget = at;
  PlayMenuSound(CursorMoveCue());
}

void MovePartyCursor(BattleFlowState& flow, s32 step) {
  const bool downToo = flow.inputMode == kBATTLEINPUT_PartyDead;
  const s32 start = flow.selectedPartyTarget;
  if (start < 0 || start >= kBattlePartySlots) return;
  s32 at = start;
  for (s32 k = 0; k < 3; ++k) {
    at = StepSlot(at, step, 0, kBattlePartySlots);
    if (PartyAcceptable(at, downToo)) break;
  }
  // As with the enemies, the sound marks a real move: with a single acceptable member nothing
  // changes.
  if (at == start || !PartyAcceptable(at, downToo)) return;
  flow.selectedPartyTarget = at;
  PlayMenuSound(CursorMoveCue());
}

// The pause press: true when it took the update.
bool HandleBattlePause(const VirtualGamepad& pad, const BattleFlowState& flow) {
  if (flow.inputMode == kBATTLEINPUT_NoInput) return false;
  if (!pad.WasJustPressed(BUTTON_Start) && !pad.WasJustPressed(BUTTON_Esc)) return false;
  WispRules* rules = GetCurrentWispRules();
  if (rules == nullptr || rules->ingameGUI.GetShownState() != IngameGUI::kStateHidden) return false;
  // A press during a cutscene is used up without opening the pause screen, so the same press can't
  // reach the battle controls either.
  if (CutsceneManager::IsCutscenePlaying()) return true;
  RequestIngameGUIState(rules->ingameGUI, IngameGUI::kStatePause);
  return true;
}

// What the acting actor offers in this update, gathered before the mode switch. The defaults stand
// for no stamp, no special and no cooldown.
struct ActorOptions {
  bool hasStamp = false;
  String special;
  f32 cooldown = 0.0f;
};

// Action and target are stored together, and leaving the choice mode keeps later presses from
// replacing them. The target is the enemy cursor for each action, "retreat" included.
void Choose(BattleFlowState& flow, const char* action) {
  flow.currentAction.SetText(action);
  flow.currentTarget = flow.selectedEnemyTarget;
  flow.inputMode = kBATTLEINPUT_Default;
}

void ChooseAction(BattleFlowState& flow, const VirtualGamepad& pad, CoBattleActor* actor, const ActorOptions& options) {
  // The branches exclude each other, so of several buttons pressed in one update the first in this
  // order wins: attack, special, stamp, retreat.
  if (pad.WasJustPressed(BUTTON_X)) {
    // The first pair names the attack; an actor without pairs uses plain "attack".
    const String attack = actor->ActionUITextPairs.Count() > 0 ? actor->ActionUITextPairs[0].a : String("attack");
    Choose(flow, attack.CStr());
  } else if (options.special.Length() != 0 && pad.WasJustPressed(BUTTON_Y) && options.cooldown == 0.0f) {
    const String special = options.special;
    Choose(flow, special.CStr());
    // The special is recorded under the type name of the actor's entity, not under the action's
    // name, and is skipped if the actor has no owner.
    Entity* owner = actor->GetOwner();
    const RTTIType* type = owner != nullptr ? owner->GetType() : nullptr;
    if (WispRules* rules = GetCurrentWispRules())
      if (type != nullptr) rules->RecordBattleSpecial(type->Name);
  } else if (options.hasStamp && (pad.WasJustPressed(BUTTON_B) || pad.WasJustPressed(BUTTON_Shift))) {
    const String stamp = actor->stampActionName;
    Choose(flow, stamp.CStr());
  } else if (flow.runAwayEnabled && ((pad.IsHeld(BUTTON_TriggerLeft) && pad.IsHeld(BUTTON_TriggerRight)) ||
                                     pad.IsHeld(BUTTON_R))) {
    // Retreat tests held buttons rather than fresh presses, so the two triggers need not go down
    // in the same update.
    Choose(flow, "retreat");
  }
}

// A confirms the party cursor as the target, while B or Shift hands back the enemy cursor. The
// action chosen earlier stays as it is in both cases.
void PickPartyMember(BattleFlowState& flow, const VirtualGamepad& pad, bool leftFired, const vec2& move) {
  if (pad.WasJustPressed(BUTTON_A)) {
    flow.currentTarget = flow.selectedPartyTarget;
    flow.inputMode = kBATTLEINPUT_Default;
    PlayMenuSound(SelectCue());
  } else if (pad.WasJustPressed(BUTTON_B) || pad.WasJustPressed(BUTTON_Shift)) {
    flow.currentTarget = flow.selectedEnemyTarget;
    flow.inputMode = kBATTLEINPUT_Default;
    PlayMenuSound(SelectCue());
  } else if (leftFired) {
    // Down (0, -1) and left (-1, 0) both sum to -1 and step forward; up and right step back.
    MovePartyCursor(flow, move.x + move.y < 0.0f ? 1 : -1);
  }
}

}  // namespace battle_input

bool HandleBattleInput(const VirtualGamepad& pad) {
  BattleFlowState& flow = GetBattleFlowState();
  if (flow.state == kBATTLE_Idle) return false;
  if (battle_input::HandleBattlePause(pad, flow)) return true;
  // Both cursors are settled before any button is read, so a choice can't pick up a cursor still
  // resting on an actor that went down since the last update.
  battle_input::SettleEnemyCursor(flow);
  battle_input::SettlePartyCursor(flow);

  const f32 dt = pad.lastDt;
  vec2 move(pad.sticks[0].x, pad.sticks[0].y);
  bool leftFired = battle_input::Fires(pad.stickTimers[0][VirtualGamepad::kTimerDiagonalYX], dt);
  const bool rightFired = battle_input::Fires(pad.stickTimers[1][VirtualGamepad::kTimerDiagonalYX], dt);
  // Prompt mode skips the D-pad so that move stays the raw stick position. It is saved as
  // lastStick below, and the stick prompt measures travel from it.
  if (flow.inputMode != kBATTLEINPUT_Prompt) {
    struct PadDirection {
      s32 button;
      vec2 move;
    };
    static const PadDirection kDirections[] = {{BUTTON_DPadUp, vec2(0.0f, 1.0f)},
                                               {BUTTON_DPadDown, vec2(0.0f, -1.0f)},
                                               {BUTTON_DPadLeft, vec2(-1.0f, 0.0f)},
                                               {BUTTON_DPadRight, vec2(1.0f, 0.0f)}};
    for (const PadDirection& direction : kDirections) {
      // The first direction that fires replaces the stick's move; the table's order settles it
      // when several are held.
      if (!pad.IsHeld(direction.button) || !battle_input::Fires(pad.holdTimes[direction.button], dt)) continue;
      move = direction.move;
      leftFired = true;
      break;
    }
  }

  CoBattleActor* actor = battle_input::SlotActor(flow.currentActor);
  battle_input::ActorOptions options;
  if (actor != nullptr) {
    options.hasStamp = actor->stampActionName.Length() != 0;
    if (actor->ActionUITextPairs.Count() > 1) options.special = actor->ActionUITextPairs[1].a;
    // Without a cooldown to report the value is forced to 0, which ChooseAction takes as ready.
    if (!GetBattleActorSpecialCooldown(options.cooldown)) options.cooldown = 0.0f;
  }

  switch (flow.inputMode) {
    case kBATTLEINPUT_Action:
      if (actor == nullptr) break;
      battle_input::ChooseAction(flow, pad, actor, options);
      // Still runs after a choice in the same update. That is harmless to the choice, because
      // Choose has already copied the cursor into currentTarget.
      if (leftFired || rightFired) {
        const vec2 along = leftFired ? move : vec2(pad.sticks[1].x, pad.sticks[1].y);
        // Right (1, 0) and down (0, -1) give -1 and step forward; left and up step back. Left and
        // right therefore work the opposite way from the party cursor.
        battle_input::MoveEnemyCursor(flow, along.y - along.x < 0.0f ? 1 : -1);
      }
      break;
    case kBATTLEINPUT_Party:
    case kBATTLEINPUT_PartyDead:
      battle_input::PickPartyMember(flow, pad, leftFired, move);
      break;
    case kBATTLEINPUT_Dialog:
      if (pad.WasJustPressed(BUTTON_A) || pad.WasJustPressed(BUTTON_B) || pad.WasJustPressed(BUTTON_Space))
        flow.inputMode = kBATTLEINPUT_Default;
      break;
    case kBATTLEINPUT_Prompt:
      JudgePromptInput(pad);
      break;
    default:
      break;
  }
  // Saved after the switch, so JudgePromptInput still sees the previous update's position when it
  // measures stick travel.
  flow.lastStick = move;
  return true;
}
