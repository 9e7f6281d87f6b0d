// The running game's answers to what the game HUD asks (LVHUDGameLink,
// ui/lv_hud.h): the local player, the campaign, cutscenes, an entity's
// world, body and joints, the main camera and the prompt's key codes.
// Installed once by the player controller's registration.
//
// Threads: main thread. Failures: an entity without the component asked
// for answers false (or the origin, or -1 for its world).
#pragma once

void InstallLVHUDGameLink();
