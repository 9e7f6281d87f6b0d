/*
 * Fills the binding tables of the script libraries by calling each module's own register function
 * in turn, and does not touch any Lua state itself.
 */
#include "app/script/script_libraries.h"

#include "app/debug/debug_script_bindings.h"
#include "app/script/co_script.h"
#include "app/script/display_script_bindings.h"
#include "app/script/rtti_script_bindings.h"
#include "app/script/sound_script_bindings.h"
#include "app/script/stat_list.h"

void RegisterScriptLibraries() {
  RegisterRttiScriptBindings();
  RegisterScriptComponentBindings();
  RegisterStatScriptBindings();
  RegisterSoundScriptBindings();
  RegisterDisplayScriptBindings();
  RegisterDebugScriptBindings();
}
