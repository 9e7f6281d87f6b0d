// The one script-host call the input constants make, for fuzz targets
// that build the options record without the script host (and the audio
// and script layers it brings): no script state, so nothing to define.
#include "app/script/script_host.h"

void DefineScriptConstant(const char*, lua_State*, s32) {}
