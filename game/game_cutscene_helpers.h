// The game's cutscene service: CutsceneHelpers with its reach into the
// climate, the scene graph and its targets, the cameras, the players and
// their controllers, which the cutscene library cannot link.
//
// InstallGameCutsceneHelpers makes every cutscene manager created
// afterwards use it, and sends the manager's "cutscene:" lines to the
// program's standard output. Threads: main thread.
#pragma once

void InstallGameCutsceneHelpers();
