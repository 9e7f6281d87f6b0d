/*
 * Runs a match from start to end: it loads the level and the players, starts or restores the
 * mission tree, ticks both with the world's services, and takes everything down again. StartGame
 * checks a save text in full before using it, then needs the level loaded before players are
 * placed and missions started. Tick carries out restart requests after the mission tree has run,
 * and EndGame stops missions and rendering before it unloads the level. Session, profile and
 * gateway are looked up at each use and may be null.
 */
#include "game/session/game_rules.h"

#include <cctype>
#include <cstring>

#include "app/input_devices.h"
#include "app/script/co_script.h"
#include "app/script/stat_list.h"
#include "app/unplayable_data.h"
#include "audio/audio_system.h"
#include "audio/music_service.h"
#include "audio/sound_service.h"
#include "camera/camera_manager.h"
#include "camera/level_camera_report.h"
#include "core/log/log.h"
#include "core/text/data_stream.h"
#include "core/text/name.h"
#include "core/text/text_input_data_stream.h"
#include "core/time/timer.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_manager.h"
#include "game/interaction/co_player_start.h"
#include "game/interaction/co_scope_trigger.h"
#include "game/interaction/co_trigger_volume.h"
#include "game/mission/mission.h"
#include "game/player/co_controller_player.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules_world.h"
#include "game/session/game_session.h"
#include "game/session/ingame_gui_bindings.h"
#include "game/session/level_registry.h"
#include "game/session/save_files.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "game/session/team.h"
#include "nav/nav_resource_refs.h"
#include "nav/path_tracker.h"
#include "net/lobby/setup_enums.h"
#include "net/lockstep/input_gateway.h"
#include "net/lockstep/input_stream.h"
#include "net/session/net_peer_table.h"
#include "net/session/net_session.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/entity_handle_table.h"
#include "object/prototype/prototype_compiler.h"
#include "object/reflection/enum_kinds.h"
#include "object/reflection/object_text.h"
#include "object/simulation/hooks/scene_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/co_physics.h"
#include "physics/physics_world.h"
#include "platform/thread.h"
#include "render/scene/particles/particle_manager.h"
#include "render/scene/scene_graph.h"
#include "resource/handles/rs_handle.h"
#include "resource/instances/rs_instance_mgr.h"
#include "resource/names/rs_name_resolver.h"
#include "ui/message_box_queue.h"
#include "ui/localisation/system_line_codes.h"
#include "ui/tutorial_cards.h"
#include "world/climate/climate_manager.h"
#include "world/level/level.h"
#include "world/level/level_data.h"

// The record has no factory, so CreateObjectByTypeName refuses this type itself; a derived type
// with a factory can still be created.
RTTIType* GameRules::GetStaticType() {
  return StaticTypeRecord<GameRules>(&RTTIObject::GetStaticType, nullptr, nullptr, kMEMTAG_Object);
}

// The type's parents are followed until the depth is 1, and that ancestor must be requiredBase. A
// type at depth 3 is thus judged by its grandparent at depth 1, and a requiredBase deeper than 1
// never matches. A type at depth 0, an unknown name or a type without a factory gives null.
RTTIObject* CreateObjectByTypeName(const char* className, RTTIType* requiredBase) {
  if (className == nullptr || requiredBase == nullptr) return nullptr;
  const Name name = Name::Intern(className, kNAME_Find);
  RTTIType* type = RTTIType::FindByName(name);
  if (type == nullptr || type->Depth == 0) return nullptr;
  RTTIType* ancestor = type;
  while (ancestor != nullptr && ancestor->Depth > 1) ancestor = ancestor->Parent;
  if (ancestor != requiredBase || type->Factory == nullptr) return nullptr;
  return type->CreateObject();
}

namespace {

void PlatformSleep(u32 milliseconds) { plat::SleepMs(milliseconds); }

// EndGame calls this without a null test; SetSleeper keeps that valid by putting PlatformSleep
// back when it is given null.
GameRules::Sleeper g_sleeper = &PlatformSleep;
// Null means no level change is under way, and StartGame then looks for a named save.
GameRules::LevelChangeQuery g_levelChangeQuery = nullptr;

MissionRules* CurrentRulesForMissions() { return GetCurrentRules(); }

GameSession* CurrentSession() {
  SessionManager* manager = SessionManager::Get();
  return manager != nullptr ? manager->GetCurrentSession() : nullptr;
}

InputGateway* CurrentGateway() {
  GameSession* session = CurrentSession();
  return session != nullptr ? session->GetInputGateway() : nullptr;
}

GameProfile* CurrentProfile() {
  SessionManager* manager = SessionManager::Get();
  return manager != nullptr ? manager->GetSessionProfile() : nullptr;
}

// Without a manager the answer is -1, which GetPlayerEntity rejects, so callers can pass it on
// unchecked.
s32 LocalSlot() {
  SessionManager* manager = SessionManager::Get();
  return manager != nullptr ? manager->GetLocalSlot() : -1;
}

// The current gateway's loading flag, set for the scope's life.
class GatewayLoading {
public:
  // The gateway is remembered, so the destructor clears the flag on the same object even if the
  // session changes meanwhile. The flag is not a count: the first scope to end clears it, so these
  // scopes must not be nested.
  GatewayLoading() : m_gateway(CurrentGateway()) {
    if (m_gateway != nullptr) m_gateway->loading = 1;
  }
  ~GatewayLoading() {
    if (m_gateway != nullptr) m_gateway->loading = 0;
  }
  GatewayLoading(const GatewayLoading&) = delete;
  GatewayLoading& operator=(const GatewayLoading&) = delete;

private:
  InputGateway* m_gateway;
};

// The known mission domain: the one it held is released (the rules made
// it for the mission tree they had), the new one takes its place.
void SetGameMissionDomain(Domain* domain) {
  Domain* old = GetKnownDomain(kKD_GameMission);
  // Setting the same domain again must stop here, or the code below would release the domain still
  // in use.
  if (old == domain) return;
  SetKnownDomain(kKD_GameMission, domain);
  if (old != nullptr && IsLiveDomain(old) && !old->IsReleased()) old->Release();
}

// Statistic keys and the game-mission domain name, interned on first use
// and kept for the program's life.
enum RulesKey : u32 {
  kKey_PlayerName,
  kKey_PlayerTeam,
  kKey_PlayerGUID,
  kKey_MyTeam,
  kKey_MapName,
  kKey_Difficulty,
  kKey_PrimaryCompleted,
  kKey_SecondaryCompleted,
  kKey_GameMissionName,
  kKey_Count,
};

// The texts are indexed by RulesKey, so the two lists must keep the same order and length; a key
// without a text would leave a null pointer here.
const Name& Key(RulesKey key) {
  static const char* const kTexts[kKey_Count] = {
      "PlayerName",
      "PlayerTeam",
      "PlayerGUID",
      "MyTeam",
      "MapName",
      "Difficulty",
      "PrimaryMissionsCompleted",
      "SecondaryMissionsCompleted",
      "GameMission",
  };
  static const Name* names[kKey_Count] = {};
  return KeptName(kTexts[key], names[key]);
}

bool SlotPlays(const SetupData* setup, s32 slot) {
  const PlayerSetupData* player = setup != nullptr ? setup->GetPlayer(slot) : nullptr;
  return player != nullptr && (player->slotType == kST_Human || player->slotType == kST_ActiveAI);
}

// The message box of a save text that could not be read: one button that
// leaves the match.
void OnSaveReadFailureClosed(s32, void*) {
  // The box can be closed long after it was queued, so the manager, the player and the gateway are
  // looked up now instead of being carried in the context.
  SessionManager* manager = SessionManager::Get();
  if (manager == nullptr || !manager->HasLocalPlayer()) return;
  if (InputGateway* gateway = CurrentGateway()) {
    gateway->ReleasePause(true);
    gateway->ExitMatch(true);
  }
}

// Resource names the rules build stay inside the resource path limit.
constexpr u32 kMaxLevelName = 260;

// -16 has its low bit clear, and a clear low bit is what LoadLevel's tests take as "not resolved".
s32 ResolveLevelHandle(const char* name) {
  RsTypeDescriptor* descriptor = RsTypeOf<LevelData>::Descriptor();
  if (name == nullptr || name[0] == 0 || descriptor == nullptr) return -16;
  return ResolveResourceIdLocked(name, descriptor);
}

}  // namespace

GameRules* GetCurrentRules() {
  GameSession* session = CurrentSession();
  return session != nullptr ? session->GetRules() : nullptr;
}

namespace rules_world {

// The world count is tested first because the manager can exist before it has made any world.
SimWorld* GameWorld() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr && simulation->GetWorldCount() > 0 ? simulation->GetWorld(WORLD_Game) : nullptr;
}

TileManager* GameTiles() {
  SimulationManager* simulation = SimulationManager::Get();
  return simulation != nullptr ? static_cast<TileManager*>(simulation->GetGameWorldTileManager()) : nullptr;
}

// The manager hands out a plain RTTIObject, so the type is checked before the cast; a level object
// of another type counts as no level.
Level* CurrentLevel() {
  SimulationManager* simulation = SimulationManager::Get();
  RTTIObject* level = simulation != nullptr ? simulation->GetLevel() : nullptr;
  return level != nullptr && IsA(level->GetType(), Level::GetStaticType()) ? static_cast<Level*>(level) : nullptr;
}

// The height is meaningful only when the result is true. The query asks for static geometry, so
// moving bodies do not count as ground.
bool GroundHeight(const vec3& point, f32& height) {
  SimWorld* world = GameWorld();
  PhysicsWorld* physics = world != nullptr ? world->GetPhysicsWorld() : nullptr;
  return physics != nullptr && physics->GetGroundHeight(point, &height, false, kQUERY_Static);
}

// Just the height is replaced. Where no ground is found, the entity goes to the position as given.
void PutOnGround(Entity* entity, vec3 position) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform == nullptr) return;
  f32 ground = 0.0f;
  if (GroundHeight(position, ground)) position.y = ground;
  transform->SetWorldPosition(position);
}

void CollectComponents(const RTTIType* type, Array<Component*>& out) {
  if (SimWorld* world = GameWorld()) world->GetComponentsOfType(type, out);
}

// The frame's default axes are rotated into the camera's orientation. Without a camera or a
// transform those defaults are returned as they are.
ListenerFrame CameraListenerFrame(Entity* camera) {
  ListenerFrame frame;
  if (CoTransform* transform = camera != nullptr ? camera->GetComponent<CoTransform>() : nullptr) {
    frame.position = transform->GetWorldPosition();
    const quat rotation = transform->GetWorldRotation();
    frame.forward = quat::Rotate(rotation, frame.forward);
    frame.up = quat::Rotate(rotation, frame.up);
    frame.side = quat::Rotate(rotation, frame.side);
  }
  return frame;
}

}  // namespace rules_world

using namespace rules_world;

void GameRules::SetSleeper(Sleeper sleeper) { g_sleeper = sleeper != nullptr ? sleeper : &PlatformSleep; }

void GameRules::SetLevelChangeQuery(LevelChangeQuery query) { g_levelChangeQuery = query; }

GameRules::GameRules() {
  InstallIngameGUIHooks();
  for (s32 i = 0; i < kTeamCount; ++i) m_teams[i] = new Team(i);
  m_hints = new HintTable();
  TutorialCardHost host;
  host.findCard = [](void* rules, const Name& name) { return static_cast<GameRules*>(rules)->FindTutorialCard(name); };
  host.pauseGame = [](void*) {
    if (SessionManager* manager = SessionManager::Get()) manager->PauseGame();
  };
  host.resumeGame = [](void*) {
    if (SessionManager* manager = SessionManager::Get()) manager->ResumeGame();
  };
  host.isMultiplayer = [](void*) {
    SessionManager* manager = SessionManager::Get();
    return manager != nullptr && manager->IsMultiplayerGame();
  };
  // The callbacks are lambdas without captures, so they can be plain function pointers; findCard
  // gets the rules back by casting this pointer. The host has to be complete before the manager is
  // built from it.
  host.context = this;
  m_tutorialCardManager = new TutorialCardManager(host);
  // The manager is found through the current session at each call, so no pointer to it remains
  // once these rules are gone.
  TutorialCardManager::SetCurrent([]() -> TutorialCardManager* {
    GameRules* rules = GetCurrentRules();
    return rules != nullptr ? rules->GetTutorialCardManager() : nullptr;
  });
  // The mission tree finds the rules of the running game through the
  // session; installing the look-up again is harmless.
  SetCurrentMissionRulesLookup(&CurrentRulesForMissions);
}

GameRules::~GameRules() {
  // Living respawners' entities still list the rules as a listener.
  RemoveAllRespawners();
  ClimateManager::Shutdown();
  for (Team*& team : m_teams) {
    delete team;
    team = nullptr;
  }
  delete m_hints;
  m_hints = nullptr;
  DeleteRootMission();
  // The card goes with the rules: a card that paused the game must not
  // leave it paused, nor the HUD held.
  delete m_tutorialCardManager;
  m_tutorialCardManager = nullptr;
  delete m_pathTracker;
  m_pathTracker = nullptr;
}

Team* GameRules::GetTeam(s32 team) const { return team >= 0 && team < kTeamCount ? m_teams[team] : nullptr; }

// The list only grows; a smaller count is ignored, so no seated player is dropped.
void GameRules::SetPlayerSlotCount(u32 count) {
  if (count > m_players.Count()) m_players.SetCount(count);
}

// Slots below the given one are created unset: on an empty list, slot 2 makes three entries and
// fills the last.
void GameRules::SetPlayer(s32 slot, s32 entity) {
  if (slot < 0) return;
  SetPlayerSlotCount(u32(slot) + 1);
  // Only a live entity's row is counted; a made-up handle leaves the slot empty.
  m_players[u32(slot)].Assign(entity >= 0 ? EntityHandleTable::Get().GetEntity(entity) : nullptr);
}

s32 GameRules::GetPlayer(s32 slot) const {
  return slot >= 0 && u32(slot) < m_players.Count() ? m_players[u32(slot)].GetHandle() : -1;
}

// The handle is recorded and OnPlayerRemoved runs while the slot still holds the player; the slot
// is released last. An empty slot does nothing, so a second removal is not reported.
void GameRules::RemovePlayer(s32 slot) {
  const s32 entity = GetPlayer(slot);
  if (entity < 0) return;
  removedEntities.PushBack(entity);
  OnPlayerRemoved(GetPlayerEntity(slot));
  m_players[u32(slot)].Release();
}

void GameRules::Surrender(s32 team) {
  surrenderedTeams.PushBack(team);
  OnTeamSurrendered(team, team);
}

// Sets a flag and nothing more; the match is not taken down inside this call.
void GameRules::ExitMatch() { exiting = 1; }

Entity* GameRules::GetPlayerEntity(s32 slot) {
  return slot >= 0 && u32(slot) < m_players.Count() ? m_players[u32(slot)].Get() : nullptr;
}


// ---- Save text check --------------------------------------------------------

bool GameRules::IsSaveTextReadable(const String& text) {
  if (text.Length() == 0) return false;
  // A text this system wrote nests a handful of levels; far deeper nesting
  // is damage, and walking it would gain nothing.
  constexpr u32 kMaxDepth = 256;
  // This stream is used just for checking and builds no objects; later readers open their own and
  // start at the first character.
  TextInputDataStream stream(text.CStr(), text.Length());
  // The structures still open, innermost last. For A{M={K=3;};} it grows to two braces, one for A
  // and one for M, and is empty again at the end; a text that stops earlier leaves an entry and is
  // refused.
  Array<char> open;  // '{' or '[' of each structure being read
  String key;
  String word;
  const char* const start = stream.GetStart();
  const size_t size = stream.GetSize();
  // Every pass reads something or opens or closes a structure; one that
  // does neither would repeat forever (a zero byte inside the text stops
  // the reader's skips), and such a text is no save.
  size_t lastPosition = size_t(-1);
  u32 lastDepth = 0;
  while (!stream.HasErrors()) {
    const size_t before = stream.GetPosition();
    if (before == lastPosition && open.Count() == lastDepth) return false;
    lastPosition = before;
    lastDepth = open.Count();
    if (open.Count() == 0) {
      // The top level is a row of blocks, each with or without a class name.
      if (stream.AtEnd()) break;
      if (!stream.IsBlockStart()) stream.ReadWord(word);
      stream.ExpectToken(kTOKEN_BlockOpen);
      if (stream.HasErrors() || stream.GetPosition() == before) return false;
      open.PushBack('{');
      continue;
    }
    // Inside a structure the text must not end.
    if (stream.AtEnd()) return false;
    // Entries of a block need a key before the value; elements of a list go straight to the value.
    if (open.Back() == '{') {
      if (stream.IsBlockEnd()) {
        stream.EndBlock();
        open.PopBack();
        continue;
      }
      if (!stream.ReadStringKey(key)) return false;
    } else if (stream.IsListEnd()) {
      stream.EndList();
      open.PopBack();
      continue;
    }
    if (stream.AtEnd()) return false;
    // A value: a list, a block (with or without a class name before it), or
    // anything else, which the reader skips up to its delimiter.
    const size_t cursor = stream.GetPosition();
    // Looks ahead in the raw characters without moving the stream. In "Mission {" the word ends
    // after the n, the space is passed and the brace makes it a named block; in "3;" the next
    // character is a semicolon, so it is a plain value. The casts to unsigned char are needed
    // because isalnum and isspace are undefined for negative values.
    size_t wordEnd = cursor;
    while (wordEnd < size && (std::isalnum(static_cast<unsigned char>(start[wordEnd])) || start[wordEnd] == '_' ||
                              start[wordEnd] == ':' || start[wordEnd] == '.'))
      ++wordEnd;
    size_t next = wordEnd;
    while (next < size && std::isspace(static_cast<unsigned char>(start[next]))) ++next;
    const bool named = wordEnd > cursor && next < size && start[next] == '{';
    const bool block = named || stream.IsBlockStart();
    if (block || stream.IsListStart()) {
      // With 256 structures open, another one is refused.
      if (open.Count() >= kMaxDepth) return false;
      if (block) {
        // A class name stands before the block of an object value.
        if (named) stream.ReadWord(word);
        stream.ExpectToken(kTOKEN_BlockOpen);
        open.PushBack('{');
      } else {
        stream.BeginList();
        open.PushBack('[');
      }
      continue;
    }
    stream.SkipValue();
    // A value of no length is accepted only right before a closing brace or bracket; elsewhere the
    // stream is stuck and the text is damaged.
    if (stream.GetPosition() == cursor && !stream.IsBlockEnd() && !stream.IsListEnd()) return false;
  }
  return !stream.HasErrors() && open.Count() == 0;
}

// ---- Game flow ---------------------------------------------------------------

bool GameRules::NextObjectIs(const InputDataStream& stream, const char* className) {
  // Only looks ahead; the stream stays where it is, so the caller can still read or skip the
  // object.
  const char* at = stream.GetStart() + stream.GetPosition();
  const char* end = stream.GetStart() + stream.GetSize();
  while (at < end && std::isspace(static_cast<unsigned char>(*at))) ++at;
  const size_t length = std::strlen(className);
  // The remaining length is tested first, which keeps the comparison inside the text.
  if (size_t(end - at) < length || std::strncmp(at, className, length) != 0) return false;
  // The character after the name must end it: looking for "SaveGameData", the text "SaveGameData{"
  // matches and "SaveGameDataOld{" does not.
  return at + length == end || at[length] == '{' || std::isspace(static_cast<unsigned char>(at[length]));
}

bool GameRules::ReadSaveGameDataRecord(InputDataStream& stream, SaveGameData& out) {
  // A campaign text starts with its level block, the rules' own texts with
  // the record: whatever stands before the record is passed over.
  while (!stream.AtEnd() && !stream.HasErrors()) {
    if (NextObjectIs(stream, SaveGameData::kTypeName)) {
      RTTIObject* object = &out;
      if (ReadObjectText(stream, object) && !stream.HasErrors()) return true;
      // A failed read may have filled some fields. They are put back to defaults, so a caller that
      // ignores the result, as LoadLevel does, never uses half a record.
      out = SaveGameData();
      return false;
    }
    const size_t before = stream.GetPosition();
    stream.SkipValue();
    // A skip that does not advance would repeat forever, so the search ends without a record.
    if (stream.GetPosition() == before) break;
  }
  return false;
}

// The order carries dependencies: statistics are cleared before the players' entries are written,
// the level is loaded before CreatePlayers looks for start points in it, and the old mission tree
// is removed before StartMissions builds or restores one.
void GameRules::StartGame(SetupData* setup) {
  StatStore::Get().ClearAll();
  SetupPlayerStats(setup);
  OnBeforeGameStart(setup);
  RemoveAllRespawnPoints();
  CreateCutsceneManager();

  bool loaded = false;
  bool loadFailed = false;
  bool readSlot = false;
  // On a level change the text already in memory is carried over and no save slot is read.
  if (g_levelChangeQuery != nullptr && g_levelChangeQuery() && m_levelCheckpointText.Length() > 0) {
    loaded = true;
  } else {
    String saveName;
    if (setup != nullptr && setup->game != nullptr) {
      saveName = setup->game->loadSaveName;
    } else if (setup != nullptr) {
      for (char16_t c : setup->setupName) {
        if (c == 0) break;
        // The name is narrowed to ASCII one character at a time, each other character becoming a
        // question mark: a setup name of "Café" asks for the save "Caf?".
        const char narrow[2] = {c < 128 ? char(c) : '?', 0};
        saveName.AppendText(narrow);
      }
    }
    if (saveName.Length() > 0) {
      GameProfile* profile = CurrentProfile();
      // Remembers that a slot was really tried. A bad text carried over from a level change also
      // sets loadFailed, but then no slot file is marked for backup.
      readSlot = profile != nullptr;
      String text;
      if (profile != nullptr && profile->ReadSaveText(saveName.CStr(), &text)) {
        m_levelCheckpointText = text;
        loaded = true;
      } else {
        loadFailed = true;
      }
    }
  }
  // A text is applied only when it reads without a single error from its
  // first to its last character; otherwise nothing of it is used now or by
  // a later restart.
  if (loaded && !IsSaveTextReadable(m_levelCheckpointText)) {
    loaded = false;
    loadFailed = true;
  }
  if (loadFailed) m_levelCheckpointText = String();
  // The fresh game that follows saves over the slot file: keep the one
  // that did not read.
  if (loadFailed && readSlot) MarkSaveSlotFileForBackup();

  String levelName;
  GetLevelName(levelName);
  if (levelName.Length() > 0) String::ToLower(levelName.Data());
  LoadLevel(levelName, loaded);

  CreatePlayers(setup);
  ResetPlayerRespawnPoints();

  if (GameProfile* profile = CurrentProfile()) {
    // The lock is held across both steps so that no other thread can edit the record between
    // applying it and copying it; the calls lock again inside, which the recursive mutex permits.
    profile->Lock();
    profile->ApplyOptions();
    profile->TakeCurrentAsApplied();
    profile->Unlock();
  }

  SetRootMission(nullptr);

  StartMissions(setup, loaded, loadFailed);

  FlushReleasedDomains();
  if (SimulationManager* simulation = SimulationManager::Get()) simulation->FlushPending();

  m_checkpointTimer = kCheckpointPeriod;
  OnGameStarted();
}

// Nothing of the running world is touched until the level has been resolved, so a false result
// leaves particles, input streams and camera as they were. After that point the load runs through
// to true.
bool GameRules::LoadLevel(const String& levelName, bool restore) {
  GatewayLoading loading;

  String name = levelName;
  for (u32 i = 0; i < name.Length(); ++i)
    if (name.Data()[i] == '\\') name.Data()[i] = '/';
  const u32 length = name.Length();
  // The extension test is case-sensitive. A name without ".dae" is resolved as it stands.
  const bool dae = length >= 4 && std::strcmp(name.CStr() + length - 4, ".dae") == 0;
  s32 handle = -16;
  if (dae) {
    // ".dae" becomes ".LevelData", six characters longer: a name that would
    // not fit is refused rather than cut into another name.
    if (length - 4 + 10 >= kMaxLevelName) {
      // With the limit at 260, a name of 253 characters becomes 259 and passes, while one of 254
      // becomes 260 and is refused; its handle stays -16 and the level is reported as unplayable
      // below.
      Log::Print(kLOGCHAN_Game, kLOG_Warning, "Level name too long: %s", name.CStr());
    } else {
      String rewritten;
      rewritten.SetText(name.CStr(), s32(length - 4));
      rewritten.AppendText(".LevelData");
      name = rewritten;
      handle = ResolveLevelHandle(name.CStr());
      if ((handle & 1) == 0 && std::strncmp(name.CStr(), "Scenes/", 7) == 0) {
        name.SetText(name.CStr() + 7);
        handle = ResolveLevelHandle(name.CStr());
      }
    }
  } else if (length < kMaxLevelName) {
    handle = ResolveLevelHandle(name.CStr());
  }
  const RsRef<LevelData> levelHandle(handle);
  LevelData* level = levelHandle.IsValid() ? ResolveLevelData(levelHandle) : nullptr;
  if (level == nullptr) {
    // A level the data does not have, or has but cannot load, leaves no
    // game to play: the run ends and says so. Without a name there is no
    // level to play on and nothing to report.
    if (name.Length() > 0) {
      String what("the level ");
      what.AppendText(name.CStr());
      if (!levelHandle.IsValid()) what.AppendText(" (a name not in the data)");
      ReportUnplayableData(what.CStr());
    }
    return false;
  }

  if (ParticleManager* particles = ParticleManager::Get()) particles->Clear();
  SimGamepadTable& pads = SimGamepadTable::Get();
  // World 0 takes its input from the gateway, while worlds 1 to 3 read in real time.
  pads.SetInputStream(0, new GatewayInputStream);
  for (s32 world = 1; world <= 3; ++world) pads.SetInputStream(world, new RealtimeInputStream);

  SimulationManager* simulation = SimulationManager::Get();
  // Only the player's position is taken from the text here and given to the simulation with the
  // level. The same text goes to RestartFromCheckpoint later, in StartMissions.
  if (restore && m_levelCheckpointText.Length() > 0) {
    SaveGameData saved;
    TextInputDataStream stream(m_levelCheckpointText.CStr(), m_levelCheckpointText.Length());
    ReadSaveGameDataRecord(stream, saved);  // none that reads: the default start
    vec3 start = saved.PlayerPosition;
    if (simulation != nullptr) simulation->LoadLevel(&levelHandle, &start);
  } else if (simulation != nullptr) {
    simulation->LoadLevel(&levelHandle, nullptr);
  }

  if (CameraManager* cameras = CameraManager::Get()) cameras->CreateOverrideCamera();
  SetCurrentMusic(false, RsRef<MusicSet>(), true);
  UpdateAudio(0.0f);

  // The manager outlives a level and is made only when missing, so the time of day and the
  // defaults are set on every load to replace what the last level left.
  if (ClimateManager::Get() == nullptr) ClimateManager::Init();
  if (ClimateManager* climate = ClimateManager::Get()) {
    climate->SetTimeOfDay(TimeOfDay::Set(0, 10, 0.0f));
    climate->SetDefaultClimate(level->Climate);
    climate->SetDefaultAudioEnvironment(level->DefaultAudioEnvironment);
  }
  if (SceneGraph* scene = SceneGraph::Get()) scene->SetOcean(level->Ocean);

  // The camera settings of the level: "Gameplay/Camera/Player/" and the
  // level's file name up to its first '.'.
  const char* file = name.CStr();
  for (const char* c = name.CStr(); *c != 0; ++c)
    if (*c == '/' || *c == '\\') file = c + 1;
  // For "Levels/Town/Square.LevelData" the scan leaves file at "Square.LevelData", and the
  // settings name becomes "Gameplay/Camera/Player/Square".
  String settingsName("Gameplay/Camera/Player/");
  const char* dot = std::strchr(file, '.');
  settingsName.AppendText(file, dot != nullptr ? s32(dot - file) : -1);
  s32 settings = -16;
  const char* resolved = settingsName.CStr();
  if (RsTypeDescriptor* descriptor = Rs_DescriptorRegistry::FindByName("CameraSettings")) {
    settings = ResolveResourceIdLocked(settingsName.CStr(), descriptor);
    // A level without settings of its own uses the shared exploration ones. The variable resolved
    // follows the choice, so the report below names the settings actually asked for.
    if ((settings & 1) == 0) {
      resolved = "Gameplay/Camera/Player/Exploration";
      settings = ResolveResourceIdLocked(resolved, descriptor);
    }
  }
  if (CameraManager* cameras = CameraManager::Get()) cameras->SetDefaultCameraSettings(settings);
  ReportLevelCameraSetup(resolved, settings);

  // The tracker belongs to the rules, so the old one is deleted before it is replaced. A level
  // without a navigation graph creates none.
  if (level->NavigationSystemGraph.IsValid()) {
    delete m_pathTracker;
    m_pathTracker = new PathTracker(level->NavigationSystemGraph);
  }

  OnLevelLoaded();
  Log::Print(kLOGCHAN_Game, 3, "!201 Level loaded.");
  return true;
}

void GameRules::CreatePlayers(SetupData* setup) {
  GatewayLoading loading;
  if (setup == nullptr) return;
  // Counts the playing slots, and the loop below visits that many from slot 0, so playing slots
  // have to come first. With human, AI, empty the count is 2 and slots 0 and 1 are visited.
  u32 count = 0;
  for (u32 slot = 0; slot < setup->GetPlayerCount(); ++slot)
    if (SlotPlays(setup, s32(slot))) ++count;
  m_players.Reserve(m_players.Count() + count);
  const s32 local = LocalSlot();
  const s32 difficulty = setup->game != nullptr ? s32(setup->game->difficulty) : 0;
  s32 humans = 0;
  for (u32 slot = 0; slot < count; ++slot) {
    PlayerSetupData* player = setup->GetPlayer(s32(slot));
    if (!SlotPlays(setup, s32(slot))) continue;
    // Team index 0 plays as kTEAM_Player0, index 1 as kTEAM_Player1.
    const s32 team = player->team + 1;
    // The position within the team is the number of earlier slots with the same team. For team
    // indices 0, 1, 0 the third slot gets 1 and so looks for the second start point of its team.
    s32 indexInTeam = 0;
    for (u32 earlier = 0; earlier < slot; ++earlier) {
      const PlayerSetupData* other = setup->GetPlayer(s32(earlier));
      if (other != nullptr && other->team == player->team) ++indexInTeam;
    }
    vec3 position;
    quat orientation = quat::Identity();
    FindPlayerStart(team, indexInTeam, position, orientation);
    Entity* entity = nullptr;
    // The count of humans is passed before it is raised, so the first human gets 0 and the second
    // 1.
    SpawnPlayer(team, position, orientation, player, indexInTeam, 0, humans, difficulty, entity);
    PutOnGround(entity, position);
    // An AI player is spawned and put on the ground but gets no entry in m_players, no gamepad and
    // no HUD.
    if (player->slotType != kST_Human) continue;
    ++humans;
    // Players are indexed by slot: an entry per human slot, unset when its
    // spawn failed.
    if (m_players.Count() <= slot) m_players.SetCount(slot + 1);
    m_players[slot].Assign(entity);
    if (entity == nullptr) continue;
    // The pad is bound to the slot number, the same index that m_players uses, so input and player
    // stay matched.
    SimGamepadTable::Get().Bind(entity, s32(slot));
    if (s32(slot) == local) {
      if (CoControllerPlayer* controller = entity->GetComponent<CoControllerPlayer>()) controller->CreateHUD();
    }
  }
}

// Both outputs are set in every case. The fallback is the world origin, raised 2.0 above the
// ground when there is some: ground at 5.0 gives a height of 7.0.
void GameRules::FindPlayerStart(s32 team, s32 indexInTeam, vec3& position, quat& orientation) {
  position = vec3(0, 0, 0);
  orientation = quat::Identity();
  f32 ground = 0.0f;
  if (GroundHeight(vec3(0, 0, 0), ground)) position = vec3(0, ground + 2.0f, 0);
  Array<Component*> starts;
  CollectComponents(CoPlayerStart::GetStaticType(), starts);
  s32 seen = 0;
  for (Component* component : starts) {
    CoPlayerStart* start = static_cast<CoPlayerStart*>(component);
    if (start->Team != team) continue;
    // The counter rises for each start of the team, used or not. For index 1 the first such start
    // compares 0 and is passed over, and the second compares 1 and is taken.
    if (seen++ != indexInTeam) continue;
    Entity* owner = start->GetOwner();
    CoTransform* transform = owner != nullptr ? owner->GetComponent<CoTransform>() : nullptr;
    if (transform != nullptr) {
      position = transform->GetWorldPosition();
      orientation = transform->GetWorldRotation();
    }
    // The chosen start ends the search even if it has no transform; the fallback position then
    // stands, and no other start is tried.
    return;
  }
}

// Must follow the clearing of the statistics in StartGame, or its entries would be lost. Only
// human slots get a player table; the map name is written only when the level is found, and the
// difficulty is 0 without game settings.
void GameRules::SetupPlayerStats(SetupData* setup) {
  if (setup == nullptr) return;
  StatStore& stats = StatStore::Get();
  GameSession* session = CurrentSession();
  NetSession* net = session != nullptr ? session->GetNetSession() : nullptr;
  const s32 local = LocalSlot();
  for (u32 slot = 0; slot < setup->GetPlayerCount(); ++slot) {
    const PlayerSetupData* player = setup->GetPlayer(s32(slot));
    if (player == nullptr || player->slotType != kST_Human) continue;
    StatTable* table = stats.PlayerTable(slot);
    if (table == nullptr) continue;
    StatStore::Set(*table, Key(kKey_PlayerName), Any::From<WString>(player->name, kMEMTAG_Stats));
    // The same shift by one as in CreatePlayers, so the statistics and the spawned player agree on
    // the team.
    const TeamType team = TeamType(player->team + 1);
    StatStore::Set(*table, Key(kKey_PlayerTeam), Any::From<TeamType>(team, kMEMTAG_Stats));
    const NetPeer* peer = net != nullptr ? net->GetPeers().GetPeer(s32(slot)) : nullptr;
    if (peer != nullptr && peer->connection >= 0) StatStore::Set(*table, Key(kKey_PlayerGUID), Any::FromUInt(0, kMEMTAG_Stats));
    if (s32(slot) == local) StatStore::Set(stats.Global(), Key(kKey_MyTeam), Any::From<TeamType>(team, kMEMTAG_Stats));
  }
  const GameSetupData* game = setup->game;
  LevelRegistry* levels = LevelRegistry::Get();
  const LevelInfo* map = game != nullptr && levels != nullptr ? levels->FindLevel(game->map) : nullptr;
  if (map != nullptr) StatStore::Set(stats.Global(), Key(kKey_MapName), Any::From<LineCode>(map->Name, kMEMTAG_Stats));
  StatStore::Set(stats.Global(), Key(kKey_Difficulty),
                 Any::FromUInt(game != nullptr ? game->difficulty : 0, kMEMTAG_Stats));
}

void GameRules::StartMissions(SetupData* setup, bool loaded, bool loadFailed) {
  if (loaded) {
    RestartFromCheckpoint(m_levelCheckpointText);
    // A checkpoint text that reads may still bring no mission tree; the game then goes on to the
    // normal choice of a first mission instead of running without one.
    if (m_rootMission != nullptr) {
      StartRootMission(m_rootMission, setup);
      return;
    }
  } else if (loadFailed) {
    // The box is only queued: a fresh mission still starts behind it, and closing the box is what
    // leaves the match.
    QueueMessageBox(SystemLineCodeText(kLC_TitleWarning), SystemLineCodeText(kLC_ErrorSaveDataRead), 1,
                    &OnSaveReadFailureClosed, nullptr);
  }
  Name missionName;
  const GameSetupData* game = setup != nullptr ? setup->game : nullptr;
  LevelRegistry* levels = LevelRegistry::Get();
  const LevelInfo* map = game != nullptr && levels != nullptr ? levels->FindLevel(game->map) : nullptr;
  const MissionInfo* mission = game != nullptr && levels != nullptr ? levels->FindMission(game->mission) : nullptr;
  // The level's own script wins over the mission's file, and "GameMission" is used when neither
  // gives a name. An empty text counts as absent, so a level with no script falls through to the
  // mission.
  if (map != nullptr && map->LuaScript.Length() > 0)
    missionName = Name::Intern(map->LuaScript.CStr());
  else if (mission != nullptr && mission->FileName.Length() > 0)
    missionName = Name::Intern(mission->FileName.CStr());
  else
    missionName = Key(kKey_GameMissionName);
  Mission* root = CreateRootMissionByName(missionName);
  StartRootMission(root, setup);
}

void GameRules::CreateCutsceneManager() { CutsceneManager::Create(); }

void GameRules::DestroyCutsceneManager() { CutsceneManager::Destroy(); }

void GameRules::Tick(f32 dt) {
  ScriptSystemTick(dt);
  UpdateListener();
  if (ClimateManager* climate = ClimateManager::Get()) climate->Update(dt);
  // Effects run on scaled time, while the climate and the missions get the plain step.
  if (EffectManager* effects = EffectManager::Get()) effects->Update(dt * GetEffectsTimeScale());
  GetSceneHooks().ScheduleParticleUpdates(dt, true);
  if (m_rootMission != nullptr) m_rootMission->Tick(dt);
  // Restarts are requests, carried out here so that one made during the mission tick waits until
  // the tree has returned. The flag is cleared after the restart, so a repeated request made
  // meanwhile is dropped as well. When both kinds are set, the mission checkpoint is loaded first
  // and the level checkpoint after it.
  if (m_restartFromMissionCheckpoint != 0) {
    RestartFromCheckpoint(m_missionCheckpoint.SerializedCheckpoint);
    m_restartFromMissionCheckpoint = 0;
  }
  if (m_restartFromLevelCheckpoint != 0) {
    RestartFromCheckpoint(m_levelCheckpointText);
    m_restartFromLevelCheckpoint = 0;
  }
  // The path follows the player in slot 0, whichever slot is local.
  if (m_pathTracker != nullptr && m_players.Count() > 0) {
    Entity* player = m_players[0].Get();
    CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
    if (transform != nullptr) m_pathTracker->Update(transform->GetWorldPosition());
  }
  // Runs from the last record to the first because an update can remove records. The index is
  // tested again inside the loop, as one update may remove several and leave it past the end.
  // Records at kAlive are not counting down and are passed over.
  for (u32 i = m_respawners.Count(); i-- > 0;) {
    if (i >= m_respawners.Count()) continue;
    if (m_respawners[i].countdown < RespawnerRecord::kAlive) UpdateRespawner(m_respawners[i], dt, i);
  }
  Update(dt);
  if (IsGameplayMode()) {
    m_checkpointTimer -= dt;
    if (m_checkpointTimer <= 0.0f) m_checkpointTimer = kCheckpointPeriod;
  }
}

void GameRules::EndGame() {
  // The level is left: no screen stays up over the next one.
  ingameGUI.Unload();
  OnEndGame();
  DestroyCompiledPrototypes();
  SceneGraph* scene = SceneGraph::Get();
  if (scene != nullptr) {
    scene->ClearDrawLists(0);
    scene->ClearDrawLists(1);
  }
  StopAllRumble();

  // The missions end while the level, its entities and the statistics still exist, so their end
  // callbacks can use them.
  if (m_rootMission != nullptr) {
    m_rootMission->InterruptChildren();
    m_rootMission->End(false);
    m_rootMission->Cleanup();
  }
  SetRootMission(nullptr);

  CutsceneManager::StopAll();
  InputGateway* gateway = CurrentGateway();
  // Set by hand instead of with GatewayLoading, because the flag must drop before the function
  // ends. The pointer is kept so that the same gateway is cleared below.
  if (gateway != nullptr) gateway->loading = 1;
  OnLevelUnloading();
  delete m_pathTracker;
  m_pathTracker = nullptr;
  // The render thread may still be drawing the last frame: once the frame
  // lock has been ours, it has let go of it.
  g_sleeper(1);
  if (scene != nullptr) scene->SyncWithRenderThread();
  if (EffectManager* effects = EffectManager::Get()) effects->StopAll();
  if (ParticleManager* particles = ParticleManager::Get()) particles->Clear();
  // Comes after the render thread has been waited for and the particles are cleared, so the work
  // dropped here is no longer being drawn.
  if (scene != nullptr) scene->DropPendingRenderWork();
  // Loads still under way are finished before the level goes, so none completes into a world that
  // has been unloaded.
  if (Rs_InstanceMgr* resources = Rs_InstanceMgr::Get()) resources->WaitForAllPending(true, nullptr);
  // The players were spawned by the rules, so they are queued for deletion here, before the level
  // is unloaded. A slot whose entity is already gone gives null and is skipped.
  for (EntityRef& player : m_players)
    if (Entity* entity = player.Get()) entity->QueueDelete();
  if (ClimateManager* climate = ClimateManager::Get()) {
    climate->ResetAudioEnvironments();
    climate->ResetClimates();
  }
  if (SimulationManager* simulation = SimulationManager::Get()) simulation->UnloadLevel();
  if (CameraManager* cameras = CameraManager::Get()) {
    cameras->DestroyOverrideCamera();
    cameras->ReleaseAllStacks();
  }
  if (scene != nullptr) scene->ResetTargetsForLevelEnd();
  ClearEffectInstanceTable();
  SimGamepadTable& pads = SimGamepadTable::Get();
  for (s32 world = 0; world <= 2; ++world) pads.SetInputStream(world, nullptr);
  if (gateway != nullptr) gateway->loading = 0;

  StatStore::Get().ClearAll();
  DestroyCutsceneManager();
}

// The ear sits at the render camera, but the velocity is the local player's; without a player or a
// physics component it is zero.
void GameRules::UpdateListener() {
  CameraManager* cameras = CameraManager::Get();
  const ListenerFrame frame = CameraListenerFrame(cameras != nullptr ? cameras->GetRenderCamera() : nullptr);
  vec3 velocity(0, 0, 0);
  if (Entity* player = GetLocalPlayerEntity()) {
    CoPhysics* body = nullptr;
    for (u32 i = 0; i < player->GetComponentCount(); ++i) {
      Component* component = player->GetComponentAt(i);
      // IsA also accepts types derived from CoPhysics. The loop does not stop at a match, so the
      // last such component is the one used.
      if (component != nullptr && IsA(component->GetType(), CoPhysics::GetStaticType()))
        body = static_cast<CoPhysics*>(component);
    }
    if (body != nullptr) velocity = body->GetVelocity();
  }
  SetListener3D(frame.up, frame.forward, frame.position, velocity, frame.side);
}

void GameRules::Pause() {
  if (InputGateway* gateway = CurrentGateway()) gateway->RequestPause();
}

void GameRules::Resume() {
  if (InputGateway* gateway = CurrentGateway()) gateway->ReleasePause(false);
}

// The saved state is put back before the restart, so the missions restart from it.
void GameRules::ResumeMissions() {
  if (m_rootMission == nullptr) return;
  m_rootMission->RestoreState();
  m_rootMission->Restart();
}

void GameRules::Update(f32 dt) { (void)dt; }

// ---- Missions ------------------------------------------------------------------

Mission* GameRules::CreateMission(Mission* parent, const Name& name, Domain* domain, RsRef<MissionData> data,
                                  Entity* contact) {
  Mission* mission = new Mission(parent, name, domain, data);
  if (mission == nullptr) return nullptr;
  // The contact is set before OnCreated so that the callback can already use it.
  if (contact != nullptr) mission->SetContact(contact);
  mission->OnCreated();
  return mission;
}

Mission* GameRules::CreateEmptyMission() { return new Mission(); }

bool GameRules::IsLevelRunning() const { return CurrentLevel() != nullptr; }

Mission* GameRules::CreateRootMissionByName(const Name& name) {
  // The old domain leaves the name table first, so the new one of the same
  // name is entered.
  SetRootMission(nullptr);
  Domain* domain = new Domain(name);
  SetGameMissionDomain(domain);
  // The member is assigned only when CreateMission returns, so during OnCreated the rules have no
  // root mission yet. The domain was entered above, which is why SetRootMission is not needed
  // again.
  m_rootMission = CreateMission(nullptr, name, domain, Mission::LoadMissionDataByName(name), nullptr);
  return m_rootMission;
}

void GameRules::DeleteRootMission() {
  // Cleared first: the tree's teardown may ask the rules for their root.
  Mission* root = m_rootMission;
  m_rootMission = nullptr;
  // Frees, as it ends, the missions a callback ended since the last tick.
  MissionDeleteGuard guard;
  delete root;
}

// The rules take ownership: a different old tree is deleted first, and its domain is released
// afterwards. Passing the current root again keeps the tree. A mission without a domain gets one
// of its own name.
Mission* GameRules::SetRootMission(Mission* mission) {
  if (m_rootMission != mission) DeleteRootMission();
  m_rootMission = mission;
  if (mission == nullptr) {
    SetGameMissionDomain(nullptr);
    return nullptr;
  }
  Domain* domain = mission->GetDomain();
  if (domain == nullptr) {
    domain = new Domain(mission->GetName());
    mission->SetDomain(domain);
  }
  SetGameMissionDomain(domain);
  return mission;
}

// The order is part of the format: ReadMissionState expects the mission tree first and the
// checkpoint after it.
void GameRules::WriteMissionState(OutputDataStream& stream) {
  if (m_rootMission != nullptr) WriteObjectText(stream, m_rootMission, 4);
  WriteObjectText(stream, &m_missionCheckpoint);
}

void GameRules::ReadMissionState(InputDataStream& stream) {
  Mission* root = CreateEmptyMission();
  if (root == nullptr) return;
  // The old domain is let go first, so the new one of the same name can enter the name table, as
  // in CreateRootMissionByName.
  SetGameMissionDomain(nullptr);
  Domain* domain = new Domain(Key(kKey_GameMissionName));
  root->SetDomain(domain);
  SetGameMissionDomain(domain);
  RTTIObject* object = root;
  ReadObjectText(stream, object);
  // Reading can put another object in place of the prepared mission. That object then takes over
  // the domain, and the prepared one is deleted since nothing else owns it.
  if (object != root && object != nullptr && IsA(object->GetType(), Mission::GetStaticType())) {
    static_cast<Mission*>(object)->SetDomain(domain);
    delete root;
    root = static_cast<Mission*>(object);
  }
  // Deletes the tree used until now. The domain is the one already set, so SetGameMissionDomain
  // returns early and does not release it.
  SetRootMission(root);
  ReadAttributeBlock(stream, m_missionCheckpoint.AttributeBase(), *Checkpoint::GetAttributes());
}

bool GameRules::IsMissionCompleted(const Name& name) const {
  return m_completedPrimary.Find(name) >= 0 || m_completedSecondary.Find(name) >= 0;
}

void GameRules::MarkMissionCompleted(const Name& name, bool secondary) {
  // Both lists are searched, so a name marked as primary cannot be added as secondary later, nor
  // the other way round.
  if (IsMissionCompleted(name)) return;
  Array<Name>& list = secondary ? m_completedSecondary : m_completedPrimary;
  const Name& key = secondary ? Key(kKey_SecondaryCompleted) : Key(kKey_PrimaryCompleted);
  StatStore::Set(StatStore::Get().Global(), key, Any::FromUInt(list.Count(), kMEMTAG_Stats));
  list.PushBack(name);
}

void GameRules::ClearCompletedMissions() {
  m_completedPrimary.SetCount(0);
  m_completedSecondary.SetCount(0);
}

bool GameRules::HasMissionCheckpoint() const { return m_missionCheckpoint.SerializedCheckpoint.Length() > 0; }

// The active mission needs a parent and a grandparent. With root, chapter and task, the task can
// be aborted, but a chapter active directly under the root cannot. A mission checkpoint is needed
// too, so that there is a point to return to.
bool GameRules::IsCurrentMissionAbortable() {
  if (m_rootMission == nullptr) return false;
  Mission* leaf = Mission::FindActiveMission(m_rootMission);
  if (leaf == nullptr || leaf->GetParent() == nullptr || leaf->GetParent()->GetParent() == nullptr) return false;
  return HasMissionCheckpoint();
}

// ---- Players and the world ----------------------------------------------------------

void GameRules::FillSaveData(SaveGameData& out) {
  Level* level = CurrentLevel();
  out.GameState = level != nullptr ? level->GameStateName : Name();
  // Defaults come first, so a missing player or transform still gives a defined record: the origin
  // and no rotation.
  out.PlayerPosition = vec3(0, 0, 0);
  out.PlayerOrientation = quat::Identity();
  Entity* player = GetLocalPlayerEntity();
  if (CoTransform* transform = player != nullptr ? player->GetComponent<CoTransform>() : nullptr) {
    out.PlayerPosition = transform->GetWorldPosition();
    out.PlayerOrientation = transform->GetWorldRotation();
  }
  out.CameraPosition = vec3(0, 0, 0);
  out.CameraOrientation = quat::Identity();
  out.CompletedPrimaryMissions = m_completedPrimary;
  out.CompletedSecondaryMissions = m_completedSecondary;
}

bool GameRules::FindPlayerIndex(Entity* entity, s32& index) {
  index = -1;
  // An empty slot also yields null, so without this test a null entity would match the first empty
  // slot.
  if (entity == nullptr) return false;
  for (u32 slot = 0; slot < m_players.Count(); ++slot) {
    if (m_players[slot].Get() != entity) continue;
    index = s32(slot);
    return true;
  }
  return false;
}

// A local slot of -1 passes through and gives null, as does a slot whose spawn failed.
Entity* GameRules::GetLocalPlayerEntity() { return GetPlayerEntity(LocalSlot()); }

bool GameRules::IsPositionWithinActiveVolume(const vec3& position) {
  return IsInsideEntityVolume(position, m_activeVolume);
}

bool GameRules::IsInsideEntityVolume(const vec3& position, EntityRef& volume) {
  Entity* entity = volume.Get();
  // No volume means no limit, so every position counts as inside. An entity that exists but has no
  // trigger volume gives the opposite answer.
  if (entity == nullptr) return true;
  CoTriggerVolume* trigger = entity->GetComponent<CoTriggerVolume>();
  return trigger != nullptr && trigger->IsPointInside(position);
}

TutorialCard* GameRules::FindTutorialCard(const Name& name) {
  // A clear low bit marks a handle that was never resolved, so no card set is asked for.
  if ((m_tutorialCards & 1) == 0) return nullptr;
  TutorialCardSet* set = TutorialCardSet::Get(m_tutorialCards);
  return set != nullptr ? set->FindCard(name) : nullptr;
}

// Scopes being left are exited first and the new ones entered second.
void GameRules::LoadScopesAt(const vec3& position, Entity* player) {
  UpdateScopeTriggers(position, player, true);
  UpdateScopeTriggers(position, player, false);
}

void GameRules::UpdateScopeTriggers(const vec3& position, Entity* entity, bool leaving) {
  // Gathered afresh in each pass, so the entering pass does not rely on pointers collected before
  // the exits.
  Array<Component*> triggers;
  CollectComponents(CoScopeTrigger::GetStaticType(), triggers);
  EntityInfo info;
  info.entity.Assign(entity);
  for (Component* component : triggers) {
    CoScopeTrigger* trigger = static_cast<CoScopeTrigger*>(component);
    // Only a mismatch leads to a call: loaded but outside is exited, not loaded but inside is
    // entered. A trigger already in the right state is left alone, so overlapping scopes stay
    // loaded while the position remains in them.
    const bool contains = trigger->IsPointInside(position);
    if (leaving) {
      if (trigger->IsLoaded() && !contains) trigger->ForceExit(info);
    } else if (!trigger->IsLoaded() && contains) {
      trigger->ForceEnter(info);
    }
  }
}
