// GameSetupParams: the parameters a new session manager is made with, a
// copy of which it keeps for the games it starts: the game type (the
// prefix of the manager's class name), player and team counts, the
// network time-outs, the build versions, flags, the campaign level and
// mission, and how the match's input is recorded or played back.
//
// Plain values; the texts belong to the record.
#pragma once

#include "core/text/string.h"
#include "core/types.h"

struct GameSetupParams {
  // The session manager's parameters carry this when "autoHD" is on.
  static constexpr u32 kFlagAutoHD = 0x400;

  String gameType;
  u32 playerCount = 0;
  u32 teamCount = 0;
  // Seconds.
  u32 gameTimeout = 1;
  u32 loadTimeout = 30;
  u32 codeBuildVersion = 0;
  u32 dataBuildVersion = 0;
  u32 flags = 0;
  String levelPath;
  String missionName;
  // 0 none, 1 record, 2 play back.
  s32 recordMode = 0;
  String recordFolder;
  String playbackFileName;
};
