// The sample level as the sample round's steps share it.
#pragma once

class TileManager;

// The file the sample level is read from (the campaign's level of the
// built-in settings).
inline constexpr const char* kSampleLevelData = "Worlds/LV_Suburbs/LV_Suburbs.LevelData";
// The file of the battle arena every battle loads unless a script names
// another, kept resident beside the campaign's level.
inline constexpr const char* kSampleArenaLevelData = "Worlds/LV_FallValleyArena/LV_FallValleyArena.LevelData";

// The loaded level's tile manager, or null without a level.
TileManager* SampleTileManager();
