// The battle arena: the small level that a battle loads into the fourth
// simulation world (WORLD_Anvilworks) in its Terrain domain, with its
// climate, audio environment and music, while the game and effects worlds
// are neither drawn nor heard (they keep being simulated at the battle's
// time scale). Leaving the arena marks every named entity of that world
// for removal and gives the field back its drawing, sound, music and time
// scale 1.0.
//
// Also here: the end-of-tick arena update (battle music, status-text
// expiry, the battle time scale applied to the actors, the battle sounds
// and the simulation, the target marker) and the spawning of the battle
// actors (the party from its characters' costume records, "Robot" when
// none gives a battle prototype; the enemies from prototypes; the intro's
// fake hero). A missing locator places an actor at the origin.
//
// Ownership: the arena globals are this file's; the spawned entities belong
// to world 3. Threads: the thread that steps the worlds. Failures: a
// missing level, environment, music or prototype leaves its step out.
#pragma once

#include "core/containers/rs_ref.h"
#include "core/types.h"

class Entity;
class LevelData;
class RTTIPrototype;

// The arena level of later battles ("SetBattleLevelName").
void SetBattleArenaLevel(RsRef<LevelData> level);
RsRef<LevelData> GetBattleArenaLevel();

bool PreloadBattleArenaClump();
void EnterBattleArena();
void LeaveBattleArena();
bool IsBattleArenaLoaded();
void UpdateBattleArena();
void SpawnBattleParty();
Entity* SpawnBattleActor(const char* locator, s32 slot, RTTIPrototype* prototype, Entity* worldCharacter);
RTTIPrototype* GetPartyBattlePrototype(s32 partyIndex);
s32 SpawnEnemyInSlot(s32 slot, RTTIPrototype* prototype, const char* locator);
Entity* CreateFakeHero(Entity* worldCharacter);
// The slot the target marker stands on, -1 none.
s32 GetBattleMarkerSlot();
// The slot the marker would stand on now (-1 none), as its update picks it.
s32 ComputeBattleMarkerSlot();
// The applied battle time scale: 0 while paused, else the current value.
f32 GetAppliedBattleTimeScale();
