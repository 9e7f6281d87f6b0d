/*
 * Stages a battle: entering switches drawing and sound to the arena world, sets its climate and
 * music and spawns the level's objects, and leaving undoes this. The functions share one
 * ArenaGlobals record, whose spawned list collects placed objects, actors and the fake hero so
 * that one pass can remove them. SpawnBattleActor fills the battle slot table, and the tick update
 * reads that table to pass the eased time scale to the animations and to seat the target marker.
 */
#include "game/battle/battle_arena.h"
#include "game/battle/co_battle_projectile.h"

#include <cmath>

#include "anim/blend/blend_node_control.h"
#include "audio/music_service.h"
#include "audio/sound_service.h"
#include "effects/co_render_mesh.h"
#include "effects/effect_instance.h"
#include "effects/effect_ref.h"
#include "effects/effect_manager.h"
#include "effects/play_effect.h"
#include "game/battle/battle_arena_tile.h"
#include "game/battle/battle_hud_data.h"
#include "game/battle/battle_script.h"
#include "game/battle/battle_state.h"
#include "game/battle/co_battle_actor.h"
#include "game/player/inventory/co_inventory.h"
#include "game/player/locomotion/co_locomotion_animation.h"
#include "game/player/inventory/zuzirez.h"
#include "game/player/outfit/co_outfit.h"
#include "game/session/wisp_rules.h"
#include "object/entity/co_transform.h"
#include "object/entity/domain.h"
#include "object/entity/entity.h"
#include "object/prototype/entity_from_prototype.h"
#include "object/prototype/rtti_prototype.h"
#include "object/simulation/simulation_manager.h"
#include "object/simulation/simulation_world.h"
#include "render/scene/scene_graph.h"
#include "resource/clumps/clump.h"
#include "resource/handles/rs_handle.h"
#include "resource/names/rs_name_resolver.h"
#include "world/climate/audio_environment.h"
#include "world/climate/climate_manager.h"
#include "world/level/level_data.h"
#include "world/level/placed_objects.h"
#include "world/objects/object_data.h"
#include "world/tiles/tile_data.h"

namespace {

constexpr const char* kDefaultArena = "Worlds/LV_FallValleyArena/LV_FallValleyArena";
constexpr const char* kDefaultAudioEnvironment = "Audio/Environments/BattleArena.AEnv";
constexpr const char* kDefaultBattleMusic = "Audio/Music/BattleArena";
constexpr const char* kDefaultMarker = "Particles/Effects/Combat/TargetUnit/TargetUnit";
// The time scale moves this much a tick towards its target.
constexpr f32 kTimeScaleStep = 0.2f;

// One record for the whole stage. Leaving resets the marker, the spawned list and the clump but
// not arenaLevel or battleMusic, so those two carry over to the next entry.
struct ArenaGlobals {
  RsRef<LevelData> arenaLevel;
  Clump* arenaClump = nullptr;
  bool arenaLoaded = false;
  PoolHandle arenaClimate;
  PoolHandle arenaAudioEnvironment;
  bool savedAmbientMusic = false;
  RsRef<MusicSet> battleMusic;
  PoolHandle targetMarker;
  s32 markerSlot = -1;
  // Everything the arena spawned: leaving removes these too, since
  // entities sharing a name keep only the last one in the world's table.
  Array<EntityRef> spawned;
};

ArenaGlobals& Arena() {
  static ArenaGlobals arena;
  return arena;
}

SimWorld* ArenaWorld() {
  SimulationManager* manager = SimulationManager::Get();
  return manager != nullptr ? manager->GetWorld(WORLD_Anvilworks) : nullptr;
}

void SetWorldsShown(bool arena) {
  if (SceneGraph* scene = SceneGraph::Get()) {
    RenderOptions& options = scene->GetRenderOptions();
    options.SetWorldVisible(WORLD_Game, !arena);
    options.SetWorldVisible(WORLD_FX, !arena);
    options.SetWorldVisible(WORLD_Anvilworks, arena);
  }
  // The hidden worlds' sounds are muted (they keep playing).
  SetMuteGroupMuted(WORLD_Game, arena);
  SetMuteGroupMuted(WORLD_FX, arena);
  SetMuteGroupMuted(WORLD_Anvilworks, !arena);
}

template <class T>
RsRef<T> ResolveNamed(const char* name) {
  return RsRef<T>(ResolveResourceIdLocked(name, RsTypeOf<T>::Descriptor()));
}

// Spawns at a zero offset and adds the new entities to the arena's spawned list, which is how
// leaving finds them. An invalid handle or data that is not there spawns nothing.
void SpawnObjectData(RsRef<ObjectData> handle, Domain* domain) {
  const ObjectData* data = handle.IsValid() ? GetObjectData(handle) : nullptr;
  if (data == nullptr) return;
  if (data->prototypes.Count() != 0)
    SpawnPlacedObjects(data->prototypes, vec3(0.0f, 0.0f, 0.0f), domain, WORLD_Anvilworks, &Arena().spawned);
  if (data->occluders.Count() != 0)
    SpawnOccluders(WORLD_Anvilworks, data->occluders, vec3(0.0f, 0.0f, 0.0f), domain, &Arena().spawned);
}

Entity* LocalPlayerEntity() {
  GameRules* rules = GetCurrentRules();
  return rules != nullptr ? rules->GetLocalPlayerEntity() : nullptr;
}

CoInventory* LocalInventory() {
  Entity* player = LocalPlayerEntity();
  return player != nullptr ? player->GetComponent<CoInventory>() : nullptr;
}

// Index 0 is the local player and the companions follow, so index 2 asks for companion 1. The
// index must not be negative, because it is cast to unsigned after the subtraction.
Entity* PartyCharacter(s32 partyIndex) {
  if (partyIndex == 0) return LocalPlayerEntity();
  WispRules* rules = GetCurrentWispRules();
  return rules != nullptr ? rules->GetCompanion(u32(partyIndex - 1)) : nullptr;
}

Name CharacterTypeName(Entity* character) {
  return character != nullptr && character->GetType() != nullptr ? character->GetType()->Name : Name();
}

// Sets rates rather than multiplying them, so calling it every tick does not compound: a node at
// rate -1 with an applied scale of 0.6 goes to -0.6 and stays there on the next tick.
void ApplyTimeScale(f32 applied) {
  BattleActorSlots& slots = GetBattleActorSlots();
  for (s32 i = 0; i < kBattleSlotCount; ++i) {
    CoBattleActor* actor = slots[i];
    if (actor == nullptr) continue;
    if (BlendNode_Control* node = actor->currentNode) node->rate = node->rate < 0.0f ? -applied : applied;
    if (Entity* owner = actor->GetOwner())
      if (CoLocomotionAnimation* locomotion = owner->GetComponent<CoLocomotionAnimation>())
        locomotion->SetPlaybackRate(applied);
    actor->playbackSpeed = applied;
  }
}

void ApplyToBattleSounds(f32 applied) {
  Array<PoolHandle>& sounds = GetBattleFlowState().battleSounds;
  for (u32 i = 0; i < sounds.Count();) {
    SoundInstance* sound = SoundInstance::Resolve(sounds[i]);
    if (sound == nullptr || !sound->HasHandle()) {
      // The last entry fills the gap and the index stays put, so the moved entry is looked at
      // next: with A gone, [A, B, C] becomes [C, B] and index 0 is read again. The order of the
      // list is therefore not kept.
      sounds[i] = sounds.Back();
      sounds.PopBack();
      continue;
    }
    // A zero scale is expressed by pausing alone, and the sound keeps the pitch it last had.
    if (applied > 0.0f) SoundInstance::SetPitch(sound, applied);
    SoundInstance::SetPaused(sound, applied == 0.0f);
    ++i;
  }
}

// Picks the slot from the battle flow without changing anything, so it can also be asked outside
// the update. A slot that is out of range or empty gives -1.
s32 ComputeMarkerSlot() {
  const BattleFlowState& flow = GetBattleFlowState();
  const BattleActorSlots& slots = GetBattleActorSlots();
  const bool partyTurn = flow.currentActor < kBattlePartySlots;
  const bool choosing = flow.inputMode == kBATTLEINPUT_Action || flow.inputMode == kBATTLEINPUT_Party ||
                        flow.inputMode == kBATTLEINPUT_PartyDead;
  // The start of a party turn marks whatever the input mode is; from ChooseAction to NextActor a
  // choosing input mode is needed too. The range test relies on the order of the state
  // enumerators, so a state added between them would count as well.
  const bool marking = (partyTurn && flow.state == kBATTLE_BeginTurn) ||
                       (flow.state >= kBATTLE_ChooseAction && flow.state <= kBATTLE_NextActor && choosing);
  if (!marking) return -1;
  if (flow.inputMode == kBATTLEINPUT_Party || flow.inputMode == kBATTLEINPUT_PartyDead) {
    const s32 slot = flow.selectedPartyTarget;
    return slot >= 0 && slot < kBattleSlotCount && slots[slot] != nullptr ? slot : -1;
  }
  const s32 slot = flow.selectedEnemyTarget;
  if (slot < 0 || slot >= kBattleSlotCount || slots[slot] == nullptr) return -1;
  CoBattleActor* actor = slots[slot];
  if (actor->currentAction == kBATTLEANIM_Attack && actor->busyTime > 0.0f) return -1;
  return slot;
}

// A running marker is not moved between slots: a changed slot stops it, and the second half plays
// a new one. Playing depends on the handle no longer resolving, so an effect that has ended by
// itself is started again while its slot stays chosen.
void UpdateTargetMarker() {
  ArenaGlobals& arena = Arena();
  const s32 slot = ComputeMarkerSlot();
  if (EffectInstance::Resolve(arena.targetMarker) != nullptr && slot != arena.markerSlot) {
    EffectHandle::Stop(arena.targetMarker, false);
    arena.targetMarker = PoolHandle();
  }
  if (slot == -1) return;
  if (EffectInstance::Resolve(arena.targetMarker) == nullptr) {
    CoBattleActor* actor = GetBattleActorSlots()[slot];
    Entity* entity = actor->GetOwner();
    if (actor->QuillanMegaphoneHack)
      if (Entity* carrier = FindMegaphoneCarrier()) entity = carrier;
    CoTransform* transform = entity != nullptr ? entity->GetComponent<CoTransform>() : nullptr;
    if (transform != nullptr) {
      RsRef<Effect> effect = actor->TargetSelectionEffect;
      if (!effect.IsValid()) effect = ResolveNamed<Effect>(kDefaultMarker);
      PlayEffect(EffectManager::Get(), arena.targetMarker, effect, transform->GetWorldPosition(), 1.0f,
                 quat::Identity(), WORLD_Anvilworks, entity, -1, 1.0f, true);
      EffectInstance::AttachTo(EffectInstance::Resolve(arena.targetMarker), transform);
    }
  }
  arena.markerSlot = slot;
}

// The fake hero stands as the character it copies does: the stance the
// character plays now (an override such as the candy pail's, else its own)
// becomes the fake hero's override, so that its own stance choice does not
// replace it. The fake hero keeps a copy: the character's stance may go
// first (a pail stance goes with the pail, the character with its world).
void CopyFakeHeroStance(Entity* character, Entity* hero) {
  auto* from = character->GetComponent<CoLocomotionAnimation>();
  auto* to = hero->GetComponent<CoLocomotionAnimation>();
  if (from == nullptr || to == nullptr) return;
  const Stance* stance = from->GetOverrideStance() != nullptr ? from->GetOverrideStance() : from->GetCurrentStance();
  if (stance != nullptr) to->SetOverrideStanceCopy(*stance, 0.0f);
}

// Marks everything the arena spawned for removal and lets go of it.
void RemoveSpawned(ArenaGlobals& arena) {
  for (EntityRef& ref : arena.spawned)
    if (Entity* entity = ref.Get()) entity->MarkForRemoval();
  arena.spawned.SetCount(0);
}

}  // namespace

void SetBattleArenaLevel(RsRef<LevelData> level) { Arena().arenaLevel = level; }
RsRef<LevelData> GetBattleArenaLevel() { return Arena().arenaLevel; }
bool IsBattleArenaLoaded() { return Arena().arenaLoaded; }
s32 GetBattleMarkerSlot() { return Arena().markerSlot; }

s32 ComputeBattleMarkerSlot() { return ComputeMarkerSlot(); }

// Pausing hides the current scale instead of changing it, so the easing goes on underneath and
// unpausing picks up the value it has reached.
f32 GetAppliedBattleTimeScale() {
  const BattleFlowState& flow = GetBattleFlowState();
  return flow.paused ? 0.0f : flow.timeScaleCurrent;
}

// The first call creates the clump and starts its loading; later calls only report whether it is
// loaded, so it can be polled. False also means that the clump could not be created, in which case
// the next call tries again.
bool PreloadBattleArenaClump() {
  ArenaGlobals& arena = Arena();
  if (arena.arenaClump == nullptr) {
    arena.arenaClump = Clump::CreateNamed("BattleArena");
    if (arena.arenaClump == nullptr) return false;
    Clump::AdjustReference(1, arena.arenaClump);
    Clump::PreloadFiltered(arena.arenaClump, 1);
  }
  return Clump::IsLoaded(arena.arenaClump);
}

void EnterBattleArena() {
  ArenaGlobals& arena = Arena();
  PreloadBattleArenaClump();
  SetWorldsShown(true);
  if (!arena.arenaLevel.IsValid()) arena.arenaLevel = ResolveNamed<LevelData>(kDefaultArena);
  LevelData* level = arena.arenaLevel.IsValid() ? ResolveLevelData(arena.arenaLevel) : nullptr;
  ClimateManager* climate = ClimateManager::Get();
  if (climate != nullptr) {
    climate->worldIndex = WORLD_Anvilworks;
    if (level != nullptr) climate->PushClimate(arena.arenaClimate, level->Climate, 1.0f);
    RsRef<AudioEnvironment> environment = level != nullptr ? level->DefaultAudioEnvironment : RsRef<AudioEnvironment>();
    if (!environment.IsValid()) environment = GetAudioEnvironmentRef(kDefaultAudioEnvironment);
    if (environment.IsValid()) {
      climate->PushAudioEnvironment(environment, arena.arenaAudioEnvironment, 1.0f);
      if (AudioEnvironment* record = GetAudioEnvironment(environment)) {
        arena.savedAmbientMusic = climate->ambientEnabled;
        climate->ambientEnabled = false;
        climate->UpdateAmbientMusic();
        if (record->AmbientMusic.IsValid()) {
          SetCurrentMusic(false, record->AmbientMusic, true);
          // Remembered for two later uses: UpdateBattleArena starts this set when no music is
          // current, and LeaveBattleArena compares it with the current set.
          arena.battleMusic = record->AmbientMusic;
        }
      }
    }
  }
  // Only remembered here and not started; UpdateBattleArena does that once the battle's turns have
  // begun.
  if (!arena.battleMusic.IsValid()) arena.battleMusic = GetMusicSetRef(kDefaultBattleMusic);
  if (level != nullptr) {
    Domain* terrain = GetKnownDomain(kKD_Terrain);
    // Brings the tile's effects, lights and collision; the prototypes and occluders of the same
    // tile's placed objects come from SpawnObjectData below.
    SpawnBattleArenaTile(level);
    if (const RsRef<TileData>* tile = level->Tiles.Find(Pair<s32>{0, 0}))
      if (TileData* data = tile->IsValid() ? GetTileData(*tile) : nullptr) SpawnObjectData(data->PlacedObjects, terrain);
    SpawnObjectData(level->GlobalObjects, terrain);
  }
  // Set even when the level did not resolve, because the worlds have been switched by now and
  // LeaveBattleArena must switch them back.
  arena.arenaLoaded = true;
}

void LeaveBattleArena() {
  ArenaGlobals& arena = Arena();
  if (!arena.arenaLoaded) {
    // Actors (a fake hero among them) spawned while no arena had loaded go
    // too: a reference kept past the battle would outlive the handle table
    // that the simulation's shutdown clears, and letting it go later would
    // take a count from whatever entity holds that row by then.
    RemoveSpawned(arena);
    return;
  }
  BattleHUDData& hud = GetBattleHUDData();
  hud.popupNumbers.SetCount(0);
  // Projectiles live in the side world, which the arena's clearing misses.
  RemoveBattleProjectilesInFlight();
  ClearBattleStatusText();
  arena.markerSlot = -1;
  EffectHandle::Stop(arena.targetMarker, false);
  arena.targetMarker = PoolHandle();
  ReleaseBattleArenaTile();
  if (ClimateManager* climate = ClimateManager::Get()) {
    climate->worldIndex = WORLD_Game;
    climate->RemoveClimate(arena.arenaClimate);
    climate->RemoveAudioEnvironment(arena.arenaAudioEnvironment);
  }
  if (SimWorld* world = ArenaWorld()) {
    Array<Entity*> entities;
    world->GetNameTable().CollectEntities(entities);
    for (Entity* entity : entities) entity->MarkForRemoval();
  }
  RemoveSpawned(arena);
  SetWorldsShown(false);
  // Stops the music only if the current set is still the arena's; a set that something else
  // started goes on.
  if (arena.battleMusic.IsValid() && GetMusicPlayback().currentSet.Handle() == arena.battleMusic.Handle())
    SetCurrentMusic(false, RsRef<MusicSet>(), true);
  // Ambient music comes back only now, after the arena's climate and environment are removed and
  // worldIndex points to the game world again.
  if (ClimateManager* climate = ClimateManager::Get()) {
    climate->ambientEnabled = arena.savedAmbientMusic;
    climate->UpdateAmbientMusic();
  }
  Array<PoolHandle>& sounds = GetBattleFlowState().battleSounds;
  for (const PoolHandle& handle : sounds)
    if (SoundInstance* sound = SoundInstance::Resolve(handle)) {
      // Sounds that outlive the battle would otherwise stay slowed or paused, since the update no
      // longer reaches them once the list is empty.
      SoundInstance::SetPitch(sound, 1.0f);
      SoundInstance::SetPaused(sound, false);
    }
  sounds.SetCount(0);
  SimulationTimeScale = 1.0f;
  if (arena.arenaClump != nullptr) {
    Clump::Delete(arena.arenaClump);
    arena.arenaClump = nullptr;
  }
  arena.arenaLoaded = false;
}

void UpdateBattleArena() {
  ArenaGlobals& arena = Arena();
  BattleFlowState& flow = GetBattleFlowState();
  // Starts the battle music when nothing plays and no set is current, but only in the states from
  // BeginTurn to Defeat.
  if (!IsMusicPlaying() && !GetMusicPlayback().currentSet.IsValid() && flow.state >= kBATTLE_BeginTurn &&
      flow.state <= kBATTLE_Defeat) {
    SetCurrentMusic(false, RsRef<MusicSet>(), true);
    SetCurrentMusic(false, arena.battleMusic, true);
  }
  if (flow.elapsed > GetBattleHUDData().statusTextExpiry) ClearBattleStatusText();
  f32& current = flow.timeScaleCurrent;
  const f32 target = flow.timeScaleTarget;
  // The step counts calls, not seconds, and the last one lands on the target: from 1.0 towards 0.5
  // the values are 0.8, 0.6 and then 0.5, because 0.4 would pass it.
  if (current < target) {
    current += kTimeScaleStep;
    if (current >= target) current = target;
  } else if (current > target) {
    current -= kTimeScaleStep;
    if (current <= target) current = target;
  }
  // Targets outside 0 to 1 are held at the ends: with a target of 2 the value stays at 1.
  if (current < 0.0f) current = 0.0f;
  if (current > 1.0f) current = 1.0f;
  // Read after the easing, so actors, sounds and the simulation all get this tick's value.
  const f32 applied = GetAppliedBattleTimeScale();
  ApplyTimeScale(applied);
  ApplyToBattleSounds(applied);
  SimulationTimeScale = applied;
  UpdateTargetMarker();
}

// The costume alias comes from the character itself, but the record is looked up in the local
// player's inventory, for companions too. Any gap on the way, from a missing character to a record
// without CombatProto, ends in the Robot prototype.
RTTIPrototype* GetPartyBattlePrototype(s32 partyIndex) {
  Entity* character = PartyCharacter(partyIndex);
  CoInventory* inventory = LocalInventory();
  CoOutfit* outfit = character != nullptr ? character->GetComponent<CoOutfit>() : nullptr;
  if (character != nullptr && inventory != nullptr && outfit != nullptr) {
    const Zuzirez* record = inventory->GetZuzirez(outfit->GetCostumeAlias());
    if (record != nullptr && record->CombatProto.Get() != nullptr) return record->CombatProto.Get();
  }
  return FindPrototypeByName("Robot");
}

// Takes its place from the named locator in the arena world, so the level's locators must be
// spawned first. A null locator means Enemy2. Enemies pass a null worldCharacter and get no item
// action.
Entity* SpawnBattleActor(const char* locator, s32 slot, RTTIPrototype* prototype, Entity* worldCharacter) {
  if (prototype == nullptr || slot < 0 || slot >= kBattleSlotCount) return nullptr;
  SimWorld* world = ArenaWorld();
  Domain* terrain = GetKnownDomain(kKD_Terrain);
  vec3 position(0.0f, 0.0f, 0.0f);
  quat rotation = quat::Identity();
  Entity* mark = world != nullptr ? world->GetNameTable().Find(Name::Intern(locator != nullptr ? locator : "Enemy2"))
                                  : nullptr;
  if (CoTransform* transform = mark != nullptr ? mark->GetComponent<CoTransform>() : nullptr) {
    position = transform->GetWorldPosition();
    rotation = transform->GetWorldRotation();
  }
  Entity* entity = CreateEntityFromPrototype(world, prototype, terrain, true, position, rotation);
  if (entity == nullptr) return nullptr;
  entity->SetName(Name::Intern("BattleActor"));
  Arena().spawned.PushBack(EntityRef::FromEntity(entity));
  if (CoRenderMesh* mesh = entity->GetComponent<CoRenderMesh>())
    if (mesh->instance.GetCurrentLOD() != 0) mesh->instance.ChangeLOD(0);
  CoBattleActor* actor = entity->GetComponent<CoBattleActor>();
  // The slot is written even when the prototype has no CoBattleActor; it is then empty although
  // the entity is returned, so a non-null result does not prove that the slot is filled.
  GetBattleActorSlots()[slot] = actor;
  if (actor == nullptr) return entity;
  actor->homePosition = position;
  actor->homeRotation = rotation;
  actor->hasHome = true;
  actor->isUp = true;
  if (worldCharacter != nullptr) {
    actor->worldEntity.Assign(worldCharacter);
    if (CoInventory* inventory = LocalInventory()) {
      // The equipped item is keyed by the character's type name, and an empty result means nothing
      // is equipped, which leaves the action fields as created.
      const Name stamp = inventory->GetEquippedBattleItem(CharacterTypeName(worldCharacter));
      if (const InventoryItem* item = stamp.IsEmpty() ? nullptr : inventory->GetItem(stamp)) {
        actor->stampActionName = item->ActionUITextPair.a;
        actor->stampActionText = item->ActionUITextPair.b;
      }
    }
  }
  return entity;
}

// Slots are filled from 0 without gaps, while the locators depend on the party's size: three
// members use Party1 to Party3, two use Party1 and Party3, and one uses Party2.
void SpawnBattleParty() {
  RTTIPrototype* prototypes[3] = {};
  WispRules* rules = GetCurrentWispRules();
  const u32 companions = rules != nullptr ? rules->Companions.Count() : 0;
  // The player comes on top of the companions, hence the <=: one companion gives indices 0 and 1.
  // The array holds three, so further companions are left out.
  for (u32 n = 0; n < 3 && n <= companions; ++n) prototypes[n] = GetPartyBattlePrototype(s32(n));
  if (prototypes[2] != nullptr) {
    SpawnBattleActor("Party1", 0, prototypes[0], PartyCharacter(0));
    SpawnBattleActor("Party2", 1, prototypes[1], PartyCharacter(1));
    SpawnBattleActor("Party3", 2, prototypes[2], PartyCharacter(2));
  } else if (prototypes[1] != nullptr) {
    SpawnBattleActor("Party1", 0, prototypes[0], PartyCharacter(0));
    SpawnBattleActor("Party3", 1, prototypes[1], PartyCharacter(1));
  } else {
    SpawnBattleActor("Party2", 0, prototypes[0], PartyCharacter(0));
  }
  // An actor already in slot 3 means the enemies are in place, and they are not spawned again.
  if (GetBattleActorSlots()[3] != nullptr) return;
  RTTIPrototype* const* enemies = GetBattleFlowState().enemyPrototypes;
  // The highest set entry decides the layout, so the prototypes must be filled from index 0
  // upwards; a null one in front spawns nothing.
  if (enemies[2] != nullptr) {
    SpawnBattleActor("Enemy1", 3, enemies[0], nullptr);
    SpawnBattleActor("Enemy2", 4, enemies[1], nullptr);
    SpawnBattleActor("Enemy3", 5, enemies[2], nullptr);
  } else if (enemies[1] != nullptr) {
    SpawnBattleActor("Enemy1", 3, enemies[0], nullptr);
    SpawnBattleActor("Enemy3", 4, enemies[1], nullptr);
  } else {
    SpawnBattleActor("Enemy2", 3, enemies[0], nullptr);
  }
}

// Slot -1 asks for the first free enemy slot, and -1 comes back when all are taken or the given
// slot lies outside the enemy range. An explicit slot is not tested for an actor already there, so
// the caller has to know that it is free.
s32 SpawnEnemyInSlot(s32 slot, RTTIPrototype* prototype, const char* locator) {
  BattleActorSlots& slots = GetBattleActorSlots();
  if (slot == -1) {
    for (s32 i = kBattlePartySlots; i < kBattleSlotCount && slot == -1; ++i)
      if (slots[i] == nullptr) slot = i;
    if (slot == -1) return -1;
  }
  if (slot < kBattlePartySlots || slot >= kBattleSlotCount) return -1;
  SpawnBattleActor(locator != nullptr ? locator : "Enemy2", slot, prototype, nullptr);
  UpdateBattleScriptActors();
  return slot;
}

Entity* CreateFakeHero(Entity* worldCharacter) {
  RTTIPrototype* prototype = FindPrototypeByName("FakeHero");
  if (prototype == nullptr) return nullptr;
  Entity* hero = CreateEntityFromPrototype(ArenaWorld(), prototype, GetKnownDomain(kKD_Terrain), true,
                                           vec3(0.0f, 0.0f, 0.0f), quat::Identity());
  if (hero == nullptr) return nullptr;
  hero->SetName(Name::Intern("FakeHero"));
  Arena().spawned.PushBack(EntityRef::FromEntity(hero));
  CoOutfit* heroOutfit = hero->GetComponent<CoOutfit>();
  CoOutfit* characterOutfit = worldCharacter != nullptr ? worldCharacter->GetComponent<CoOutfit>() : nullptr;
  // Both sides need an outfit; without one the hero keeps its prototype's look, and the stance is
  // not copied either.
  if (heroOutfit != nullptr && characterOutfit != nullptr) {
    heroOutfit->FakeOwnerClass = worldCharacter->GetPrototypeName();
    heroOutfit->SetOutfit(characterOutfit->GetCurrentOutfit(), true);
    CopyFakeHeroStance(worldCharacter, hero);
  }
  return hero;
}
