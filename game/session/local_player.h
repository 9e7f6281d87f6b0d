// Whether a game is running on this machine, for gameplay code anywhere.
//
// HasLocalPlayer: the session manager exists, has a current session (the
// party session in mode 3, else the newest active one) and that session
// has rules. It does not look at players: between levels a session runs
// without rules and the answer is false. HasLocalPlayerEntity: a game
// runs and its rules hold at least one player entry.
//
// Threads: main thread. Failures: false.
#pragma once

bool HasLocalPlayer();
bool HasLocalPlayerEntity();
