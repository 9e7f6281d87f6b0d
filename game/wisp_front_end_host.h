// The application's side of the front end: what FrontEnd asks of the game
// (worlds, sessions, profiles, saves, game starts, quitting), answered
// from the application and its session manager. Installed by
// WispApp::Initialize when it makes the front end and removed at shutdown.
// Threads: main thread.
#pragma once

class WispApp;

void InstallWispFrontEndHost(WispApp* app);
void RemoveWispFrontEndHost();
