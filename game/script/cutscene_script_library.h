// The cutscene script library: the "cutscenes" table, through which
// missions, level scripts and tools play, stop, query, chain and set up
// cutscenes, and the cutscene functions of the "debug" table, which preview
// cutscene texts and read and write actors and lights of the preview.
//
// "cutscenes" (class "CutsceneRef"), in order: StopAllCutscenesInDomain,
// StopAllCutscenes, StartCutscene, HasCutsceneBeenViewed,
// LoadAndPauseCutscene, SetOriginPosition, SetOriginOrientation,
// AddNamedEntity, GetEntityByName, LeaveNonActors, HideNonActorsOfType,
// ShutPlayerUp, DetachPlayer, ForceCutsceneMode, PlayCutscene, IsPlaying,
// GetCutsceneDuration, StopCutscene, SetCutscenePlayForever,
// SetCutsceneCanNeverBeSkipped, SetCutsceneDestroyHotrods,
// SkipAllCutscenes, SetCutsceneDomain, OverrideAllCutsceneDomains,
// ClearCutsceneDomainOverride, ChainCutscene, SetCutsceneTeamTypeOverride,
// IsCutscenePlaying, ClearAllNonActorTypes.
// "debug", appended in order: PreviewCutsceneAndPauseAtTime,
// RunCutsceneStringAtPlayer, RunCutsceneString,
// SetPreviewCutscenePlayForever, GetCutsceneActorPosition,
// GetCutsceneActorOrientation, ControlCutsceneEntity,
// EndCutsceneEntityControl, GetPointLightProperties,
// SetPointLightProperties, GetProjectedLightProperties,
// SetProjectedLightProperties, StartCutscenePreview.
//
// A cutscene travels as a light userdata holding its CutsceneRef (or a
// table whose "__cpp_ref" holds it). Scripts may keep it after the manager
// has deleted the play, so the address is only compared with the manager's
// play list and preview, never read: a ref that is neither names nothing.
// Resources are a text or {"Resource", name}; numbers are read without an
// out-of-range cast (team overrides wrap to 32 bits, NaN gives 0). Texts
// are formatted with "%f" in the C locale.
//
// Threads: the main thread (script calls). Failures: a wrong argument
// count, a cutscene argument that names no play or a resource that does
// not resolve give no result (IsCutscenePlaying falls back to the global
// test); nothing raises a script error.
#pragma once

// Fills "cutscenes" and appends the 13 functions to "debug"; a second call
// does nothing. Call it before the script state opens the tables.
void RegisterCutsceneScriptFunctions();
