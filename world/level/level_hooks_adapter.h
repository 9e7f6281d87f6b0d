// The world's side of the simulation manager's level hooks: it makes Level
// objects, loads and unloads them, and resolves the names of entity
// references through ResolveLevelEntityName.
//
// The load request is the level's RsRef<LevelData>; the argument is a
// saved start position (vec3) or null.
//
// Ownership: a static adapter; InstallLevelHooks puts it in place,
// RemoveLevelHooks restores the default when it is the installed one.
// Threads: the main thread.
#pragma once

class LevelHooks;

LevelHooks& GetWorldLevelHooks();
void InstallLevelHooks();
void RemoveLevelHooks();
