// The game's side of the in-game screens: the hooks that let IngameGUI
// pause the session, hold the cutscene pad, hide the local HUD and play its
// sounds, and the "game" script functions that drive the screens of the
// current rules' GUI ("SetIngameGUIState", "SetLastOpenNotebookPage",
// "GetLastOpenNotebookPage", "UnloadIngameGUI", "SetSellScreen",
// "GetPauseWhereCameFrom"). Each function takes exactly its argument
// count; any other call changes nothing, as does a state that is not a
// number or light user-data value naming one of the eight states, and a
// page that is not a finite 32-bit number.
//
// Threads: main thread.
#pragma once

#include "core/types.h"

class IngameGUI;

// Installs the hooks and registers the state names and messages (again is
// harmless).
void InstallIngameGUIHooks();
// Appends the functions to the "game" bindings (once).
void RegisterIngameGUIScriptBindings();

// The process-wide notebook page the scripts keep.
s32 GetLastOpenNotebookPage();
