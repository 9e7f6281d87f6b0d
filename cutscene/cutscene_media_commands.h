// Registration of the cutscene commands that reach effects, voices, sound,
// music and the interface (cutscene_effect_commands.h,
// cutscene_dialogue_commands.h, cutscene_sound_commands.h,
// cutscene_interface_commands.h). RegisterCutsceneCommandTypes calls it.
#pragma once

void RegisterCutsceneMediaCommandTypes();
