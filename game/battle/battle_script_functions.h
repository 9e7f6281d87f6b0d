// The battle's and the general entity functions of the game library "lv"
// (the main script state, not the battle's): starting, steering and ending
// battles, a party member's battle statistics, spawning, killing, finding
// and moving entities, following and hiding.
//
// Every function checks its argument count first and does nothing (no
// results) when it does not fit, except those that take any arguments;
// entities, prototypes, domains and resources that do not resolve leave
// the call without effect.
//
// Threads: the thread that steps the worlds. Failures: as above; nothing
// is logged.
#pragma once

#include "core/math/quat.h"
#include "core/math/vector.h"
#include "core/types.h"

class Domain;
class Entity;
class RTTIPrototype;
struct lua_State;

// Registers the functions in "lv" (once).
void RegisterBattleScriptFunctions();

// An entity of the prototype in the domain's world, at the origin with
// identity rotation and scale 1; null without prototype or domain.
Entity* CreateEntityInDomain(RTTIPrototype* prototype, Domain* domain);
// A 16-byte aligned block under memory tag 40; null (after the
// out-of-memory handler) on failure.
void* MemAllocTag40(u32 size);
// The spawn of the four spawn functions: the ground under the point (plus
// 0.001) when snapping; (-1e9, -1e9, -1e9) for no position; the name when
// not empty; at `rotation`. Null without a prototype.
Entity* SpawnScriptEntity(RTTIPrototype* prototype, Domain* domain, const vec3& position, bool snap,
                          const char* name, const quat& rotation = quat::Identity());
// The eight statistics of party member 0-2 (zeros without a battle
// prototype).
void GetBattleStats(s32 partyIndex, f32 out[8]);
