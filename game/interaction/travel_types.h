// The travel pieces of the world: ziplines, teleport volumes, transport
// stations and the actions that carry riders and play their cutscenes.
// RegisterTravelTypes makes their type records (once);
// RegisterTravelScriptFunctions adds their "game" script functions (once).
#pragma once

void RegisterTravelTypes();
void RegisterTravelScriptFunctions();
