// The script path library: navigation's window for scripts (missions,
// level logic, the test driver).
//
// "game": "SetNavigationGoal", "ClearNavigationGoal" (the current game
// session's path tracker), "IsOnPath", "GetPathHeightAt",
// "IsNavigationMoving", "GetNearestInvalid", "CheckDirectPath",
// "UpdatePathRegion", "UpdatePathRegionsUnder".
// "test": "SetTestDriverFlag" and "GetTestDriverFlag" (a flag only the
// test driver sets and reads), "SetInputStreamType" (the game world's
// input stream: 0 realtime, 1 through the gateway, 2 and 3 a script
// function, for the local players or for all), "GetInputDirection" (the
// stick direction, as the entity's viewer sees it, that walks the entity
// toward a point; its larger component is +-1).
//
// Every function checks its argument count first and does nothing (and
// returns no value) on another count; a missing entity gives no value.
// Without path data under a point "IsOnPath" gives the number 0,
// "GetNearestInvalid" -1 and "GetPathHeightAt" nothing.
//
// Threads: the main thread (scripts run there). Failures: as above.
#pragma once

// Appends the functions to the "game" and "test" tables; later calls do
// nothing.
void RegisterPathScriptFunctions();
