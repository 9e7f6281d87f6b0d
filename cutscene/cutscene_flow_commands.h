// The commands that steer a cutscene itself rather than its actors:
//   CcCreateLightingGroup  makes its GroupID a lighting group: when it
//                          starts it matches the current weather's tags
//                          against its include and exclude lists and
//                          switches its group on or off (the default group,
//                          named by the record, stays on unless another
//                          group is selected);
//   CcEndCutscene          ends the play (unless it plays forever);
//   CcNullCommand          does nothing; its start time marks the end of
//                          the timeline;
//   CcLuaCommand           runs a line of script text on this machine
//                          through the console sink the game installs;
//   CcFreezeTerrainLOD     freezes the terrain's detail levels until it is
//                          torn down (one switch: the first torn down
//                          clears it for all).
// All are instant commands that ignore the skipping flag: a skipped
// cutscene fast-forwards through them and they act as in normal play.
//
// Threads: main thread (the manager's tick). Failures: without a current
// cutscene, a sink or a service they do nothing.
#pragma once

#include "core/text/name.h"
#include "core/text/string.h"
#include "cutscene/cutscene_command.h"

class CcCreateLightingGroup : public CutsceneCommandClass<CcCreateLightingGroup, kCC_CreateLightingGroup> {
public:
  // GroupName, IncludeTags, ExcludeTags, DefaultGroup.
  static void OwnAttributes(Array<Attribute*>& list);

  // The first default group in timeline order becomes the record's
  // DefaultLightingGroup.
  void Prepare() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  // Whether a token of the list (split at commas, spaces and codes 9-13,
  // empty tokens skipped) is among the tags.
  static bool TagsMatch(const char* list, const Array<Name>& tags);

  Name GroupName;
  String IncludeTags;
  String ExcludeTags;
  bool DefaultGroup = false;
};

class CcEndCutscene : public CutsceneCommandClass<CcEndCutscene, kCC_EndCutscene> {
public:
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;
};

class CcNullCommand : public CutsceneCommandClass<CcNullCommand, kCC_NullCommand> {
public:
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override {}
};

class CcLuaCommand : public CutsceneCommandClass<CcLuaCommand, kCC_LuaCommand> {
public:
  // LuaCommand.
  static void OwnAttributes(Array<Attribute*>& list);

  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;

  String LuaCommand;
};

class CcFreezeTerrainLOD : public CutsceneCommandClass<CcFreezeTerrainLOD, kCC_FreezeTerrainLOD> {
public:
  // Clears the freeze when the command had started.
  ~CcFreezeTerrainLOD() override;
  void Update(f32) override {}
  bool IsDone() override { return true; }
  void Start() override;
};

// Where CcLuaCommand's text goes: the game runs it at once in its
// developer console (never through the lockstep input). Null: nowhere.
using CutsceneConsoleCommandSink = void (*)(const char* command);
void SetCutsceneConsoleCommandSink(CutsceneConsoleCommandSink sink);
