// The campaign's party: companions, the costumes the party wears, the
// choice of player character, the single local player's entity and the
// monsters' passivity around a costume change.
#include "camera/camera_manager.h"
#include "core/log/log.h"
#include "game/battle/co_monster_encounter.h"
#include "game/player/co_controller_wisp_player.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/outfit/co_outfit.h"
#include "game/player/co_team.h"
#include "game/session/game_profile.h"
#include "game/session/game_rules_world.h"
#include "game/session/game_session.h"
#include "game/session/lv_save_game_data.h"
#include "game/session/save_files.h"
#include "game/session/session_manager.h"
#include "game/session/setup_data.h"
#include "game/session/sim_gamepad_table.h"
#include "game/session/team.h"
#include "game/session/wisp_rules.h"
#include "net/lockstep/input_gateway.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/hooks/app_sim_hooks.h"
#include "object/simulation/simulation_hooks.h"
#include "object/simulation/simulation_world.h"
#include "physics/character/co_physics_character.h"
#include "physics/physics_world.h"

using namespace rules_world;

namespace {

constexpr const char* kVessa = "Vessa";
constexpr const char* kCorrum = "Corrum";
// Saved costumes are applied only while the level is this young: later the
// party may already have changed clothes.
constexpr u32 kRestoreOutfitTicks = 5;

// Components are looked up by type rather than through the entity's
// well-known slots: a slot caches its class only when the class was
// registered before the first entity was built.
template <class T>
T* Find(Entity* entity) {
  return entity != nullptr ? static_cast<T*>(entity->GetComponentOfType(T::GetStaticType())) : nullptr;
}

CoOutfit* OutfitOf(Entity* entity) { return Find<CoOutfit>(entity); }

CoMonsterEncounter* AsEncounter(Component* component) { return static_cast<CoMonsterEncounter*>(component); }

void CollectEncounters(Array<Component*>& out) {
  if (SimWorld* world = GameWorld()) world->GetComponentsOfType(CoMonsterEncounter::GetStaticType(), out);
}

// The current session's input gateway's player-creation flag, set for the
// scope's life.
class PlayerCreation {
public:
  PlayerCreation() {
    SessionManager* manager = SessionManager::Get();
    GameSession* session = manager != nullptr ? manager->GetCurrentSession() : nullptr;
    m_gateway = session != nullptr ? session->GetInputGateway() : nullptr;
    if (m_gateway != nullptr) m_gateway->loading = 1;
  }
  ~PlayerCreation() {
    if (m_gateway != nullptr) m_gateway->loading = 0;
  }
  PlayerCreation(const PlayerCreation&) = delete;
  PlayerCreation& operator=(const PlayerCreation&) = delete;

private:
  InputGateway* m_gateway = nullptr;
};

// A player entity without a team joins `team` with faction 1, and the
// team's record is marked as holding a player.
void GiveTeam(GameRules& rules, Entity* entity, s32 team) {
  if (Find<CoTeam>(entity) != nullptr) return;
  auto* component = static_cast<CoTeam*>(CoTeam::GetStaticType()->CreateObject());
  if (component == nullptr) return;
  component->Team = team;
  component->Faction = 1;
  entity->AddComponent(component);
  if (Team* record = rules.GetTeam(team)) record->flag = 1;
}

}  // namespace

// ---- Companions -------------------------------------------------------------

void WispRules::AddCompanion(const Name& name) {
  if (Companions.Find(name) >= 0) return;
  const u32 index = Companions.PushBack(name);
  if (CoInventory* inventory = GetLocalInventory()) CoInventory::DressCompanion(GetCompanion(index), inventory);
}

void WispRules::RemoveCompanion(const Name& name) {
  const s32 index = Companions.Find(name);
  if (index < 0) return;
  Companions.RemoveAt(u32(index));
  if (u32(index) < CompanionEntities.Count()) CompanionEntities.RemoveAt(u32(index));
}

Entity* WispRules::GetCompanion(u32 index) {
  if (index >= Companions.Count()) return nullptr;
  RTTIType* type = RTTIType::FindByName(Companions[index]);
  if (type == nullptr) return nullptr;
  if (CompanionEntities.Count() < Companions.Count()) CompanionEntities.SetCount(Companions.Count());
  EntityRef& cached = CompanionEntities[index];
  if (Entity* entity = cached.Get()) return entity;
  SimWorld* world = GameWorld();
  if (world == nullptr) return nullptr;
  // Companions walk: every one of them has a navigation component, so the
  // world's navigation list holds them all.
  for (Component* component : world->GetTypeList(SimWorld::kLIST_Navigation)) {
    Entity* owner = component->GetOwner();
    if (owner == nullptr || owner->GetType() != type) continue;
    cached.Assign(owner);
    return owner;
  }
  return nullptr;
}

// ---- Costumes -----------------------------------------------------------------

void WispRules::GetPartyZuzirezs(Array<Name>& out) {
  CoInventory* inventory = GetLocalInventory();
  out.PushBack(inventory != nullptr ? inventory->GetEquippedZuzirezAlias() : Name());
  for (u32 i = 0; i < Companions.Count(); ++i) {
    CoOutfit* outfit = OutfitOf(GetCompanion(i));
    if (outfit == nullptr) {
      out.PushBack(Name());
      continue;
    }
    // A companion dressed by other means than a costume (the outfit item)
    // wears a costume's outfit without its name: the player's costumes that
    // dress in that outfit name it, the last of them winning.
    const RsRef<Outfit> worn = outfit->GetCurrentOutfit();
    if (outfit->GetCostumeAlias().IsEmpty() && worn.IsValid() && inventory != nullptr) {
      for (const Name& alias : inventory->GetZuzirezOrder()) {
        const Zuzirez* costume = inventory->GetZuzirez(alias);
        if (costume != nullptr && costume->Acquired && !costume->Disabled && costume->Outfit == worn)
          outfit->ApplyOutfit(worn, alias);
      }
    }
    out.PushBack(outfit->GetCostumeAlias());
  }
}

void WispRules::ApplyPartyZuzirezs(const Array<Name>& costumes) {
  CoInventory* inventory = GetLocalInventory();
  if (inventory == nullptr) return;
  for (u32 i = 0; i < costumes.Count(); ++i) {
    const Zuzirez* costume = inventory->GetZuzirez(costumes[i]);
    if (costume == nullptr || costume->Disabled) continue;
    if (i == 0) {
      inventory->EquipZuzirez(costumes[i]);
      continue;
    }
    if (CoOutfit* outfit = OutfitOf(GetCompanion(i - 1))) outfit->ApplyOutfit(costume->Outfit, costumes[i]);
  }
}

void WispRules::RestoreSavedOutfits() {
  SimWorld* world = GameWorld();
  const u32 ticks = world != nullptr ? world->GetStepCount() : 0;
  if (!SavedEquippedZuzirezs.IsEmpty() && ticks < kRestoreOutfitTicks) {
    Array<Name> party(kMEMTAG_Container);
    party.PushBack(SavedEquippedZuzirezs[0]);
    for (const Name& companion : Companions) {
      const s32 saved = SavedCompanions.Find(companion);
      const u32 at = u32(saved + 1);
      party.PushBack(saved >= 0 && at < SavedEquippedZuzirezs.Count() ? SavedEquippedZuzirezs[at] : Name());
    }
    ApplyPartyZuzirezs(party);
  }
  SavedEquippedZuzirezs.Free();
}

// ---- The player character -----------------------------------------------------

void WispRules::ApplyPlayerCharacterChoice() {
  Entity* player = GetLocalPlayerEntity();
  if (player == nullptr) return;
  s32 team = kTEAM_Neutral;
  if (CoTeam* component = Find<CoTeam>(player)) {
    team = component->GetTeam();
    player->DestroyComponent(component);
  }
  // An unregistered character would leave the entity without a type
  // record, which every type test reads: the entity keeps its type then.
  if (RTTIType* type = RTTIType::FindByName(Name::Intern(PlayerIsVessa ? kVessa : kCorrum, kNAME_Find)))
    player->Type = type;
  if (CoOutfit* outfit = OutfitOf(player)) outfit->SetOutfit(outfit->GetCurrentOutfit(), true);
  GiveTeam(*this, player, team);
}

CoInventory* WispRules::GetLocalInventory() {
  Entity* player = GetLocalPlayerEntity();
  return Find<CoInventory>(player);
}

// ---- Player creation ------------------------------------------------------------

void WispRules::CreatePlayers(SetupData* setup) {
  PlayerCreation creating;

  vec3 position;
  quat orientation = quat::Identity();
  FindPlayerStart(kTEAM_Player0, 0, position, orientation);

  // A held save text places the player and restores the party. A text the
  // reader finds errors in restores nothing: the game starts as without one.
  String inventoryText;
  SaveGameData save;
  LVSaveGameData progress;
  if (ReadSaveTextHead(m_levelCheckpointText, save, progress)) {
    inventoryText = progress.InventoryString;
    PlayerIsVessa = progress.PlayerIsVessa;
    SavedEquippedZuzirezs = progress.EquippedZuzirezs;
    SavedCompanions = progress.Companions;
    if (!PlaceAtLevelStart) {
      position = save.PlayerPosition;
      orientation = save.PlayerOrientation;
    }
  }


  PlayerSetupData* player = setup != nullptr && setup->GetPlayerCount() > 0 ? setup->GetPlayer(0) : nullptr;
  Entity* entity = nullptr;
  SpawnPlayer(kTEAM_Player0, position, orientation, player, 0, 0, 0, 0, entity);

  if (entity != nullptr) {
    if (CoInventory* inventory = Find<CoInventory>(entity)) {
      // A saved inventory that does not read leaves the initial one, as a
      // save block that does not read leaves the rules as they were.
      if (inventoryText.Length() > 0 && !inventory->ReadSaveText(inventoryText))
        Log::Print(kLOGCHAN_Game, kLOG_Error, "The saved inventory did not read: the player keeps the initial one");
      SaveSlotSelection& selection = SaveSlotSelection::Get();
      if (IsDLCGame && GameProfile::HasSaveSlot(selection.slot)) {
        // The second campaign carries over what the player owns in the
        // main campaign's save of the same slot.
        const bool override = selection.mainCampaignOverride;
        selection.mainCampaignOverride = true;
        String mainInventory;
        ReadAutosaveInventory(mainInventory);
        selection.mainCampaignOverride = override;
        if (mainInventory.Length() > 0 && !inventory->MergeSaveText(mainInventory))
          Log::Print(kLOGCHAN_Game, kLOG_Error,
                     "The main campaign's inventory did not read: nothing of it is carried over");
      }
    }
    PutOnGround(entity, position);
  }

  m_players.Free();
  m_players.SetCount(1);
  m_players[0].Assign(entity);

  if (entity != nullptr) {
    SimGamepadTable::Get().Bind(entity, 0);
    if (CoControllerWispPlayer* controller = Find<CoControllerWispPlayer>(entity)) controller->ReReadInputMapping();
  }
  // Like every spawn of the local player, this one gives it its HUD (the
  // campaign controller's is an LVHUD), which the battles and talks show on.
  if (CoControllerPlayer* controller = Find<CoControllerPlayer>(entity)) controller->CreateHUD();
}

void WispRules::SpawnPlayer(s32 team, const vec3& position, const quat& orientation, PlayerSetupData* player,
                            s32 indexInTeam, u32 carried, s32 playerIndex, s32 difficulty, Entity*& out) {
  (void)indexInTeam;
  (void)carried;
  (void)difficulty;
  RTTIPrototype* prototype = FindPrototypeByName(PlayerIsVessa ? kVessa : kCorrum);
  SimWorld* world = GameWorld();
  if (prototype == nullptr || world == nullptr) return;

  vec3 at = position;
  f32 ground = 0.0f;
  if (GroundHeight(at, ground)) at.y = ground;

  Entity* entity = CreateEntityFromPrototype(world, prototype, GetKnownDomain(kKD_Player), true, at, orientation);
  if (entity == nullptr) return;
  GiveTeam(*this, entity, team);

  CoControllerWispPlayer* controller = Find<CoControllerWispPlayer>(entity);
  if (controller == nullptr) return;
  // Without a player setup (a game setup that lists no players) the player
  // is nameless rather than named from nothing.
  controller->SetPlayerName(player != nullptr ? player->name : WString());
  controller->SetPrototype(prototype);
  entity->SetReleased(false);
  // The new player is a viewer: its cameras start from where it stands.
  if (CameraManager* cameras = CameraManager::Get()) cameras->RegisterViewer(entity);
  // The player's body stays in the physics world wherever she walks.
  if (auto* character =
          static_cast<CoPhysicsCharacter*>(entity->GetComponentOfType(CoPhysicsCharacter::GetStaticType())))
    if (btCollisionObject* ghost = character->GetBody())
      PhysicsWorld::SetObjectFlags(ghost, PhysicsWorld::GetObjectFlags(ghost) | 0x8000u);
  GetAppSimHooks().AddDebugEntity(entity, false);
  out = entity;
  RegisterEntityForRespawn(entity, playerIndex, controller->RespawnDelay, false);
}

// ---- Monsters around an interaction or a costume change --------------------------------------------

void SetMonstersPassive(bool passive) {
  Array<Component*> encounters(kMEMTAG_Container);
  CollectEncounters(encounters);
  for (Component* component : encounters) {
    CoMonsterEncounter* encounter = AsEncounter(component);
    if (!encounter->IsIdle()) continue;
    encounter->SwitchTo(passive ? CoMonsterEncounter::Passive::kTypeName
                                : CoMonsterEncounter::PassiveNoMove::kTypeName);
  }
}

void RestoreMonstersIdle() {
  Array<Component*> encounters(kMEMTAG_Container);
  CollectEncounters(encounters);
  for (Component* component : encounters) {
    CoMonsterEncounter* encounter = AsEncounter(component);
    if (!encounter->IsPassive()) continue;
    encounter->GetStateMachine()->GetRootAction().ClearQueue();
    encounter->SwitchTo(CoMonsterEncounter::Idle::kTypeName);
  }
}
