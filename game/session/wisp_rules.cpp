#include "game/session/wisp_rules.h"

#include "audio/sound_service.h"
#include "camera/camera_manager.h"
#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_state.h"
#include "game/interaction/co_player_celebration.h"
#include "game/interaction/co_requirements.h"
#include "game/mission/mission.h"
#include "game/mission/voice_reactions.h"
#include "game/session/achievement_id_map.h"
#include "game/session/game_rules_world.h"
#include "game/session/game_session.h"
#include "game/session/leveled_up_message.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/wisp_session_manager.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "object/values/sound_cue.h"
#include "ui/flash_movie_manager.h"

namespace {

// Names interned on first use and kept for the life of the program (the
// texts are literals, so they outlive the names).
template <u32 N>
class KeptNames {
public:
  explicit KeptNames(const char* const (&texts)[N]) : m_texts(texts) {}
  const Name& operator[](u32 index) {
    if (m_names[index] == nullptr) m_names[index] = new Name(Name::Intern(m_texts[index], kNAME_Static));
    return *m_names[index];
  }
  static constexpr u32 Count() { return N; }

private:
  const char* const (&m_texts)[N];
  const Name* m_names[N] = {};
};

constexpr const char* kMainQuestFlagTexts[] = {
    "FinalBossDefeated", "Burbs_SQ_01_Compl_3", "Country_SQ_02_Compl_3", "Mall_SQ_04_Compl_3", "Burbs_SQ_02",
    "Mall_SQ_06",        "Country_SQ_01",       "Mall_SQ_01",            "Burbs_SQ_03_Done",   "Burbs_SQ_04_Done",
    "Country_SQ_03_Done", "Country_SQ_04_Done", "Mall_SQ_02_Done",       "Mall_SQ_03_Done"};
constexpr const char* kDLCQuestFlagTexts[] = {"BeatMorgrave", "Murkhollow_SQ_01", "Murkhollow_SQ_02_Compl_3",
                                              "Murkhollow_SQ_03_Done", "Murkhollow_SQ_04_Done"};
// The costumes whose battle specials count, in bit order.
constexpr const char* kBattleSpecialTexts[] = {"Cat",     "Fries", "Knight",       "Liberty", "Ninja",
                                               "Pumpkin", "Robot", "SpaceWarrior", "Unicorn", "Vampire"};
constexpr u16 kAllBattleSpecials = 1023;

KeptNames<14>& MainQuestFlags() {
  static KeptNames<14>* names = new KeptNames<14>(kMainQuestFlagTexts);
  return *names;
}
KeptNames<5>& DLCQuestFlags() {
  static KeptNames<5>* names = new KeptNames<5>(kDLCQuestFlagTexts);
  return *names;
}
KeptNames<10>& BattleSpecials() {
  static KeptNames<10>* names = new KeptNames<10>(kBattleSpecialTexts);
  return *names;
}

const Name& KeptName(const char* literal, const Name*& slot) {
  if (slot == nullptr) slot = new Name(Name::Intern(literal, kNAME_Static));
  return *slot;
}

#define KW_KEPT_NAME(function, text)  \
  const Name& function() {            \
    static const Name* slot = nullptr; \
    return KeptName(text, slot);       \
  }
KW_KEPT_NAME(AchvLotsOCandy, "Achv_LotsOCandy")
KW_KEPT_NAME(AchvBeatAllQuests, "Achv_BeatAllQuests")
KW_KEPT_NAME(AchvDLCQuests, "Achv_DLC_Quests")
KW_KEPT_NAME(AchvMonsterBash, "Achv_MonsterBash")
KW_KEPT_NAME(AchvRobotRamps, "Achv_RobotRamps")
KW_KEPT_NAME(AchvDLCZipline, "Achv_DLC_Zipline")
KW_KEPT_NAME(AchvBattleZuzirezAbilities, "Achv_BattleZuzirezAbilities")
KW_KEPT_NAME(SoundLevelUp, "SFX/UI/Experience/LevelUp")
KW_KEPT_NAME(SoundXPGain, "SFX/UI/Experience/XPGain")
KW_KEPT_NAME(RootMissionName, "Wisp")
#undef KW_KEPT_NAME

constexpr const char* kAchievementTableName = "Gameplay/XBox360";
// How far the listener may be from the player outside battles.
constexpr f32 kListenerReach = 10.0f;

// Counters never wrap: a total that would pass 2^32 - 1 stays there.
u32 SaturatingAdd(u32 total, u32 amount) { return amount > 0xFFFFFFFFu - total ? 0xFFFFFFFFu : total + amount; }

void PlayUiSound(const Name& name) {
  SoundCue cue;
  cue.Name = name;
  SoundHandle dropped;
  PlaySoundEvent(cue, dropped);
}

// Missions call the hook with themselves; the campaign autosaves whatever
// mission asked.
void MissionAutosave(Mission*) { WispRules::AutosaveHook(); }

// An in-game GUI state request: applied at once unless the movie layer is
// busy, in which case it waits as the requested state.
void RequestIngameGUIState(IngameGUI& gui, s32 state) {
  gui.requestedState = state;
  FlashMovieManager* movies = FlashMovieManager::Get();
  if (movies == nullptr || !movies->busy) gui.ApplyState();
}

// The cutscene manager's pause hook.
void ShowCutscenePauseGUI() {
  if (WispRules* rules = GetCurrentWispRules()) RequestIngameGUIState(rules->ingameGUI, IngameGUI::kStateCutscenePause);
}

void UnlockOnCurrentRules(const Name& achievement) {
  if (WispRules* rules = GetCurrentWispRules()) rules->UnlockAchievement(achievement);
}

}  // namespace

RTTIType* WispRules::GetStaticType() {
  return StaticTypeRecord<WispRules>(&GameRules::GetStaticType, &ClassFactory<WispRules>, nullptr, kMEMTAG_Object);
}

WispRules::WispRules() {
  Type = GetStaticType();
  RegisterAchievementIdMapType();
  LeveledUpMessage::GetStaticType();
  AchievementTable = GetAchievementIdMapRef(kAchievementTableName);
  SetMissionAutosaveHook(&MissionAutosave);
}

WispRules::~WispRules() = default;

WispRules* GetCurrentWispRules() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr && IsA(rules->GetType(), WispRules::GetStaticType()) ? static_cast<WispRules*>(rules) : nullptr;
}

// ---- Progress ---------------------------------------------------------------

u32 WispRules::GetLevelForExperience(u32* pointsToNext) const {
  const u32 levels = GetMaxLevel();
  // The thresholds are compared unsigned: a total at or above 2^31 is a
  // high level, not a negative distance.
  for (u32 i = 0; i < levels; ++i) {
    if (ExperiencePoints < kXPTable[i]) {
      if (pointsToNext != nullptr) *pointsToNext = kXPTable[i] - ExperiencePoints;
      return i;
    }
  }
  if (pointsToNext != nullptr) *pointsToNext = 0;
  return levels;
}

u32 WispRules::GetPercentXPThisLevel() const {
  u32 pointsToNext = 0;
  const u32 level = GetLevelForExperience(&pointsToNext);
  if (level >= GetMaxLevel()) return 1;
  const u32 span = kXPTable[level] - kXPTable[level - 1];
  const u32 earned = span - pointsToNext;
  return u32(f32(earned) / f32(span) * 100.0f);
}

void WispRules::AddExperience(u32 amount, bool celebrate, bool playSound) {
  if (amount == 0) return;
  const u32 oldLevel = GetLevelForExperience(nullptr);
  ExperiencePoints = SaturatingAdd(ExperiencePoints, amount);
  const u32 newLevel = GetLevelForExperience(nullptr);

  Entity* player = GetLocalPlayerEntity();
  if (player == nullptr || newLevel == oldLevel) {
    if (playSound) PlayUiSound(SoundXPGain());
    return;
  }
  Message* message = static_cast<Message*>(LeveledUpMessage::GetStaticType()->CreateObject());
  SendMessage(&message, player);
  if (!celebrate || CutsceneManager::IsCutscenePlaying()) return;
  if (CoPlayerCelebration* celebration = player->GetComponent<CoPlayerCelebration>()) {
    celebration->celebrationKind = CoPlayerCelebration::kKindLevelUp;
    if (celebration->CanCelebrateNow())
      celebration->Start();
    else
      celebration->pending.PushBack(CoPlayerCelebration::kKindLevelUp);
  }
  if (playSound) PlayUiSound(SoundLevelUp());
}

void WispRules::AddCandy(u32 amount) {
  TotalCandyAmount = SaturatingAdd(TotalCandyAmount, amount);
  CandyAmount = SaturatingAdd(CandyAmount, amount);
  if (TotalCandyAmount >= 1600) UnlockOnCurrentRules(AchvLotsOCandy());
}

bool WispRules::HasVividAccomplishment(const Name& flag) const {
  for (const Name& held : VividAccomplishments)
    if (held == flag) return true;
  return false;
}

void WispRules::AddVividAccomplishment(const Name& flag) {
  if (!HasVividAccomplishment(flag)) VividAccomplishments.PushBack(flag);
  if (AreMainQuestsDone()) UnlockOnCurrentRules(AchvBeatAllQuests());
  if (AreDLCQuestsDone()) UnlockOnCurrentRules(AchvDLCQuests());
}

void WispRules::RemoveVividAccomplishment(const Name& flag) {
  for (u32 i = 0; i < VividAccomplishments.Count(); ++i) {
    if (VividAccomplishments[i] != flag) continue;
    VividAccomplishments.RemoveAt(i);
    return;
  }
}

bool WispRules::AreMainQuestsDone() const {
  if (IsDLCGame) return false;
  KeptNames<14>& flags = MainQuestFlags();
  for (u32 i = 0; i < flags.Count(); ++i)
    if (!HasVividAccomplishment(flags[i])) return false;
  return true;
}

bool WispRules::AreDLCQuestsDone() const {
  if (!IsDLCGame) return false;
  KeptNames<5>& flags = DLCQuestFlags();
  for (u32 i = 0; i < flags.Count(); ++i)
    if (!HasVividAccomplishment(flags[i])) return false;
  return true;
}

void WispRules::UnlockAchievement(const Name& name) {
  const AchievementIdMap* table = GetAchievementIdMap(AchievementTable);
  if (table == nullptr || table->Find(name) < 0) return;
  // What a platform would do with the entry is not part of this game: the
  // unlock is only counted.
  ++m_unlockCount;
  m_lastUnlocked = name;
}

void WispRules::CheckMonsterBashAchievement() { UnlockAchievement(AchvMonsterBash()); }

void WispRules::CheckRobotRampsAchievement() { UnlockAchievement(AchvRobotRamps()); }

void WispRules::SetZiplinesUsed(u32 count) {
  ZiplinesUsed = count;
  if (IsDLCGame && count >= 5) UnlockAchievement(AchvDLCZipline());
}

void WispRules::RecordBattleSpecial(const Name& costume) {
  if (BattleSpecialsAchvBits != kAllBattleSpecials) {
    KeptNames<10>& costumes = BattleSpecials();
    for (u32 i = 0; i < costumes.Count(); ++i) {
      if (costumes[i] != costume) continue;
      BattleSpecialsAchvBits = u16(BattleSpecialsAchvBits | (1u << i));
      break;
    }
  }
  if (BattleSpecialsAchvBits == kAllBattleSpecials) UnlockAchievement(AchvBattleZuzirezAbilities());
}

void WispRules::RecordDestroyedPlacement(Entity* entity) {
  if (entity == nullptr) return;
  Array<u32>* placements = DestroyedPlacements.Find(CurrentLevelName);
  if (placements == nullptr) placements = DestroyedPlacements.FindOrInsert(CurrentLevelName, Array<u32>(kMEMTAG_Container));
  if (placements != nullptr) placements->PushBack(u32(entity->GetPlacementId()));
}

// ---- GameRules replacements ---------------------------------------------------

void WispRules::GetLevelName(String& out) {
  const WispSessionManager* manager = dynamic_cast<const WispSessionManager*>(SessionManager::Get());
  out = manager != nullptr ? manager->currentWorldPath : String();
}

void WispRules::Pause() {
  if (CutsceneManager::IsCutscenePlaying()) return;
  RequestIngameGUIState(ingameGUI, IngameGUI::kStatePause);
}

void WispRules::Resume() { RequestIngameGUIState(ingameGUI, IngameGUI::kStateHidden); }

void WispRules::Update(f32 dt) {
  UpdateBattle(dt);
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr) return;
  Array<Component*> requirements;
  world->GetComponentsOfType(CoRequirements::GetStaticType(), requirements);
  for (Component* component : requirements) CoRequirements::Evaluate(static_cast<CoRequirements*>(component));
}

void WispRules::StartMissions(SetupData* setup, bool loaded, bool loadFailed) {
  if (!loaded) {
    GameRules::StartMissions(setup, loaded, loadFailed);
    return;
  }
  RestoreFromSaveText(m_levelCheckpointText);
  ResumeMissions();
  StartRootMission(m_rootMission, setup);
}

void WispRules::StartRootMission(Mission* root, SetupData*) {
  if (root == nullptr) CreateRootMissionByName(RootMissionName());
}

void WispRules::CreateCutsceneManager() {
  GameRules::CreateCutsceneManager();
  if (CutsceneManager* cutscenes = CutsceneManager::Get()) cutscenes->pauseHook = &ShowCutscenePauseGUI;
}

void WispRules::StartGame(SetupData* setup) {
  ClearVoiceReactionTimes();

  const CampaignAppHooks& hooks = GetCampaignAppHooks();
  bool isVessa = true;
  if (hooks.readPlayerIsVessa == nullptr || !hooks.readPlayerIsVessa(&isVessa)) isVessa = true;
  PlayerIsVessa = isVessa;

  const WispSetupData* wispSetup = dynamic_cast<const WispSetupData*>(setup);
  IsDLCGame = wispSetup != nullptr && wispSetup->isDlcCampaign != 0;

  String* pending = GetPendingAutosaveText();
  if (hooks.isLevelChangePending != nullptr && hooks.isLevelChangePending() && pending != nullptr) {
    m_levelCheckpointText = *pending;
    FreePendingAutosaveText();
  }

  GameRules::StartGame(setup);

  m_levelCheckpointText = String();
}

void WispRules::UpdateListener() {
  CameraManager* cameras = CameraManager::Get();
  rules_world::ListenerFrame frame =
      rules_world::CameraListenerFrame(cameras != nullptr ? cameras->GetMainCamera() : nullptr);
  vec3& position = frame.position;
  Entity* player = IsBattleActive() ? nullptr : GetLocalPlayerEntity();
  if (CoTransform* body = player != nullptr ? player->GetComponent<CoTransform>() : nullptr) {
    const vec3 from = body->GetWorldPosition();
    const vec3 offset = position - from;
    const f32 distance = offset.Length();
    if (distance > kListenerReach) {
      const f32 scale = distance - 0.00001f < 0.0f ? 1.0f : 1.0f / distance;
      position = from + offset * (scale * kListenerReach);
    }
  }
  SetListener3D(frame.up, frame.forward, position, vec3(0, 0, 0), frame.side);
}

bool WispRules::LoadLevel(const String& name, bool) {
  CurrentLevelName = name;
  if (CurrentLevelName.Length() > 0) String::ToLower(CurrentLevelName.Data());
  return GameRules::LoadLevel(CurrentLevelName, false);
}
