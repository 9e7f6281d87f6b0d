// The script libraries of the main state that live beside the script host:
// "rtti", the script component and the stat list in "game", "sound" and
// "music", the display side of "app", and "debug" with its globals.
// RegisterScriptLibraries fills their binding tables once per process;
// RegisterScriptNamespaces calls it before it opens the tables.
#pragma once

void RegisterScriptLibraries();
