// The battle HUD movie: made when a battle enters its arena and handed to
// the local player's HUD, whose update then writes the battle into it once
// a frame (UpdateBattleHUD); taken off the HUD and destroyed when the
// battle ends.
//
// The movie is "UI/Flash/BattleHUD/BattleHUD", or
// "UI/Flash/BattleHUD_DLC/BattleHUD_DLC" while the running game is the
// downloadable-content campaign. It goes on the movie manager's layer 0,
// which the application advances once a frame while the game runs, so the
// values the HUD queues reach the movie in the same frame.
//
// Ownership: the movie manager owns the movie; the HUD points at it.
// Threads: the thread that steps the worlds.
// Failures: without a movie manager or a local player's HUD no movie is
// made and the battle runs without one; a manager that went away took the
// movie with it, and only a movie the manager still holds is removed.
#pragma once

class FlashMovie;

// Makes the movie (or keeps the one already made) and hands it to the
// local player's HUD; null when there is none.
FlashMovie* LoadBattleHUDMovie();
// Takes the movie off the HUD and out of the manager, destroying it.
void UnloadBattleHUDMovie();
// The movie the battle made, while it exists.
FlashMovie* GetBattleHUDMovie();
