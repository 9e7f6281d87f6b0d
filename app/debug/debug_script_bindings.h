// The developer functions of the "debug" script namespace and the global
// functions "TestTrace", "Trace", "SetOutputLevel" and "GenerateMemoryDump":
// resource attributes by instance-table row, loading, saving, preloading,
// munging and unloading resources, clumps and textures, debug lines and
// spheres, the simulation period, the debug-overlay groups, the log and a
// memory stress list.
//
// A row argument is an instance-table row as decimal text (a number is
// taken too). Rows outside the table, or without a type, answer
// "Unknown resource '%i'" from GetAttribute and SetAttribute and nothing
// elsewhere. Texts from scripts are never used as a log format.
//
// Clumps travel to scripts as light userdata; only clumps that LoadClump
// made and DeleteClump has not freed are acted on, so a stale or made-up
// pointer does nothing.
//
// State (main thread only): the debug memory list, the profiled component
// name, the debug-render group mask, the preload filter and counter, the
// test entity reference and the clumps made by LoadClump.
//
// Threads: main thread. Failures: no script errors; wrong argument counts
// and unresolved arguments give no results.
#pragma once

#include "core/types.h"

class Entity;

// Fills the "debug" and "global_debug" entries (once per process).
void RegisterDebugScriptBindings();

// The debug memory list, for tests: blocks and total bytes.
u32 GetDebugMemoryBlockCount();
u64 GetDebugMemoryBytes();
// The debug-render group mask.
u32 GetDebugRenderGroupMask();
// The component name ProfileComponentTick set ("" for none).
const char* GetProfiledComponentName();

// The pose half of "CopyPose": the animation subsystem, which lies above
// this one, installs it (null: "CopyPose" only checks its arguments).
using CopyPoseFunction = bool (*)(Entity* destination, Entity* source);
void SetCopyPoseFunction(CopyPoseFunction function);
