// The campaign's script functions: progress, quests and the party in the
// "game" namespace, and the entries of "app", "frontend" and "lv" that
// have no behaviour in this game.
//
// "game", progress: "AddExperiencePoints" (amount [, noCelebration]),
// "GetExperiencePoints", "GetMaxLevel", "GetExperienceLevel",
// "GetXPToNextLevel" (the total at which the next level begins),
// "GetPercentXPThisLevel", "AddCandyAmount", "SubCandyAmount" (never below
// 0; the collected total stays), "GetTotalCandyAmount", "GetCandyAmount",
// "GetMaxCandyAmount" (the local inventory's limit), "SetBobbingHighScore"
// (score, location 1-3), "GetBobbingHighScore", "IsPlayerVessa",
// "SetLevel" (1-15: the experience total that level begins at),
// "IsDLCGame", "UnlockAchievement", "FakeJumpRampForAchievement" (each ramp
// entity, by its name, counts once).
// "game", quests: "IsVividAccomplishmentDone", "AddVividAccomplishment",
// "RemoveVividAccomplishment", "PrintVividAccomplishments",
// "PlayVividCompleteEffect", "AddVividObjective", "HasVividObjective",
// "RemoveVividObjective" (objective resource, mission table),
// "PrintObjectives", "GetActiveVividMissions",
// "GetMissionTitleAndDescription", "GetNumQuestsForMission",
// "GetVividForMission" (mission name, objective index from 0).
// "game", party: "GetCompanions", "AddCompanion", "RemoveCompanion",
// "PrintCompanions", "GetCompanionCount", "GetCompanionEntity",
// "GetPartyZuzirezs", "RestoreSavedOutfits", "GetHealthPoints",
// "GetAttackPoints", "GetMaxAttackPoints" (57, 12 and 20 for any entity).
//
// Conventions: each function compares its argument count first; a text
// argument that is no string counts as ""; numbers are truncated toward
// zero to 32 bits; every function works on the current campaign rules
// and gives no result and changes nothing without them.
//
// The notebook reads the quest-mission table: CollectVividMissions
// rebuilds it from the game mission of the current rules and the game
// mission's running coded children (Mission::CollectCodedChildren), each
// with copies of its objectives, checked ones first. The table keeps
// copies so that it never points into a mission that has ended since.
// The objective functions work on the mission passed or, going up, the
// first with a mission code, the game mission at the latest.
//
// Threads: the main thread (script calls). Failures: no function raises a
// script error.
#pragma once

#include "core/containers/array.h"
#include "core/containers/hash_table.h"
#include "core/text/name.h"
#include "game/mission/mission.h"
#include "game/mission/vivid_objective_type.h"

class String;

// Appends the campaign's 42 "game" entries in the order above and the stub
// entries of "app", "frontend" and "lv" (once per process), and registers
// the objective resource type they read. Call it before the script state
// opens the namespaces and before any thread starts.
void RegisterCampaignScriptFunctions();

// Mission name to that mission's objectives (checked first, then the
// others, each group in the mission's order).
using VividMissionTable = HashTable<Name, Array<VividObjective>>;

// Empties the table, then enters the game mission of the current rules and
// each of its direct children that has a mission code and has not ended.
void CollectVividMissions();
const VividMissionTable& GetVividMissionTable();
// Empties the table and gives back its storage.
void FreeVividMissions();
// The root mission of the current rules when its name matches, else its
// first direct child of that name, else null.
Mission* FindVividMission(const Name& name);
// That mission's title or description line code ("" when it has none),
// or null when there is no such mission.
const char* GetMissionTitle(const Name& name);
const char* GetMissionDescription(const Name& name);
