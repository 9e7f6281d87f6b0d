/*
 * Runs the campaign's side of a game session: it keeps experience, candy and quest flags, starts
 * and restores games, and steers the pause GUI and the sound listener. The progress methods first
 * change a counter or flag and then test whether an achievement is due; those requests end in
 * UnlockAchievement, which checks the name against the achievement table. StartGame settles the
 * campaign fields and the checkpoint text before the GameRules start runs, and StartMissions
 * rebuilds a loaded game from that same text. LoadLevel sets the lower-case level name under which
 * destroyed placements are recorded. Update steps the battle first and then evaluates the game
 * world's requirement components.
 */
#include "game/session/wisp_rules.h"

#include <iterator>

#include "audio/sound_service.h"
#include "camera/camera_manager.h"
#include "cutscene/cutscene_manager.h"
#include "game/battle/battle_state.h"
#include "game/interaction/co_player_celebration.h"
#include "game/interaction/co_requirements.h"
#include "game/mission/mission.h"
#include "game/mission/voice/co_voice.h"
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
#include "ui/flash/flash_movie_manager.h"

namespace {

// A name the campaign compares with: interned on first use and kept for
// the life of the program.
struct KeptText {
  const char* text;
  // Null until the first Get, so building the global tables below at program start interns
  // nothing.
  const Name* name = nullptr;
  const Name& Get() { return KeptName(text, name); }
};

// AreMainQuestsDone needs every entry held at once; their order has no effect. A flag added here
// becomes one more condition for the achievement.
KeptText g_mainQuestFlags[] = {
    {"FinalBossDefeated"},  {"Burbs_SQ_01_Compl_3"}, {"Country_SQ_02_Compl_3"}, {"Mall_SQ_04_Compl_3"},
    {"Burbs_SQ_02"},        {"Mall_SQ_06"},          {"Country_SQ_01"},         {"Mall_SQ_01"},
    {"Burbs_SQ_03_Done"},   {"Burbs_SQ_04_Done"},    {"Country_SQ_03_Done"},    {"Country_SQ_04_Done"},
    {"Mall_SQ_02_Done"},    {"Mall_SQ_03_Done"}};
KeptText g_dlcQuestFlags[] = {{"BeatMorgrave"},
                              {"Murkhollow_SQ_01"},
                              {"Murkhollow_SQ_02_Compl_3"},
                              {"Murkhollow_SQ_03_Done"},
                              {"Murkhollow_SQ_04_Done"}};
// The costumes whose battle specials count, in bit order.
KeptText g_battleSpecials[] = {{"Cat"},   {"Fries"}, {"Knight"},       {"Liberty"}, {"Ninja"},
                               {"Pumpkin"}, {"Robot"}, {"SpaceWarrior"}, {"Unicorn"}, {"Vampire"}};
// One bit for each of the ten costumes above: 2^10 - 1. A costume added to the list needs this
// value widened with it, and the u16 mask has room for 16.
constexpr u16 kAllBattleSpecials = 1023;

KeptText g_achvLotsOCandy{"Achv_LotsOCandy"};
KeptText g_achvBeatAllQuests{"Achv_BeatAllQuests"};
KeptText g_achvDLCQuests{"Achv_DLC_Quests"};
KeptText g_achvMonsterBash{"Achv_MonsterBash"};
KeptText g_achvRobotRamps{"Achv_RobotRamps"};
KeptText g_achvDLCZipline{"Achv_DLC_Zipline"};
KeptText g_achvBattleZuzirezAbilities{"Achv_BattleZuzirezAbilities"};
KeptText g_soundLevelUp{"SFX/UI/Experience/LevelUp"};
KeptText g_soundXPGain{"SFX/UI/Experience/XPGain"};
KeptText g_rootMissionName{"Wisp"};

constexpr const char* kAchievementTableName = "Gameplay/XBox360";
// How far the listener may be from the player outside battles.
constexpr f32 kListenerReach = 10.0f;

// Counters never wrap: a total that would pass 2^32 - 1 stays there.
u32 SaturatingAdd(u32 total, u32 amount) { return amount > 0xFFFFFFFFu - total ? 0xFFFFFFFFu : total + amount; }

void PlayUiSound(const Name& name) {
  SoundCue cue;
  cue.Name = name;
  // The handle is a local that ends with this call, so nothing here can reach the sound
  // afterwards.
  PoolHandle dropped;
  PlaySoundEvent(cue, dropped);
}

// The cutscene manager's pause hook.
void ShowCutscenePauseGUI() {
  // The rules are looked up at each call, not captured, so the hook does nothing once no WispRules
  // is current.
  if (WispRules* rules = GetCurrentWispRules()) RequestIngameGUIState(rules->ingameGUI, IngameGUI::kStateCutscenePause);
}

// Goes to the rules that are current, which need not be the object whose progress changed; without
// current WispRules the request is dropped.
void UnlockOnCurrentRules(const Name& achievement) {
  if (WispRules* rules = GetCurrentWispRules()) rules->UnlockAchievement(achievement);
}

}  // namespace

void RequestIngameGUIState(IngameGUI& gui, s32 state) {
  // The state is stored before the deferral test, so a deferred request stays in requestedState. A
  // second request made before it is applied overwrites the first.
  gui.requestedState = state;
  if (!IsIngameGUIRequestDeferred()) gui.ApplyState();
}

RTTIType* WispRules::GetStaticType() {
  return StaticTypeRecord<WispRules>(&GameRules::GetStaticType, &ClassFactory<WispRules>, nullptr, kMEMTAG_Object);
}

WispRules::WispRules() {
  Type = GetStaticType();
  RegisterAchievementIdMapType();
  LeveledUpMessage::GetStaticType();
  AchievementTable = GetAchievementIdMapRef(kAchievementTableName);
  SetMissionCheckpointHook(&WispRules::AutosaveHook);
}

WispRules::~WispRules() = default;

WispRules* GetCurrentWispRules() {
  GameRules* rules = GetCurrentRules();
  // The type test is what makes the static_cast valid: rules of another kind give null, as do no
  // rules at all.
  return rules != nullptr && IsA(rules->GetType(), WispRules::GetStaticType()) ? static_cast<WispRules*>(rules) : nullptr;
}

// ---- Progress ---------------------------------------------------------------

u32 WispRules::GetLevelForExperience(u32* pointsToNext) const {
  // The level is the index of the first threshold above the total, which equals the number of
  // thresholds reached; this needs kXPTable in ascending order. If the thresholds were 0, 100 and
  // 300, a total of 150 would stop at index 2: level 2, with 150 points to go. A total equal to a
  // threshold has reached it.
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
  // A level runs from entry level - 1 up to entry level. With a span of 200 and 50 points to go,
  // 150 are earned and the result is 75; the conversion to u32 cuts off any fraction. The top
  // level has left already, as it has no next threshold to measure against.
  const u32 span = kXPTable[level] - kXPTable[level - 1];
  const u32 earned = span - pointsToNext;
  return u32(f32(earned) / f32(span) * 100.0f);
}

void WispRules::AddExperience(u32 amount, bool celebrate, bool playSound) {
  if (amount == 0) return;
  // Taken before the points are added, because a level-up is noticed only by comparing the two
  // levels. A gain that crosses several thresholds still sends one message.
  const u32 oldLevel = GetLevelForExperience(nullptr);
  ExperiencePoints = SaturatingAdd(ExperiencePoints, amount);
  const u32 newLevel = GetLevelForExperience(nullptr);

  Entity* player = GetLocalPlayerEntity();
  // Without a player entity there is no one to tell, so even a gain that changes the level only
  // gets the ordinary XP sound.
  if (player == nullptr || newLevel == oldLevel) {
    if (playSound) PlayUiSound(g_soundXPGain.Get());
    return;
  }
  Message* message = static_cast<Message*>(LeveledUpMessage::GetStaticType()->CreateObject());
  SendMessage(&message, player);
  // The message has been sent by now, so listeners learn of the level even when the show is
  // skipped. This return also skips the level-up sound, whatever playSound says.
  if (!celebrate || CutsceneManager::IsCutscenePlaying()) return;
  if (CoPlayerCelebration* celebration = player->GetComponent<CoPlayerCelebration>())
    celebration->RequestCelebration(CoPlayerCelebration::kKindLevelUp);
  if (playSound) PlayUiSound(g_soundLevelUp.Get());
}

void WispRules::AddCandy(u32 amount) {
  TotalCandyAmount = SaturatingAdd(TotalCandyAmount, amount);
  CandyAmount = SaturatingAdd(CandyAmount, amount);
  // Tested on the running total, not on CandyAmount, the other counter raised here.
  if (TotalCandyAmount >= 1600) UnlockOnCurrentRules(g_achvLotsOCandy.Get());
}

bool WispRules::HasVividAccomplishment(const Name& flag) const {
  for (const Name& held : VividAccomplishments)
    if (held == flag) return true;
  return false;
}

void WispRules::AddVividAccomplishment(const Name& flag) {
  if (!HasVividAccomplishment(flag)) VividAccomplishments.PushBack(flag);
  // Both tests run even when the flag was already held, so adding a flag again repeats the request
  // for a finished set.
  if (AreMainQuestsDone()) UnlockOnCurrentRules(g_achvBeatAllQuests.Get());
  if (AreDLCQuestsDone()) UnlockOnCurrentRules(g_achvDLCQuests.Get());
}

void WispRules::RemoveVividAccomplishment(const Name& flag) {
  for (u32 i = 0; i < VividAccomplishments.Count(); ++i) {
    if (VividAccomplishments[i] != flag) continue;
    // AddVividAccomplishment stores a flag once, so the first match is enough; returning here also
    // avoids going on with an index that the removal has shifted.
    VividAccomplishments.RemoveAt(i);
    return;
  }
}

bool WispRules::AreMainQuestsDone() const {
  // The two quest tests require opposite values of IsDLCGame, so at most one of the achievements
  // can be due in a game.
  if (IsDLCGame) return false;
  for (KeptText& flag : g_mainQuestFlags)
    if (!HasVividAccomplishment(flag.Get())) return false;
  return true;
}

bool WispRules::AreDLCQuestsDone() const {
  if (!IsDLCGame) return false;
  for (KeptText& flag : g_dlcQuestFlags)
    if (!HasVividAccomplishment(flag.Get())) return false;
  return true;
}

void WispRules::UnlockAchievement(const Name& name) {
  const AchievementIdMap* table = GetAchievementIdMap(AchievementTable);
  // A name missing from the table, or a missing table, leaves both the count and the last unlocked
  // name as they were.
  if (table == nullptr || table->Find(name) < 0) return;
  // What a platform would do with the entry is not part of this game: the
  // unlock is only counted.
  ++m_unlockCount;
  m_lastUnlocked = name;
}

void WispRules::CheckMonsterBashAchievement() { UnlockAchievement(g_achvMonsterBash.Get()); }

void WispRules::CheckRobotRampsAchievement() { UnlockAchievement(g_achvRobotRamps.Get()); }

void WispRules::SetZiplinesUsed(u32 count) {
  // Takes the new total, not an increment.
  ZiplinesUsed = count;
  if (IsDLCGame && count >= 5) UnlockAchievement(g_achvDLCZipline.Get());
}

void WispRules::RecordBattleSpecial(const Name& costume) {
  if (BattleSpecialsAchvBits != kAllBattleSpecials) {
    for (u32 i = 0; i < u32(std::size(g_battleSpecials)); ++i) {
      if (g_battleSpecials[i].Get() != costume) continue;
      // The bit is the costume's place in the list: "Knight" at index 2 sets bit value 4.
      // Repeating a costume changes nothing, and an unknown one sets no bit.
      BattleSpecialsAchvBits = u16(BattleSpecialsAchvBits | (1u << i));
      break;
    }
  }
  if (BattleSpecialsAchvBits == kAllBattleSpecials) UnlockAchievement(g_achvBattleZuzirezAbilities.Get());
}

void WispRules::RecordDestroyedPlacement(Entity* entity) {
  if (entity == nullptr) return;
  // LoadLevel lower-cases the key, so spellings of a level that differ only in case share one
  // list. The empty array is built only when the level has no list yet. Ids are appended without a
  // check for duplicates.
  Array<u32>* placements = DestroyedPlacements.Find(CurrentLevelName);
  if (placements == nullptr) placements = DestroyedPlacements.FindOrInsert(CurrentLevelName, Array<u32>(kMEMTAG_Container));
  if (placements != nullptr) placements->PushBack(u32(entity->GetPlacementId()));
}

// ---- GameRules replacements ---------------------------------------------------

void WispRules::GetLevelName(String& out) {
  // The cast gives null for no manager as well as for one of another kind; both produce an empty
  // name.
  const WispSessionManager* manager = dynamic_cast<const WispSessionManager*>(SessionManager::Get());
  out = manager != nullptr ? manager->currentWorldPath : String();
}

void WispRules::Pause() {
  // During a cutscene the pause screen is requested through ShowCutscenePauseGUI instead, with a
  // state of its own.
  if (CutsceneManager::IsCutscenePlaying()) return;
  RequestIngameGUIState(ingameGUI, IngameGUI::kStatePause);
}

void WispRules::Resume() { RequestIngameGUIState(ingameGUI, IngameGUI::kStateHidden); }

void WispRules::Update(f32 dt) {
  // Comes before the world check, so the battle is stepped even when there is no game world.
  UpdateBattle(dt);
  SimulationManager* simulation = SimulationManager::Get();
  SimWorld* world = simulation != nullptr ? simulation->GetWorld(WORLD_Game) : nullptr;
  if (world == nullptr) return;
  // Kept between updates: an update where nothing changes allocates nothing.
  Array<Component*>& requirements = m_requirementsScratch;
  // Emptied first so that no component pointer from the previous update, which may no longer be
  // valid, stays in the list.
  requirements.SetCount(0);
  world->GetComponentsOfType(CoRequirements::GetStaticType(), requirements);
  CoRequirements::EvaluateAll(requirements);
}

void WispRules::StartMissions(SetupData* setup, bool loaded, bool loadFailed) {
  if (!loaded) {
    GameRules::StartMissions(setup, loaded, loadFailed);
    return;
  }
  // The restore comes before the missions resume, and m_rootMission is read after both: a root
  // mission that exists by then is kept, and StartRootMission creates one only when it is null.
  RestoreFromSaveText(m_levelCheckpointText);
  ResumeMissions();
  StartRootMission(m_rootMission, setup);
}

void WispRules::StartRootMission(Mission* root, SetupData*) {
  if (root == nullptr) CreateRootMissionByName(g_rootMissionName.Get());
}

void WispRules::CreateCutsceneManager() {
  GameRules::CreateCutsceneManager();
  // The base call has to come first, since the hook is set on the manager that Get returns
  // afterwards.
  if (CutsceneManager* cutscenes = CutsceneManager::Get()) cutscenes->pauseHook = &ShowCutscenePauseGUI;
}

void WispRules::StartGame(SetupData* setup) {
  CoVoice::ResetVoiceReactionTimes();

  const CampaignAppHooks& hooks = GetCampaignAppHooks();
  bool isVessa = true;
  // Set back to true on failure, because a hook that reports failure may already have written to
  // the variable.
  if (hooks.readPlayerIsVessa == nullptr || !hooks.readPlayerIsVessa(&isVessa)) isVessa = true;
  PlayerIsVessa = isVessa;

  const WispSetupData* wispSetup = dynamic_cast<const WispSetupData*>(setup);
  // Any other kind of setup, null included, means the main campaign. Set before the base start so
  // that quest tests made during it see the right campaign.
  IsDLCGame = wispSetup != nullptr && wispSetup->isDlcCampaign != 0;

  String* pending = GetPendingAutosaveText();
  bool handedOver = false;
  if (hooks.isLevelChangePending != nullptr && hooks.isLevelChangePending() && pending != nullptr) {
    // Copied before the pending text is freed, as `pending` points at that text.
    m_levelCheckpointText = *pending;
    FreePendingAutosaveText();
    handedOver = true;
  }

  // True only around the base start, and only after a level change; it is cleared straight after
  // so that later restores do not see it.
  PlaceAtLevelStart = handedOver;
  GameRules::StartGame(setup);
  PlaceAtLevelStart = false;

  // The held text has done its work for the start; it stays as the level
  // checkpoint that a restart during play goes back to. A fresh game has
  // none, and a level change's names the place in the level left behind:
  // for those the state the game starts in is written down instead.
  if (handedOver || m_levelCheckpointText.Length() == 0) {
    m_levelCheckpointText = String();
    WriteSaveText(nullptr, m_levelCheckpointText);
  }
  // The autosave the level change stored holds the same place: it is
  // stored again with the start, so that a continue begins here too.
  if (handedOver) StoreLevelStartAutosave(m_levelCheckpointText);
}

void WispRules::UpdateListener() {
  CameraManager* cameras = CameraManager::Get();
  rules_world::ListenerFrame frame =
      rules_world::CameraListenerFrame(cameras != nullptr ? cameras->GetMainCamera() : nullptr);
  vec3& position = frame.position;
  // In a battle no player is looked up, so the listener stays at the camera however far away that
  // is.
  Entity* player = IsBattleActive() ? nullptr : GetLocalPlayerEntity();
  if (CoTransform* body = player != nullptr ? player->GetComponent<CoTransform>() : nullptr) {
    const vec3 from = body->GetWorldPosition();
    const vec3 offset = position - from;
    const f32 distance = offset.Length();
    if (distance > kListenerReach) {
      const f32 scale = distance - 0.00001f < 0.0f ? 1.0f : 1.0f / distance;
      // Pulls the listener along the line towards the camera until it is kListenerReach from the
      // player. A camera 25 units away gives a scale of 0.04, and 0.04 * 10 shortens the offset to
      // 10. `position` refers into `frame`, whose axes stay the camera's.
      position = from + offset * (scale * kListenerReach);
    }
  }
  SetListener3D(frame.up, frame.forward, position, vec3(0, 0, 0), frame.side);
}

bool WispRules::LoadLevel(const String& name, bool) {
  // A copy is lower-cased in place, as the argument is const, and the base loads by that same
  // spelling. The bool argument is ignored: the base is given false.
  CurrentLevelName = name;
  if (CurrentLevelName.Length() > 0) String::ToLower(CurrentLevelName.Data());
  return GameRules::LoadLevel(CurrentLevelName, false);
}
