// The script functions through which scripts make characters talk: the
// eleven of the "dialog" table, in this order, "StartChatter",
// "StopChatter", "ShutUp", "PlayNextLineInSet", "PlayNextLineInSetByName",
// "AddDialogSetByName", "SetChatterDialogSet", "SetGenericReactionsFor",
// "SetDialogSetForDialogType", "PauseAllNonScriptedDialog", "TeamCheer";
// and "SayLine" and "LVSayLine" of the "game" table.
//
// Each works on the voice of the entity a script names (light userdata, a
// script object table or an entity name). A call with the wrong number of
// arguments, an entity that is not found or has no voice, or a resource
// name that does not resolve does nothing and returns nothing;
// "PlayNextLineInSetByName" answers whether the set started. A text
// argument that is not a string is the empty text.
//
// Threads: the main thread (script calls), never beside the world step.
// Failures: none raised; bad input changes nothing.
#pragma once

// Appends the functions to the "dialog" and "game" tables (once per
// process). Call it before the script state opens those tables.
void RegisterDialogScriptFunctions();
