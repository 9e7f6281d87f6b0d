/*
 * Keeps the battle HUD's data and, on each UpdateBattleHUD call, turns the battle's state into
 * numbers and texts queued for the HUD movie. The flow state, the actor slots, the camera and the
 * input mode are read afresh in each call, while popup numbers and stamp triggers wait in the
 * shared BattleHUDData and are emptied once queued. Per-actor arrays are indexed by slot, party
 * slots first and the opponents' after them. A missing camera, missing rules or an empty slot
 * leads to a default value or to no write at all.
 */
#include "game/battle/battle_hud_data.h"

#include "game/battle/battle_arena.h"
#include "game/battle/battle_state.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "anim/co_skeleton.h"
#include "anim/skeleton.h"
#include "app/input/input_constants.h"
#include "app/input/input_mapping.h"
#include "camera/camera_manager.h"
#include "camera/co_camera.h"
#include "core/math/mat4.h"
#include "core/text/line_code.h"
#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_script.h"
#include "game/battle/co_battle_actor.h"
#include "game/player/inventory/co_inventory.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "render/scene/movie_variable_queue.h"

// The one instance is built on the first call and shared by the status text setters and
// UpdateBattleHUD.
BattleHUDData& GetBattleHUDData() {
  static BattleHUDData data;
  return data;
}

void ClearBattleStatusText() {
  BattleHUDData& data = GetBattleHUDData();
  data.statusText.SetText("");
  // DBL_MAX serves as "no expiry", since the elapsed time never gets that far.
  data.statusTextExpiry = DBL_MAX;
}

// Without a loaded arena the call does nothing, not even clear. Null or empty text clears the line
// and its expiry together.
void SetBattleStatusText(const char* text, f32 seconds) {
  if (!IsBattleArenaLoaded()) return;
  if (text == nullptr || text[0] == '\0') {
    ClearBattleStatusText();
    return;
  }
  BattleHUDData& data = GetBattleHUDData();
  data.statusText.SetText(text);
  // The expiry is a point on the flow's elapsed clock, not a duration: 3 seconds set at 12.5 gives
  // 15.5.
  data.statusTextExpiry = GetBattleFlowState().elapsed + f64(seconds);
}

// ---- The battle movie's variables ------------------------------------------

namespace battle_hud_update {

// The movie's stage and the off-screen place of an actor nobody sees.
constexpr f32 kStageWidth = 1280.0f;
constexpr f32 kStageHeight = 720.0f;
constexpr f32 kTinyW = 1.1920929e-7f;

// The names are interned once, when Names() is first called, so the writes of each frame need not
// intern them again. A member can be renamed freely, but changing its string writes to another
// movie variable.
struct HUDNames {
  Name hudVisible = Name::Intern("HUDVisible");
  Name barVisible = Name::Intern("HealthBarVisible");
  Name barNames = Name::Intern("HealthBarNames");
  Name barPictures = Name::Intern("HealthBarPictures");
  Name barFractions = Name::Intern("HealthBarFractions");
  Name barHealth = Name::Intern("HealthBarHealth");
  Name barMaxHealth = Name::Intern("HealthBarMaxHealth");
  Name barLevels = Name::Intern("HealthBarLevels");
  Name buttonMapVisible = Name::Intern("ButtonMapVisible");
  Name showPCButtons = Name::Intern("ShowPCButtons");
  Name keyE = Name::Intern("PC_E_KeyMapping");
  Name keyQ = Name::Intern("PC_Q_KeyMapping");
  Name keyShift = Name::Intern("PC_SHIFT_KeyMapping");
  Name keySpace = Name::Intern("PC_SPACE_KeyMapping");
  Name labelX = Name::Intern("ButtonMapLabelX");
  Name labelY = Name::Intern("ButtonMapLabelY");
  Name labelB = Name::Intern("ButtonMapLabelB");
  Name canRunAway = Name::Intern("BattleCanRunAway");
  Name activeActor = Name::Intern("BattleActiveActor");
  Name selectedTarget = Name::Intern("BattleSelectedTarget");
  Name popupNumbers = Name::Intern("BattlePopupNumbers");
  Name screenPosX = Name::Intern("BattleActorsScreenPosX");
  Name screenPosY = Name::Intern("BattleActorsScreenPosY");
  Name centreX = Name::Intern("ButtonMapScreenXCenter");
  Name centreY = Name::Intern("ButtonMapScreenYCenter");
  Name battleStamp = Name::Intern("BattleActorsBattleStamp");
  Name triggerStamp = Name::Intern("BattleActorsTriggerStamp");
  Name showBorder = Name::Intern("BattleShowBorder");
  Name candyReward = Name::Intern("BattleCandyReward");
  Name xpReward = Name::Intern("BattleXPReward");
  Name treatCount = Name::Intern("BattleTreatNumRewards");
  Name treatRewards = Name::Intern("BattleTreatRewards");
  Name abilityCharge = Name::Intern("BattleAbilityCharge");
  Name dialogBarText = Name::Intern("dialogBarText");
  Name progressBar = Name::Intern("BattleProgressBar");
  Name progressBarButton = Name::Intern("BattleProgressBarButton");
  Name miniGameSuccess = Name::Intern("BattleMiniGameSuccess");
  Name statusText = Name::Intern("BattleStatusText");
  Name showVictory = Name::Intern("BattleShowVictory");
  Name showDefeat = Name::Intern("BattleShowDefeat");
};

const HUDNames& Names() {
  static const HUDNames names;
  return names;
}

f64 Flag(bool value) { return value ? 1.0 : 0.0; }

// The writes as the battle HUD movie takes them, into the frame's queue.
struct QueueWriter {
  MovieVariableQueue& queue;
  void QueueVariable(const Name& name, f64 value) { queue.SetMemberNumber(name, value); }
  // The queue's text calls take the text before the name, the reverse of its number calls.
  void QueueVariable(const Name& name, const char* text) { queue.SetMemberText(text, name); }
  void QueueElement(const Name& name, u32 index, f64 value) { queue.SetMemberElementNumber(name, value, s32(index)); }
  void QueueElement(const Name& name, u32 index, const char* text) {
    queue.SetMemberElementText(text, name, s32(index));
  }
};

const char* PartyNameCode(const Name& typeName) {
  static const Name kCorrum = Name::Intern("Corrum");
  static const Name kCompanion = Name::Intern("CorrumCompanion");
  static const Name kHalbrook = Name::Intern("Halbrook");
  static const Name kMerrit = Name::Intern("Merrit");
  if (typeName == kCorrum || typeName == kCompanion) return "*HUDD002TEXT";
  if (typeName == kHalbrook) return "*HUDD018TEXT";
  if (typeName == kMerrit) return "*HUDD019TEXT";
  return "*HUDD001TEXT";
}

// The health-bar values of one occupied slot; a bar of no hit points at
// all shows empty rather than dividing by zero.
void WriteHealth(QueueWriter* movie, u32 index, const CoBattleActor* actor, f64 level) {
  const HUDNames& n = Names();
  // With 30 of 120 hit points the bar gets 0.25; the casts make this a floating division, so the
  // fraction is not cut to 0.
  const f64 fraction = actor->HitPoints > 0 ? f64(f32(actor->currentHitPoints) / f32(actor->HitPoints)) : 0.0;
  movie->QueueElement(n.barFractions, index, fraction);
  movie->QueueElement(n.barHealth, index, f64(actor->currentHitPoints));
  movie->QueueElement(n.barMaxHealth, index, f64(actor->HitPoints));
  movie->QueueElement(n.barLevels, index, level);
}

// The camera the HUD projects through, its matrices brought up to date;
// null without one.
CoCamera* FindHUDCamera() {
  CameraManager* cameras = CameraManager::Get();
  if (cameras == nullptr) return nullptr;
  Entity* camera = cameras->GetOverrideCamera();
  if (camera == nullptr) camera = cameras->GetMainCamera();
  CoCamera* lens = camera != nullptr ? camera->GetComponent<CoCamera>() : nullptr;
  if (lens != nullptr) lens->UpdateMatrices();
  return lens;
}

// Divides by w and maps -1 to 1 onto stage pixels, with y flipped because the stage counts
// downwards. A point at 0.5, 0.5 after the divide lands at 960, 180, and the middle of the view at
// 640, 360.
vec2 ToStage(const mat4& viewProjection, const vec3& point) {
  const vec4 clip = mat4::TransformPoint(viewProjection, point);
  // A w of almost zero would blow up the division, so a large fixed factor takes its place and
  // ordinary coordinates stay finite.
  const f32 inverseW = std::fabs(clip.w) < kTinyW ? 1e9f : 1.0f / clip.w;
  return vec2((clip.x * inverseW + 1.0f) * 0.5f * kStageWidth, (0.5f - 0.5f * clip.y * inverseW) * kStageHeight);
}

void AppendButtonWord(std::string& out, s32 kind, s32 firstKind) {
  static const char* const kWords[3] = {"BUTTON_B", "BUTTON_X", "BUTTON_Y"};
  // The first kind of a group gives 0 and adds no word; 1 to 3 pick BUTTON_B, BUTTON_X and
  // BUTTON_Y.
  const s32 k = kind - firstKind;
  if (k >= 1 && k <= 3) out += kWords[k - 1];
}

std::string LineText(const char* code) {
  const char* text = LineCode::GetText(LineCode::Intern(code));
  return text != nullptr ? std::string(text) : std::string();
}

// The status line by the input mode (see the header of the movie's data).
std::string StatusLine(const BattleFlowState& flow, bool gamepad) {
  // Party mode is answered first, whatever the battle's state. It returns a line code with its
  // "*", while the prompts below return looked-up text, to which a button word can be appended.
  if (flow.inputMode == kBATTLEINPUT_Party) return gamepad ? "*HUDD041TEXT" : "*LVPC001TEXT";
  if (flow.inputMode == kBATTLEINPUT_Prompt) {
    if (flow.state != kBATTLE_RunAction && flow.state != kBATTLE_Victory) return std::string();
    const s32 kind = flow.promptKind;
    std::string line;
    // The range tests need each group's kinds to stay consecutive in the enum, with the A kind
    // first, because AppendButtonWord works from the distance to it.
    if (kind >= kBATTLEPROMPT_PressA && kind <= kBATTLEPROMPT_PressY) {
      line = LineText("HUDD054TEXT");
      AppendButtonWord(line, kind, kBATTLEPROMPT_PressA);
    } else if (kind >= kBATTLEPROMPT_MashA && kind <= kBATTLEPROMPT_MashY) {
      line = LineText("HUDD056TEXT");
      AppendButtonWord(line, kind, kBATTLEPROMPT_MashA);
    } else if (kind == kBATTLEPROMPT_MoveStick) {
      line = LineText(gamepad ? "HUDD055TEXT" : "LVPC002TEXT");
    } else if (kind >= kBATTLEPROMPT_MeterA && kind <= kBATTLEPROMPT_MeterY) {
      line = LineText("HUDD057TEXT");
    }
    return line;
  }
  if (flow.state == kBATTLE_Victory || flow.state == kBATTLE_Defeat) return std::string();
  return std::string(GetBattleHUDData().statusText.CStr());
}

}  // namespace battle_hud_update

// Tries the joints Head, Driver_Head and Root in that order, then the entity's transform. Without
// an entity or a transform the answer is the world origin, which a caller cannot tell from an
// actor standing there.
vec3 GetBattleActorScreenAnchor(CoBattleActor* actor) {
  Entity* entity = actor != nullptr ? actor->GetOwner() : nullptr;
  if (entity == nullptr) return vec3(0.0f, 0.0f, 0.0f);
  CoSkeleton* skeleton = entity->GetComponent<CoSkeleton>();
  Skeleton* bones = skeleton != nullptr ? skeleton->GetRootSkeletonObject() : nullptr;
  if (bones != nullptr) {
    static const Name kJoints[3] = {Name::Intern("Head"), Name::Intern("Driver_Head"), Name::Intern("Root")};
    Transform joint;
    for (const Name& name : kJoints)
      if (bones->GetJointWorldTransformByName(name, joint)) return joint.position;
  }
  CoTransform* transform = entity->GetComponent<CoTransform>();
  return transform != nullptr ? transform->GetWorldPosition() : vec3(0.0f, 0.0f, 0.0f);
}

void UpdateBattleHUD(MovieVariableQueue& queue) {
  using namespace battle_hud_update;
  QueueWriter writer{queue};
  QueueWriter* movie = &writer;
  const HUDNames& n = Names();
  BattleFlowState& flow = GetBattleFlowState();
  BattleHUDData& data = GetBattleHUDData();
  const BattleActorSlots& slots = GetBattleActorSlots();
  const bool cutscene = CutsceneManager::IsCutscenePlaying();
  const bool gamepad = IsGamepadMode();
  WispRules* rules = GetCurrentWispRules();

  // The range test leans on the order of the states in the enum: a state added between Start and
  // Defeat shows the HUD too.
  movie->QueueVariable(n.hudVisible, Flag(flow.state >= kBATTLE_Start && flow.state <= kBATTLE_Defeat));

  const f64 partyLevel = rules != nullptr ? f64(rules->GetLevelForExperience(nullptr)) : 1.0;
  for (s32 i = 0; i < kBattlePartySlots; ++i) {
    CoBattleActor* actor = slots[i];
    // Written for empty slots too, so that the bar of an absent actor is hidden; the other
    // health-bar values of an empty slot are skipped. Party bars also go once the state passes
    // kBATTLE_NextActor, a test the opponents' bars below do not have.
    movie->QueueElement(n.barVisible, u32(i), Flag(actor != nullptr && flow.state <= kBATTLE_NextActor && !cutscene));
    if (actor == nullptr) continue;
    // When the character entity is gone, the name and picture are not written, but the health
    // values still are.
    if (Entity* character = actor->worldEntity.Get()) {
      movie->QueueElement(n.barNames, u32(i), PartyNameCode(character->GetPrototypeName()));
      movie->QueueElement(n.barPictures, u32(i), character->GetPrototypeName().Text());
    }
    WriteHealth(movie, u32(i), actor, partyLevel);
  }
  // The movie index is the slot number itself, so the opponents' elements follow the party's.
  // Their name and level come from the actor, not from the rules.
  for (s32 i = kBattlePartySlots; i < kBattleSlotCount; ++i) {
    CoBattleActor* actor = slots[i];
    movie->QueueElement(n.barVisible, u32(i), Flag(actor != nullptr && !cutscene));
    if (actor == nullptr) continue;
    movie->QueueElement(n.barNames, u32(i), actor->MonsterName.CStr());
    WriteHealth(movie, u32(i), actor, f64(actor->MonsterLevel));
  }

  movie->QueueVariable(n.buttonMapVisible, Flag(flow.inputMode == kBATTLEINPUT_Action));
  movie->QueueVariable(n.showPCButtons, Flag(!gamepad));
  movie->QueueVariable(n.keyE, f64(GetRemap(BUTTON_E, 0)));
  movie->QueueVariable(n.keyQ, f64(GetRemap(BUTTON_Q, 0)));
  movie->QueueVariable(n.keyShift, f64(GetRemap(BUTTON_Shift, 0)));
  movie->QueueVariable(n.keySpace, f64(GetRemap(BUTTON_Space, 0)));

  const s32 current = flow.currentActor;
  // A current actor outside the slots, or on an empty one, gives null: the default labels are used
  // and no button map centre is queued.
  CoBattleActor* actor = current >= 0 && current < kBattleSlotCount ? slots[current] : nullptr;
  if (actor == nullptr) {
    movie->QueueVariable(n.labelX, "Attack");
    movie->QueueVariable(n.labelY, "Special");
    movie->QueueVariable(n.labelB, "");
  } else {
    const Array<Tuple<String, String>>& pairs = actor->ActionUITextPairs;
    movie->QueueVariable(n.labelX, pairs.Count() >= 1 ? pairs[0].b.CStr() : "Attack");
    // The second label needs exactly two pairs, so one or three leave it empty, while the first
    // label needs at least one.
    movie->QueueVariable(n.labelY, pairs.Count() == 2 ? pairs[1].b.CStr() : "");
    movie->QueueVariable(n.labelB, actor->stampActionText.CStr());
  }
  movie->QueueVariable(n.canRunAway, Flag(flow.runAwayEnabled && flow.inputMode == kBATTLEINPUT_Action));
  movie->QueueVariable(n.activeActor, f64(current));
  // While an opponent acts no target is marked, which is sent as -1.
  const s32 marked = current >= kBattlePartySlots ? -1 : ComputeBattleMarkerSlot();
  movie->QueueVariable(n.selectedTarget, f64(marked));

  // Each popup takes three neighbouring elements, for slot, value and flag: popup 2 fills elements
  // 6, 7 and 8.
  for (u32 k = 0; k < data.popupNumbers.Count(); ++k) {
    const BattlePopupNumber& popup = data.popupNumbers[k];
    movie->QueueElement(n.popupNumbers, 3 * k, f64(popup.slot));
    movie->QueueElement(n.popupNumbers, 3 * k + 1, f64(popup.value));
    movie->QueueElement(n.popupNumbers, 3 * k + 2, Flag(popup.flag));
  }
  // Emptied only after the loop has queued them, so each number is sent once rather than on every
  // update.
  data.popupNumbers.SetCount(0);

  CoCamera* camera = FindHUDCamera();
  const mat4* viewProjection = camera != nullptr ? camera->GetView().viewProjection : nullptr;
  for (s32 i = 0; i < kBattleSlotCount; ++i) {
    // The starting value of -1280, -720 lies off the stage and is what an empty slot or a missing
    // camera sends.
    vec2 stage(-kStageWidth, -kStageHeight);
    if (viewProjection != nullptr && slots[i] != nullptr) {
      vec3 anchor = GetBattleActorScreenAnchor(slots[i]);
      // The height is fixed at 5 before projecting, so a head moving up and down does not shift
      // this position. The button map centre below uses the anchor's real height.
      anchor.y = 5.0f;
      stage = ToStage(*viewProjection, anchor);
    }
    movie->QueueElement(n.screenPosX, u32(i), f64(stage.x));
    movie->QueueElement(n.screenPosY, u32(i), f64(stage.y));
  }
  if (viewProjection != nullptr && actor != nullptr) {
    const vec2 centre = ToStage(*viewProjection, GetBattleActorScreenAnchor(actor));
    movie->QueueVariable(n.centreX, f64(centre.x));
    movie->QueueVariable(n.centreY, f64(centre.y));
  }

  // Without rules or an inventory no stamps are written at all. With them, an empty slot or a
  // character without a stamp writes an empty text.
  if (CoInventory* inventory = rules != nullptr ? rules->GetLocalInventory() : nullptr) {
    for (s32 i = 0; i < kBattlePartySlots; ++i) {
      Entity* character = slots[i] != nullptr ? slots[i]->worldEntity.Get() : nullptr;
      const Name stamp = character != nullptr ? inventory->GetEquippedBattleItem(character->GetPrototypeName()) : Name();
      movie->QueueElement(n.battleStamp, u32(i), (stamp.IsEmpty() ? "" : stamp.Text()));
    }
  }
  for (u32 k = 0; k < data.stampTriggers.Count(); ++k)
    movie->QueueElement(n.triggerStamp, k, f64(data.stampTriggers[k]));
  data.stampTriggers.SetCount(0);

  movie->QueueVariable(n.showBorder, Flag(!cutscene));
  movie->QueueVariable(n.candyReward, f64(flow.candyReward));
  movie->QueueVariable(n.xpReward, f64(flow.xpReward));
  movie->QueueVariable(n.treatCount, f64(flow.treatRewardNames.Count()));
  // A reward without a name shows an empty line rather than reading past
  // the names.
  for (u32 k = 0; k < flow.treatRewards.Count(); ++k)
    movie->QueueElement(n.treatRewards, k, k < flow.treatRewardNames.Count() ? flow.treatRewardNames[k].Text() : "");

  f32 cooldown = 0.0f;
  // A failed query counts as no cooldown and so shows a full charge.
  if (!GetBattleActorSpecialCooldown(cooldown)) cooldown = 0.0f;
  // A cooldown of 0.25 gives a charge of 0.75; one above 1 is held at 0.
  movie->QueueVariable(n.abilityCharge, f64(std::max(1.0f - cooldown, 0.0f)));
  movie->QueueVariable(n.dialogBarText, data.tutorialText.CStr());
  movie->QueueVariable(n.progressBar, f64(flow.promptScore));
  movie->QueueVariable(n.progressBarButton, f64(flow.meterKind));
  movie->QueueVariable(n.miniGameSuccess, Flag(flow.success));
  movie->QueueVariable(n.statusText, StatusLine(flow, gamepad).c_str());
  // Neither banner shows while the flow is paused or before the state time has passed 0.25; at
  // exactly 0.25 it is still hidden.
  const bool shown = !flow.paused && flow.stateTime > 0.25;
  movie->QueueVariable(n.showVictory, Flag(flow.state == kBATTLE_Victory && shown));
  movie->QueueVariable(n.showDefeat, Flag(flow.state == kBATTLE_Defeat && shown));
}
