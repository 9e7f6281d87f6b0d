// The script functions of languages and stories:
//   game.SetLanguage(language)   voice, then text language (a number is cut
//                                toward zero, a light user-data is taken as
//                                the value, anything else is 0)
//   game.GetCurrentLanguage()    the voice language's kLANG_ name, or nil
//   game.GetLanguages()          the offered kLANG_ names, one result each
//   debug.EnableLeet(on)         nothing: leet mode is a start-up choice
//   debug.IsLeetEnabled()        false
//   debug.AddStory(name)         adds the story resource of that name
//   debug.ResetToBaseStory()     drops the added stories
// A function that takes exactly one argument does nothing when given
// another number. Threads: the main script state's thread.
#pragma once

// Appends the functions to the "game" and "debug" tables (again does
// nothing).
void RegisterLocalisationScriptFunctions();
