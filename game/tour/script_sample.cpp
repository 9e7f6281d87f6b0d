#include "game/tour/script_sample.h"

extern "C" {
#include <lua.h>
}

#include <string>

#include "app/script/script_host.h"
#include "app/script/stat_list.h"
#include "core/text/name.h"
#include "core/text/string.h"

namespace {

// Every value of the stat, as the script stored it, joined by commas.
std::string SampleStatText(const char* text) {
  const StatTable& table = StatStore::Get().Global();
  const Name name = Name::Intern(text, kNAME_Copy);
  std::string out;
  for (s32 i = 0; const Any* value = StatStore::Select(table, name, i); ++i) {
    if (!out.empty()) out += ",";
    if (const bool* b = value->GetExact<bool>())
      out += *b ? "true" : "false";
    else if (const f32* f = value->GetExact<f32>())
      out += std::to_string(int(*f));
    else if (const String* s = value->GetExact<String>())
      out += s->CStr();
  }
  return out.empty() ? "-" : out;
}

}  // namespace

void RunScriptLibrarySample(std::FILE* out) {
  lua_State* state = GetCurrentScriptState();
  bool spawned = false;
  if (state != nullptr) {
    lua_getglobal(state, "SpawnLanternKeeper");
    if (lua_type(state, -1) == LUA_TFUNCTION && lua_pcall(state, 0, 1, 0) == 0)
      spawned = lua_toboolean(state, -1) != 0;
    lua_pop(state, 1);
  }
  if (spawned)
    std::fprintf(out, "script: %s (%s bound)", SampleStatText("KeeperName").c_str(),
                 SampleStatText("KeeperClass").c_str());
  else
    std::fprintf(out, "script: no sample entity");
  std::fprintf(out, " BootRan=%s BootSteps=%s\n", SampleStatText("BootRan").c_str(),
               SampleStatText("BootSteps").c_str());
}
