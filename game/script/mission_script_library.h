// The mission functions of the "game" script library: starting missions
// under the root of the running game's mission tree ("StartMainMission",
// "StartMission", "EndAllMissions", "AbortableMission",
// "AbortCurrentMission", "IsMainMissionRunning"), the completed-mission
// lists ("IsMissionComplete", "SetMissionComplete",
// "ClearCompletedMissions", "DumpMissionsCompleted"), respawning and
// checkpoint restarts ("RemoveAllRespawners", "RegisterEntityForRespawn",
// "DeRegisterEntityForRespawn", "DeRegisterPrototypeForRespawn",
// "SetRespawnPointPosition", "SetRespawnPointEntity",
// "SetRespawnPointAtCurrentPosition", "SetAllPlayerLoadCheckPointOnDeath",
// "SetLoadCheckpointOnDeath") and "IsPositionWithinActiveVolume".
//
// Each works on the rules of the current game session. Mission scripts
// are looked up as "Missions/Campaign/" + path; "StartMainMission" starts
// "name/name" and gives nothing when that path does not fit 255
// characters; "StartMission" with a second argument that is neither nil
// nor a live mission's table starts nothing.
//
// Threads: the main thread (script calls). Failures: a wrong argument
// count, an entity or prototype that does not resolve, no running game or
// a mission that already runs give no results and change nothing; no
// function raises a script error.
#pragma once

// Appends the twenty functions to the "game" table in the order above
// (once per process) and registers the mission types (the Mission record,
// its enums and the "MissionData" and "VividObjective" resource types).
// Call it before the script state opens "game" and before any thread
// starts.
void RegisterMissionScriptFunctions();
