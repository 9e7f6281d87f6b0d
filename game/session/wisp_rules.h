// WispRules: the campaign's rules, the class a WispSession creates by name
// ("WispRules", derived from GameRules, with a factory).
//
// For the length of one level the rules hold the player's progress:
// experience and the level derived from it, candy, the three apple-bobbing
// high scores, the achievement counters, the quest flags ("vivid
// accomplishments"), the companions and their costumes, the choice of
// player character, whether the second (DLC) campaign is played, and the
// placed objects the player destroyed, per level. They own the in-game GUI
// and a handle to the achievement table.
//
// Progress crosses level changes and runs only as the save text: leaving a
// level writes an autosave text that the next level's rules read back while
// they start (see WriteSaveText below for its form). A new rules object
// therefore starts empty and is filled from a save text, scripts and the
// gameplay components that call the progress operations.
//
// Every caller reaches the rules through the current session
// (GetCurrentWispRules). Ownership: the session owns the rules; the rules
// own their lists, texts and the in-game GUI. Threads: main thread only.
// Failures: operations without current rules, a session manager, a profile
// or a running simulation do nothing; a save text the reader reports errors
// in restores nothing; counters saturate instead of wrapping.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "game/session/game_rules.h"
#include "object/entity/entity_ref.h"
#include "core/containers/rs_ref.h"
#include "ui/screens/ingame_gui.h"

class Component;
class AchievementIdMap;
class CoInventory;
class LVSaveGameData;
class TextInputDataStream;

// Experience at which each level begins (index 0 is level 1); index 14 is
// only reached through the script function "SetLevel".
constexpr u32 kXPTable[15] = {0,     2500,  6000,   12000,  20000,  31000,  45000, 62000,
                              82000, 105000, 130000, 160000, 200000, 250000, 300000};
constexpr u32 kMaxLevelMain = 10;
constexpr u32 kMaxLevelDLC = 14;

// The per-level record of destroyed placed objects: level name to
// placement ids, in the order they were destroyed.
using DestroyedPlacementTable = HashTable<String, Array<u32>>;

class WispRules : public GameRules {
public:
  static constexpr const char* kTypeName = "WispRules";
  static RTTIType* GetStaticType();

  WispRules();
  ~WispRules() override;
  RTTIType* GetType() const override { return GetStaticType(); }

  // ---- Progress ---------------------------------------------------------

  // Nothing for 0. Sends one LeveledUpMessage to the local player's entity
  // when the level changes; celebrates (and plays the level-up sound) only
  // when asked and no cutscene plays; otherwise the XP-gain sound when
  // asked. The total saturates at 2^32 - 1.
  void AddExperience(u32 amount, bool celebrate, bool playSound);
  // The level (1 ...) and the points still missing to the next one (0 at
  // the campaign's highest level).
  u32 GetLevelForExperience(u32* pointsToNext) const;
  // Percent of the current level earned, truncated; 1 at the highest level.
  u32 GetPercentXPThisLevel() const;
  u32 GetMaxLevel() const { return IsDLCGame ? kMaxLevelDLC : kMaxLevelMain; }
  // Both counters saturate; "Achv_LotsOCandy" at 1600 collected.
  void AddCandy(u32 amount);

  bool HasVividAccomplishment(const Name& flag) const override;
  // Appends when new; the two quest achievements are checked either way.
  void AddVividAccomplishment(const Name& flag);
  void RemoveVividAccomplishment(const Name& flag);
  bool AreMainQuestsDone() const;
  bool AreDLCQuestsDone() const;

  // Looks the name up in the achievement table; nothing else happens here.
  void UnlockAchievement(const Name& name);
  void CheckMonsterBashAchievement();
  void CheckRobotRampsAchievement();
  void SetZiplinesUsed(u32 count);
  void RecordBattleSpecial(const Name& costume);
  // The name the interaction and battle code use for the same record.
  void RecordZuzirezAbility(const Name& costume) { RecordBattleSpecial(costume); }
  // Remembers the entity's placement id under the current level.
  void RecordDestroyedPlacement(Entity* entity);

  // How many unlocks found their name in the table, and the last one found
  // (for tests and the program's report).
  u32 GetUnlockCount() const { return m_unlockCount; }
  const Name& GetLastUnlocked() const { return m_lastUnlocked; }

  // ---- Party (companions, costumes, the player) --------------------------

  void AddCompanion(const Name& name);
  void RemoveCompanion(const Name& name);
  // The companion's live entity, or null (index past the list, unknown
  // type, no such entity in the game world).
  Entity* GetCompanion(u32 index);
  void GetPartyZuzirezs(Array<Name>& out);
  void ApplyPartyZuzirezs(const Array<Name>& costumes);
  void RestoreSavedOutfits();
  void ApplyPlayerCharacterChoice();
  // The local player's inventory, or null.
  CoInventory* GetLocalInventory();

  // ---- Save text and autosave ---------------------------------------------

  // The save text: {Level=<name>;}SaveGameData{...}LVSaveGameData{...}
  // <root mission type>{...}Checkpoint{...}, no line breaks. A null level
  // name writes CurrentLevelName.
  void WriteSaveText(const char* levelName, String& out);
  // Missions, checkpoint, counters and quest flags from a save text; false,
  // and nothing applied, when the reader reports an error.
  bool RestoreFromSaveText(const String& text);
  void FillSaveGameData(LVSaveGameData& record);
  void ApplySaveGameData(const LVSaveGameData& record);
  void Autosave();
  void StoreLastAutosave();
  // The autosave hook missions call: Autosave on the current rules.
  static void AutosaveHook();
  // The autosave a level change stored as the old level ended holds the
  // player's place in that level: once the new level has placed her at its
  // start, StartGame stores the text the level starts from (with that
  // start) as the autosave and AutosaveText instead. Without a profile
  // only AutosaveText changes.
  void StoreLevelStartAutosave(const String& text);

  // ---- GameRules replacements ----------------------------------------------

  void GetLevelName(String& out) override;
  void Pause() override;
  void Resume() override;
  void Update(f32 dt) override;
  void OnLevelLoaded() override;
  // A restart from a campaign text takes back the progress that follows
  // its placement record (counters and quest flags, as a level start's
  // restore does).
  void OnRestartRecordRead(InputDataStream& stream) override;
  void OnEndGame() override;
  void StartMissions(SetupData* setup, bool loaded, bool loadFailed) override;
  void StartRootMission(Mission* root, SetupData* setup) override;
  void CreateCutsceneManager() override;
  void StartGame(SetupData* setup) override;
  void UpdateListener() override;
  bool LoadLevel(const String& name, bool restore) override;
  void CreatePlayers(SetupData* setup) override;
  void SpawnPlayer(s32 team, const vec3& position, const quat& orientation, PlayerSetupData* player,
                   s32 indexInTeam, u32 carried, s32 playerIndex, s32 difficulty, Entity*& out) override;

  // The held save text the game starts from (the level checkpoint text).
  // After the start it stays as the level checkpoint a restart goes back
  // to: the text the game started from, or the state a fresh game or a
  // level change started in, written then.
  const String& GetHeldSaveText() const { return m_levelCheckpointText; }

  // ---- Members (fields other code reads and changes directly) -------------

  u32 ExperiencePoints = 0;
  u32 TotalCandyAmount = 0;
  u32 CandyAmount = 0;
  u32 SuburbsBobbingHighScore = 0;
  u32 MallBobbingHighScore = 0;
  u32 CountryBobbingHighScore = 0;
  u32 RobotRampJumos = 0;
  u32 MonsterPailBashes = 0;
  u32 ZiplinesUsed = 0;
  u16 BattleSpecialsAchvBits = 0;
  bool PlayerIsVessa = true;
  bool IsDLCGame = false;
  // Set by StartGame while the held text is the one a level change handed
  // over: its placement is the level left behind, so CreatePlayers puts the
  // player at this level's start and takes the rest of the text.
  bool PlaceAtLevelStart = false;
  Array<Name> VividAccomplishments{kMEMTAG_Container};
  Array<Name> Companions{kMEMTAG_Container};
  Array<EntityRef> CompanionEntities{kMEMTAG_Container};
  Array<Name> SavedEquippedZuzirezs{kMEMTAG_Container};
  Array<Name> SavedCompanions{kMEMTAG_Container};
  String CurrentLevelName;
  String AutosaveText;
  DestroyedPlacementTable DestroyedPlacements;
  RsRef<AchievementIdMap> AchievementTable;

private:
  u32 m_unlockCount = 0;
  // The requirements of the game world, gathered anew by each update.
  Array<Component*> m_requirementsScratch{kMEMTAG_Gameplay};
  Name m_lastUnlocked;
};

// The current session's rules when they are WispRules, else null.
WispRules* GetCurrentWispRules();

// What the campaign asks of the application, which installs the hooks at
// start-up; a null hook answers "no", "none" or does nothing.
struct CampaignAppHooks {
  // A level change is pending, and the level it goes to.
  bool (*isLevelChangePending)() = nullptr;
  const char* (*getPendingLevel)() = nullptr;
  // Empties the pending level name and clears the pending flag.
  void (*clearPendingLevel)() = nullptr;
  // The application setting "playerCharacterIsVessa": true, with the value,
  // when the settings hold it.
  bool (*readPlayerIsVessa)(bool* value) = nullptr;
};
void SetCampaignAppHooks(const CampaignAppHooks& hooks);
const CampaignAppHooks& GetCampaignAppHooks();

// The save text one level leaves for the next (null when none).
String* GetPendingAutosaveText();
void SetPendingAutosaveText(String* text);  // frees the old one
void FreePendingAutosaveText();

// Reads the first block of a save text ({Level=<name>;}, the key not
// compared) and gives its value; false when the reader reported an error.
bool ReadSaveTextLevel(TextInputDataStream& stream, String& level);
// Reads the first three blocks of a save text ({Level=...;},
// "SaveGameData", "LVSaveGameData") into the records; false when the reader
// reported any error (the records may then be partly filled and must not be
// applied). `stream` is left after the third block.
bool ReadSaveTextHead(TextInputDataStream& stream, String* level, SaveGameData& save, LVSaveGameData& progress);
// The same over a whole text; false for an empty one.
bool ReadSaveTextHead(const String& text, SaveGameData& save, LVSaveGameData& progress);
// The inventory string of the profile's "auto.sav" text, empty when there
// is none or it does not read.
void ReadAutosaveInventory(String& out);

// Monsters of the game world in their idle state turn passive (passive true) or
// passive without moving; RestoreMonstersIdle sends every passive one
// (a truce included) back to idle.
void SetMonstersPassive(bool passive);
// An in-game GUI state request: applied at once unless the movie layer is
// busy, in which case it waits as the requested state.
void RequestIngameGUIState(IngameGUI& gui, s32 state);
void RestoreMonstersIdle();
