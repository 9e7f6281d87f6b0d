// Respawning and checkpoint restarts of the rules base.
//
// A respawner holds one entity that comes back from its prototype when it
// dies; the rules listen to that entity while it lives, so its
// KilledMessage reaches HandleMessage and starts the countdown that the
// tick runs down through UpdateRespawner. Restarting rebuilds the local
// player and the mission tree from a save text in place, without a level
// load.
#include <algorithm>

#include "camera/camera_controller.h"
#include "camera/camera_manager.h"
#include "core/log/log.h"
#include "core/text/text_input_data_stream.h"
#include "cutscene/cutscene_manager.h"
#include "effects/effect_manager.h"
#include "game/mission/mission.h"
#include "game/player/co_controller_player.h"
#include "game/player/co_team.h"
#include "game/session/game_rules.h"

#include "game/session/game_rules_world.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "net/lobby/setup_enums.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/entity/message.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/prototype.h"
#include "object/reflection/object_text.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "physics/physics_world.h"
#include "render/scene/scene_graph.h"
#include "world/climate/climate_manager.h"
#include "world/level/level.h"
#include "world/tiles/tile_manager.h"

namespace {

// The filter of the points made for players; interned once and kept.
const Name& PlayerFilterName() {
  static const Name name = Name::Intern("Player");
  return name;
}

// Only entity prototypes can make an entity.
Prototype* FindEntityPrototype(const Name& name) {
  return name.IsEmpty() ? nullptr : dynamic_cast<Prototype*>(FindPrototype(name));
}

bool ChainContains(const RTTIPrototype* prototype, const Name& name) {
  for (const RTTIPrototype* link = prototype; link != nullptr; link = link->ParentPrototype)
    if (link->OwnType != nullptr && link->OwnType->Name == name) return true;
  return false;
}

}  // namespace

using namespace rules_world;

// ---- Deaths -----------------------------------------------------------------

void GameRules::HandleMessage(Message* message) {
  if (message == nullptr || !IsA(message->GetType(), KilledMessage::GetStaticType())) return;
  // The first reference of the message names the entity that was killed.
  Entity* entity = static_cast<KilledMessage*>(message)->m_entity0.Get();
  const s32 index = FindRespawner(entity);
  if (index < 0) return;
  entity->RemoveListener(this);
  Respawner& respawner = m_respawners[u32(index)];
  const f32 delay = respawner.delay;
  respawner.countdown = delay;
  if (respawner.loadCheckpointOnDeath == 0) return;
  // The screen is dark by the time the countdown ends and the game
  // restarts.
  SceneGraph* scene = SceneGraph::Get();
  if (scene == nullptr) return;
  SceneTargets& targets = scene->GetTargets();
  targets.SetAlphaFadeout(true);
  targets.RaiseHold(delay / 2.0f);
  targets.SetRate(1.0f / std::max(delay - delay / 2.0f - 0.00001f, 0.00001f));
}

bool GameRules::UpdateRespawner(Respawner& respawner, f32 dt, u32 index) {
  respawner.countdown -= dt;
  if (respawner.countdown > 0.0f) return false;
  if (respawner.loadCheckpointOnDeath != 0) {
    RemoveRespawner(index, true);
    m_restartFromLevelCheckpoint = 1;
  } else {
    Respawn(index);
  }
  return true;
}

Entity* GameRules::Respawn(u32 index) {
  if (index >= m_respawners.Count()) return nullptr;
  // A copy: the old record goes first, and registering the new entity may
  // move the list.
  Respawner old = m_respawners[index];
  RemoveRespawner(index, true);

  Prototype* prototype = FindEntityPrototype(old.prototypeName);
  if (prototype == nullptr) return nullptr;
  const RespawnPoint* found = FindRespawnPoint(old.team, prototype, old.playerIndex);
  if (found == nullptr) return nullptr;
  const vec3 position = found->position;
  const quat orientation = found->orientation;
  Domain* domain = FindDomain(old.domainName);
  if (domain == nullptr) return nullptr;

  Entity* created = CreateEntityFromPrototype(nullptr, prototype, domain, true, position, orientation);
  if (created == nullptr) return nullptr;
  OnEntityRespawned(old.entity.Get(), created, old.team, old.kind);
  RegisterEntityForRespawn(created, old.playerIndex, old.delay, old.loadCheckpointOnDeath != 0);
  return created;
}

const RespawnPointRecord* GameRules::FindRespawnPoint(s32 team, Prototype* prototype, s32 playerIndex) const {
  for (const RespawnPoint& point : m_respawnPoints) {
    if (point.team != -1 && team != -1 && point.team != team) continue;
    if (!point.prototypeFilter.IsEmpty() && !ChainContains(prototype, point.prototypeFilter)) continue;
    if (point.playerIndex != -1 && playerIndex != -1 && point.playerIndex != playerIndex) continue;
    return &point;
  }
  return nullptr;
}

// ---- Respawners -------------------------------------------------------------

s32 GameRules::FindRespawner(Entity* entity) {
  // An entity outside the handle table has no reference a respawner could
  // hold (and an emptied reference must not match it).
  if (entity == nullptr || entity->GetHandle() < 0) return -1;
  for (u32 i = 0, n = m_respawners.Count(); i < n; ++i)
    if (m_respawners[i].entity.GetHandle() == entity->GetHandle()) return s32(i);
  return -1;
}

void GameRules::RegisterEntityForRespawn(Entity* entity, s32 playerIndex, f32 delay, bool loadCheckpointOnDeath) {
  if (entity == nullptr || entity->GetHandle() < 0) return;
  const s32 index = FindRespawner(entity);
  if (index >= 0) {
    m_respawners[u32(index)].delay = delay;
    m_respawners[u32(index)].loadCheckpointOnDeath = loadCheckpointOnDeath ? 1 : 0;
    return;
  }
  Respawner respawner;
  respawner.prototypeName = entity->GetPrototypeName();
  respawner.prototype = FindEntityPrototype(respawner.prototypeName);
  respawner.team = TeamOfEntity(entity, -1);
  respawner.playerIndex = playerIndex;
  respawner.entity.Assign(entity);
  if (Domain* domain = entity->GetDomain()) respawner.domainName = domain->GetName();
  respawner.delay = delay;
  respawner.loadCheckpointOnDeath = loadCheckpointOnDeath ? 1 : 0;
  respawner.countdown = RespawnerRecord::kAlive;
  respawner.kind = 0;
  m_respawners.PushBack(respawner);
  entity->AddListener(this);
}

// A living entity stops sending its messages to the rules once its
// respawner goes; a dead one left the listeners when it was killed.
void GameRules::RemoveRespawner(u32 index, bool keepOrder) {
  if (index >= m_respawners.Count()) return;
  Respawner& respawner = m_respawners[index];
  if (respawner.countdown == RespawnerRecord::kAlive)
    if (Entity* entity = respawner.entity.Get()) entity->RemoveListener(this);
  if (keepOrder)
    m_respawners.RemoveAt(index);
  else
    m_respawners.RemoveAtSwap(index);
}

void GameRules::DeregisterEntityForRespawn(Entity* entity) {
  const s32 index = FindRespawner(entity);
  if (index >= 0) RemoveRespawner(u32(index), false);
}

void GameRules::DeregisterPrototypeForRespawn(const Name& prototypeName) {
  for (u32 i = m_respawners.Count(); i-- > 0;) {
    if (m_respawners[i].prototypeName == prototypeName) {
      RemoveRespawner(i, false);
      return;
    }
  }
}

void GameRules::RemoveAllRespawners() {
  while (m_respawners.Count() != 0) RemoveRespawner(0, false);
}

void GameRules::SetLoadCheckpointOnDeath(Entity* entity, s32 playerIndex, bool flag) {
  const s32 index = FindRespawner(entity);
  if (index >= 0)
    m_respawners[u32(index)].loadCheckpointOnDeath = flag ? 1 : 0;
  else
    RegisterEntityForRespawn(entity, playerIndex, 0.0f, flag);
}

bool GameRules::IsRegisteredForRespawn(Entity* entity) { return FindRespawner(entity) >= 0; }

bool GameRules::IsRespawnPending(Entity* entity) {
  const s32 index = FindRespawner(entity);
  if (index < 0) return false;
  const Respawner& respawner = m_respawners[u32(index)];
  return respawner.countdown < RespawnerRecord::kAlive && respawner.loadCheckpointOnDeath == 0;
}

Entity* GameRules::RespawnNow(Entity* entity) {
  const s32 index = FindRespawner(entity);
  return index >= 0 ? Respawn(u32(index)) : entity;
}

void GameRules::OnEntityRespawned(Entity* oldEntity, Entity* newEntity, s32 team, s32 kind) {
  CoController* controller = oldEntity != nullptr ? oldEntity->GetComponent<CoController>() : nullptr;
  if (controller == nullptr && newEntity != nullptr) controller = newEntity->GetComponent<CoController>();
  if (controller != nullptr) controller->OnEntityRespawned(oldEntity, newEntity, team, kind);
}

// ---- Respawn points ---------------------------------------------------------

void GameRules::SetRespawnPoint(const vec3& position, const quat& orientation, const Name& filter, s32 team,
                                s32 playerIndex) {
  for (RespawnPoint& point : m_respawnPoints) {
    if (point.team != team || point.prototypeFilter != filter) continue;
    if (playerIndex != -1 && point.playerIndex != playerIndex) continue;
    point.position = position;
    point.orientation = orientation;
    return;
  }
  RespawnPoint point;
  point.position = position;
  point.orientation = orientation;
  point.prototypeFilter = filter;
  point.team = team;
  point.playerIndex = playerIndex;
  m_respawnPoints.PushBack(point);
}

void GameRules::SetPlayerRespawnPoint(s32 playerIndex, const vec3& position) {
  Entity* player = GetPlayerEntity(playerIndex);
  if (player == nullptr) return;
  const Name& filter = PlayerFilterName();
  const s32 team = TeamOfEntity(player, -1);
  for (RespawnPoint& point : m_respawnPoints) {
    if (point.prototypeFilter == filter && point.team == team && point.playerIndex == playerIndex) {
      point.position = position;
      return;
    }
  }
  // No point of this player yet: SetRespawnPoint matches the same way, so it
  // appends one.
  SetRespawnPoint(position, quat::Identity(), filter, team, playerIndex);
}

void GameRules::SetPlayerRespawnPointFromEntity(Entity* entity, s32 playerIndex) {
  CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
  if (transform != nullptr) SetPlayerRespawnPoint(playerIndex, transform->GetWorldPosition());
}

void GameRules::ResetPlayerRespawnPoints() {
  for (u32 slot = 0; slot < m_players.Count(); ++slot)
    SetPlayerRespawnPointFromEntity(GetPlayerEntity(s32(slot)), s32(slot));
}

void GameRules::RemoveAllRespawnPoints() { m_respawnPoints.Free(); }

// ---- Restarting from a checkpoint -------------------------------------------

void GameRules::RestartFromCheckpoint(const String& saveText) {
  if (saveText.Length() == 0) return;
  // Without the local player and its controller there is nothing to carry
  // over and no slot for the new player: a restart would stop halfway with
  // the missions gone. Nothing is touched.
  Entity* oldPlayer = GetLocalPlayerEntity();
  CoControllerPlayer* controller = oldPlayer != nullptr ? oldPlayer->GetComponent<CoControllerPlayer>() : nullptr;
  if (controller == nullptr) {
    Log::Print(kLOGCHAN_Game, kLOG_Error, "Restart from checkpoint refused: the local player has no %s",
               oldPlayer == nullptr ? "entity" : "player controller");
    return;
  }

  m_restarting = 1;
  // The stream reads its own copy: the text may be one of the rules' own
  // (the level or mission checkpoint), which the restart may replace while
  // it still reads.
  const String text(saveText);
  TextInputDataStream stream(text.CStr(), text.Length());
  PlayerSetupData setup;
  setup.Reset();

  setup.name = controller->GetPlayerName();
  controller->StopInteracting();
  const u32 carried = controller->GetKeptPrototype();
  s32 column = -1;
  SimGamepadTable& gamepads = SimGamepadTable::Get();
  gamepads.FindColumn(oldPlayer, column);
  s32 slot = -1;
  FindPlayerIndex(oldPlayer, slot);
  // The old player lives on until the game world's next flush; a flush
  // inside the restart must not leave a dangling pointer behind.
  EntityRef oldRef;
  oldRef.Assign(oldPlayer);

  OnRestartBegin();
  controller->EnterNamedState();

  if (Mission* root = GetRootMission()) {
    root->ResetEndReasons();
    root->InterruptChildren();
    root->RemoveAllNotifications();
    SetRootMission(nullptr);
  }

  CutsceneManager::StopAll();
  SimWorld::FlushReleasedAndDeleted(GameWorld());

  // Found as the level load finds it, so that a campaign text, which
  // starts with its level block, restarts from its record too.
  SaveGameData record;
  ReadSaveGameDataRecord(stream, record);  // a record that fails to read keeps its defaults
  m_savedData = record;
  OnRestartRecordRead(stream);
  const vec3 position = m_savedData.PlayerPosition;

  TileManager* tiles = GameTiles();
  if (tiles != nullptr) tiles->FlagTilesForReload();
  if (Level* level = CurrentLevel()) level->GameStateName = m_savedData.GameState;
  if (tiles != nullptr) tiles->SetGameState(m_savedData.GameState);

  CameraManager* cameras = CameraManager::Get();
  if (cameras != nullptr) {
    cameras->DestroyOverrideCamera();
    cameras->ReleaseAllStacks();
  }

  oldPlayer = oldRef.Get();
  const s32 team = TeamOfEntity(oldPlayer, kTEAM_Player0);
  if (oldPlayer != nullptr) {
    oldPlayer->QueueDelete();
    gamepads.Unbind(oldPlayer);
    DeregisterEntityForRespawn(oldPlayer);
  }
  if (slot >= 0 && u32(slot) < m_players.Count()) m_players[u32(slot)].Release();

  if (oldPlayer != nullptr) UpdateScopeTriggers(position, oldPlayer, true);

  if (Domain* playerDomain = GetKnownDomain(kKD_Player)) playerDomain->DeleteEntities();
  FlushReleasedDomains();
  if (cameras != nullptr) cameras->CreateOverrideCamera();
  if (EffectManager* effects = EffectManager::Get()) effects->StopAll();
  SceneGraph* scene = SceneGraph::Get();
  if (scene != nullptr) scene->DropPendingRenderWork();
  if (ClimateManager* climate = ClimateManager::Get()) climate->ResetClimates();

  m_completedPrimary = m_savedData.CompletedPrimaryMissions;
  m_completedSecondary = m_savedData.CompletedSecondaryMissions;
  ReadMissionState(stream);

  // Slow motion or a fast-forward left running ends with the restart; the
  // worlds take the scale at their next step.
  if (SimulationManager* simulation = SimulationManager::Get()) {
    for (s32 index : {WORLD_Game, WORLD_FX, WORLD_Anvilworks}) {
      if (u32(index) >= simulation->GetWorldCount()) continue;
      if (SimWorld* each = simulation->GetWorld(index)) {
        each->RequestStepScale(1.0f);
        each->RequestTimeMultiplier(1.0f);
      }
    }
  }

  // The tiles around the restart point come in at once, as for a jump of
  // the viewer (the player's teleport does the same).
  if (tiles != nullptr) tiles->SetViewerPosition(position);
  FlushReleasedDomains();

  Entity* created = nullptr;
  SpawnPlayer(team, position, quat::Identity(), &setup, 0, carried, 0, 0, created);
  if (created != nullptr) {
    if (column >= 0) gamepads.Bind(created, column);
    if (slot >= 0) {
      SetPlayerSlotCount(u32(slot) + 1);
      m_players[u32(slot)].Assign(created);
    }
    UpdateScopeTriggers(position, created, false);
    PutOnGround(created, position);
  }

  OnRestartPlayerCreated(stream);
  if (created != nullptr)
    if (CoControllerPlayer* newController = created->GetComponent<CoControllerPlayer>()) newController->CreateHUD();
  if (tiles != nullptr) tiles->ReloadFlaggedTiles();
  ResumeMissions();

  if (created != nullptr) {
    // The new player's chase camera jumps to it.
    CameraStack* stack = cameras != nullptr ? cameras->FindViewerStack(created) : nullptr;
    Entity* chase = stack != nullptr ? stack->slots[0].camera.Get() : nullptr;
    if (CoCameraController* controller = chase != nullptr ? chase->GetComponent<CoCameraController>() : nullptr)
      controller->SnapToIdeal();
    if (CoTransform* transform = created->GetComponent<CoTransform>()) transform->UpdateWorldTransform();
  }
  if (scene != nullptr) {
    scene->ClearDrawLists(0);
    scene->ClearDrawLists(1);
  }

  m_restarting = 0;
  m_checkpointTimer = kCheckpointPeriod;
}
