// GameRules: the rules object of one running game. A game session creates
// it by class name when a game starts (the game's class is WispRules),
// starts it with StartGame, runs Tick once per step of the game world,
// calls EndGame when the game ends and deletes it right after.
//
// The rules start a game from its setup record (save text, level, players,
// missions), load the level (input streams, clock, climate, audio
// environment, ocean, camera settings, path tracker), keep the root of the
// mission tree and the completed-mission lists, bring killed entities back
// at respawn points, restart the game from the level or the mission
// checkpoint, keep the 13 team records and the hint table, and tear the
// level down again.
//
// GameRules is abstract: its type record "GameRules" (parent RTTIObject,
// tag 41) has no factory, so no rules object is ever created under that
// name, and SpawnPlayer has no body; every game registers a class derived
// from it that has one. The virtual operations below that do nothing are
// hooks for the game's own rules.
//
// The climate manager is global: the first level load creates it and the
// rules' destructor shuts it down, so the next game starts with a fresh
// one.
//
// Ownership: the game session owns its rules; the rules own the root
// mission, the path tracker, the team records, the hint table and the
// tutorial card manager. Threads: main thread only (the session, the
// game world's step and scripts). Failures: LoadLevel answers false
// without level data, and for a name the data does not have or cannot
// load it reports the data unplayable (the run ends); a save text that
// cannot be read starts the game fresh; queries with a slot outside the
// player list or a dead entity answer null or do nothing.
#pragma once

#include "core/containers/array.h"
#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "core/types.h"
#include "game/mission/mission_rules.h"
#include "game/session/checkpoint_records.h"
#include "game/session/save_game_data.h"
#include "object/entity/entity_ref.h"
#include "object/reflection/rtti_object.h"
#include "ui/screens/ingame_gui.h"

class Entity;
class GameSetupData;
class HintTable;
class Message;
class Mission;
class PathTracker;
class PlayerSetupData;
class Prototype;
class SetupData;
class Team;
class InputDataStream;
class OutputDataStream;
class Domain;
class TutorialCard;
class TutorialCardManager;

// One entity that comes back after it dies.
struct RespawnerRecord {
  Name prototypeName;
  s32 team = -1;
  s32 playerIndex = -1;
  EntityRef entity;
  Prototype* prototype = nullptr;
  Name domainName;
  // The countdown while the entity lives: the largest float.
  static constexpr f32 kAlive = 3.4028235e38f;

  f32 delay = 0.0f;
  u8 loadCheckpointOnDeath = 0;
  f32 countdown = kAlive;
  s32 kind = 0;
};

// Where respawned entities come back. An empty filter accepts every
// prototype; team and player index -1 serve every team and slot.
struct RespawnPointRecord {
  vec3 position;
  quat orientation = quat::Identity();
  Name prototypeFilter;
  s32 team = -1;
  s32 playerIndex = -1;
};

template <>
struct IsRelocatable<RespawnerRecord> : std::true_type {};
template <>
struct IsRelocatable<RespawnPointRecord> : std::true_type {};

class GameRules : public RTTIObject, public MissionRules {
public:
  static constexpr const char* kTypeName = "GameRules";
  static RTTIType* GetStaticType();

  ~GameRules() override;
  GameRules(const GameRules&) = delete;
  GameRules& operator=(const GameRules&) = delete;

  RTTIType* GetType() const override { return Type != nullptr ? Type : GetStaticType(); }

  // The in-game screens of this game.
  IngameGUI ingameGUI;

  // ---- Game flow --------------------------------------------------------

  // Statistics cleared, players and missions made, the level loaded.
  virtual void StartGame(SetupData* setup);
  // The level torn down in its order; the session deletes the rules next.
  virtual void EndGame();
  // One simulation tick of the rules (the game world's step calls it).
  void Tick(f32 dt);
  // Loads the level `name` ("Scenes/X.dae" is read as its LevelData);
  // with `restore` the player starts where the level checkpoint text says.
  // False without level data; a name that does not resolve to a level
  // that loads also reports the data unplayable (app/unplayable_data.h).
  virtual bool LoadLevel(const String& name, bool restore);
  virtual void CreatePlayers(SetupData* setup);
  virtual void SetupPlayerStats(SetupData* setup);
  virtual void StartMissions(SetupData* setup, bool loaded, bool loadFailed);
  virtual void CreateCutsceneManager();
  virtual void DestroyCutsceneManager();
  // The 3D listener follows the render camera and the local player's body.
  virtual void UpdateListener();
  // Creates the entity of one player; every game's rules supply it. `out`
  // is null when it fails.
  virtual void SpawnPlayer(s32 team, const vec3& position, const quat& orientation, PlayerSetupData* player,
                           s32 indexInTeam, u32 carried, s32 playerIndex, s32 difficulty, Entity*& out) = 0;

  // ---- Hooks (empty here) ------------------------------------------------

  virtual bool IsGameplayMode() { return true; }
  virtual void GetLevelName(String& out) { (void)out; }
  // Pause and resume through the current session's gateway.
  virtual void Pause();
  virtual void Resume();
  virtual void OnRestartPlayerCreated(InputDataStream& stream) { (void)stream; }
  // A restart has read the save text's SaveGameData record; the stream
  // stands after it, where a game's own records follow (the campaign's
  // progress) before the missions.
  virtual void OnRestartRecordRead(InputDataStream& stream) { (void)stream; }
  virtual void ResumeMissions();
  virtual void OnRestartBegin() {}
  // The level has spawned its placed objects.
  virtual void OnObjectsSpawned() {}
  virtual bool Query(void* argument) {
    (void)argument;
    return false;
  }
  // A player left the match (run on every peer).
  virtual void OnPlayerRemoved(Entity* player) { (void)player; }
  // The team (team index + 1) surrendered.
  virtual void OnTeamSurrendered(s32 team, s32 teamNumber) {
    (void)team;
    (void)teamNumber;
  }
  // Team::AddMember / RemoveMember tell the rules.
  virtual void OnTeamMemberAdded(Entity* entity, s32 team) {
    (void)entity;
    (void)team;
  }
  virtual void OnTeamMemberRemoved(Entity* entity, s32 team) {
    (void)entity;
    (void)team;
  }
  virtual f32 QueryValue() { return 0.0f; }
  // Nothing in the base rules.
  virtual void Update(f32 dt);
  virtual void OnEntityRespawned(Entity* oldEntity, Entity* newEntity, s32 team, s32 kind);
  virtual void OnLevelLoaded() {}
  virtual void OnLevelUnloading() {}
  virtual void OnGameStarted() {}
  virtual void OnEndGame() {}
  virtual void StartRootMission(Mission* root, SetupData* setup) {
    (void)root;
    (void)setup;
  }
  virtual void OnBeforeGameStart(SetupData* setup) { (void)setup; }

  // ---- Missions ---------------------------------------------------------

  Mission* CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                         Entity* contact) override;
  Mission* CreateEmptyMission() override;
  virtual void WriteMissionState(OutputDataStream& stream);
  virtual void ReadMissionState(InputDataStream& stream);
  Mission* GetRootMission() const override { return m_rootMission; }
  Mission* CreateRootMissionByName(const Name& name);
  Mission* SetRootMission(Mission* mission);
  bool IsMissionCompleted(const Name& name) const override;
  void MarkMissionCompleted(const Name& name, bool secondary) override;
  bool IsLevelRunning() const override;
  void ClearCompletedMissions();
  const Array<Name>& GetCompletedPrimary() const { return m_completedPrimary; }
  const Array<Name>& GetCompletedSecondary() const { return m_completedSecondary; }
  bool HasMissionCheckpoint() const;
  bool IsCurrentMissionAbortable();
  Checkpoint& GetMissionCheckpoint() { return m_missionCheckpoint; }
  // The mission tree asks for restarts; they run on the next tick.
  void RequestLevelCheckpointRestart() override { m_restartFromLevelCheckpoint = 1; }
  void RequestMissionCheckpointRestart() override { m_restartFromMissionCheckpoint = 1; }
  bool IsLevelCheckpointRestartRequested() const { return m_restartFromLevelCheckpoint != 0; }
  bool IsMissionCheckpointRestartRequested() const { return m_restartFromMissionCheckpoint != 0; }

  // ---- Players and the world --------------------------------------------

  void FillSaveData(SaveGameData& out);
  bool FindPlayerIndex(Entity* entity, s32& index);
  Entity* GetLocalPlayerEntity();
  Entity* GetPlayerEntity(s32 slot);
  bool IsPositionWithinActiveVolume(const vec3& position);
  // True when `volume` names no live entity, else whether the position lies
  // in that entity's CoTriggerVolume (false without one).
  bool IsInsideEntityVolume(const vec3& position, EntityRef& volume);
  void SetActiveVolume(Entity* volume) { m_activeVolume.Assign(volume); }
  TutorialCard* FindTutorialCard(const Name& name);
  void SetTutorialCards(s32 handle) { m_tutorialCards = handle; }
  void FindPlayerStart(s32 team, s32 indexInTeam, vec3& position, quat& orientation);
  void UpdateScopeTriggers(const vec3& position, Entity* entity, bool leaving);
  // The game world's scope triggers as if `player` had moved to `position`:
  // each loaded one that does not hold the position is left, then each
  // unloaded one that holds it is entered.
  void LoadScopesAt(const vec3& position, Entity* player);
  const String& GetLevelCheckpointText() const { return m_levelCheckpointText; }
  void SetLevelCheckpointText(const String& text) { m_levelCheckpointText = text; }
  const SaveGameData& GetSavedData() const { return m_savedData; }
  f32 GetCheckpointTimer() const { return m_checkpointTimer; }
  bool IsRestarting() const { return m_restarting != 0; }
  PathTracker* GetPathTracker() const { return m_pathTracker; }
  TutorialCardManager* GetTutorialCardManager() const { return m_tutorialCardManager; }

  // Player slots as entity handles (-1 for an empty slot), for the session
  // and the world code.
  void SetPlayerSlotCount(u32 count);
  u32 GetPlayerSlotCount() const { return m_players.Count(); }
  void SetPlayer(s32 slot, s32 entity);
  s32 GetPlayer(s32 slot) const;
  // Removes the entity of `slot` (the slot becomes empty) and runs
  // OnPlayerRemoved.
  virtual void RemovePlayer(s32 slot);
  // Team `team` (the team index + 1) gives up: OnTeamSurrendered.
  virtual void Surrender(s32 team);
  // The match is being exited.
  virtual void ExitMatch();
  bool IsValidRules() const { return true; }

  // What happened, in order: removed entities, surrendering teams.
  Array<s32> removedEntities{kMEMTAG_Container};
  Array<s32> surrenderedTeams{kMEMTAG_Container};
  u8 exiting = 0;

  // ---- Teams and hints ---------------------------------------------------

  static constexpr s32 kTeamCount = 13;
  // The record of TeamType `team`; null outside 0 to 12.
  Team* GetTeam(s32 team) const;
  HintTable* GetHintTable() const { return m_hints; }

  // ---- Respawns and restarts ---------------------------------------------

  using Respawner = RespawnerRecord;
  using RespawnPoint = RespawnPointRecord;

  void HandleMessage(Message* message) override;
  void RestartFromCheckpoint(const String& saveText);
  // Reads the first "SaveGameData" object of a save text into `out`,
  // passing over what stands before it (a campaign text's level block).
  // False, with `out` at its defaults, when there is none or it does not
  // read whole. The level load and the restart both find it this way.
  static bool ReadSaveGameDataRecord(InputDataStream& stream, SaveGameData& out);
  // Whether the next value of the stream is an object of that class.
  static bool NextObjectIs(const InputDataStream& stream, const char* className);
  virtual bool UpdateRespawner(Respawner& respawner, f32 dt, u32 index);
  void RegisterEntityForRespawn(Entity* entity, s32 playerIndex, f32 delay, bool loadCheckpointOnDeath);
  void DeregisterEntityForRespawn(Entity* entity);
  void DeregisterPrototypeForRespawn(const Name& prototypeName);
  void RemoveAllRespawners();
  void SetLoadCheckpointOnDeath(Entity* entity, s32 playerIndex, bool flag);
  bool IsRegisteredForRespawn(Entity* entity);
  bool IsRespawnPending(Entity* entity);
  Entity* RespawnNow(Entity* entity);
  void SetRespawnPoint(const vec3& position, const quat& orientation, const Name& filter, s32 team, s32 playerIndex);
  void SetPlayerRespawnPoint(s32 playerIndex, const vec3& position);
  void SetPlayerRespawnPointFromEntity(Entity* entity, s32 playerIndex);
  void ResetPlayerRespawnPoints();
  void RemoveAllRespawnPoints();
  const Array<Respawner>& GetRespawners() const { return m_respawners; }
  const Array<RespawnPoint>& GetRespawnPoints() const { return m_respawnPoints; }

protected:
  // Only derived rules are made.
  GameRules();

  // Respawn helpers, shared by the tick and the script functions.
  s32 FindRespawner(Entity* entity);
  // Removes the respawner at `index`: the last one takes its place unless
  // the order is kept.
  void RemoveRespawner(u32 index, bool keepOrder);
  Entity* Respawn(u32 index);
  const RespawnPoint* FindRespawnPoint(s32 team, Prototype* prototype, s32 playerIndex) const;

  Mission* m_rootMission = nullptr;
  Array<Name> m_completedPrimary;
  Array<Name> m_completedSecondary;
  PathTracker* m_pathTracker = nullptr;
  HintTable* m_hints = nullptr;
  String m_levelCheckpointText;
  Checkpoint m_missionCheckpoint;
  SaveGameData m_savedData;
  f32 m_checkpointTimer = 0.0f;
  u8 m_restartFromLevelCheckpoint = 0;
  u8 m_restartFromMissionCheckpoint = 0;
  u8 m_restarting = 0;
  EntityRef m_activeVolume;
  Array<EntityRef> m_players{kMEMTAG_Container};
  Array<Respawner> m_respawners{kMEMTAG_Container};
  Array<RespawnPoint> m_respawnPoints{kMEMTAG_Container};
  s32 m_tutorialCards = -16;
  TutorialCardManager* m_tutorialCardManager = nullptr;
  Team* m_teams[kTeamCount] = {};

  // ---- core
public:
  // How the level teardown waits its 1 ms before it takes the scene's
  // frame lock (the platform sleep unless replaced; null restores it).
  using Sleeper = void (*)(u32 milliseconds);
  static void SetSleeper(Sleeper sleeper);
  // Whether the application has a level change pending (then a level
  // checkpoint text already held counts as loaded at game start); the
  // application installs it, null means none is ever pending.
  using LevelChangeQuery = bool (*)();
  static void SetLevelChangeQuery(LevelChangeQuery query);
  // Whether a save text reads without a single reader error from its first
  // to its last character (structure only: blocks, keys, lists, values).
  static bool IsSaveTextReadable(const String& text);

protected:
  // Deletes the root mission (its subtree with it); the known mission
  // domain is left as it is.
  void DeleteRootMission();
};

// An object of the class named `className`, created by its factory, when
// that class is registered, derives from `requiredBase` (its ancestor one
// below the root is that record) and is not abstract; null otherwise.
RTTIObject* CreateObjectByTypeName(const char* className, RTTIType* requiredBase);

// The rules of the current game session, or null when no game runs.
GameRules* GetCurrentRules();
