/*
 * Calls Lua functions and prints what they leave in shared state: the global stat table and the
 * list of debug entities. The shape report lists what that list holds when it runs, so shapes must
 * be drawn before it to appear. Both script callers leave the Lua stack at the height they found
 * it. The wrapped line needs no script, only the debug font.
 */
#include "game/tour/script_sample.h"

extern "C" {
#include <lua.h>
}

#include <string>

#include "app/script/script_host.h"
#include "app/script/stat_list.h"
#include "core/text/enum_registry.h"
#include "core/text/name.h"
#include "core/text/string.h"
#include "object/entity/co_transform.h"
#include "object/entity/entity.h"
#include "render/environment/co_debug_render.h"
#include "render/environment/debug_shapes.h"
#include "render/scene/debug_text_wrap.h"
#include "render/scene/scene_graph.h"

namespace {

// Every value of the stat, as the script stored it, joined by commas.
std::string SampleStatText(const char* text) {
  const StatTable& table = StatStore::Get().Global();
  const Name name = Name::Intern(text, kNAME_Copy);
  std::string out;
  // Select gives null past the last value, which ends the loop. Floats are cut to whole numbers,
  // so 1.0 and 2.0 give "1,2" and 2.7 gives "2". A value of another type adds no text, though its
  // comma stays when something came before it.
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

const char* RenderTypeName(s32 type) {
  const EnumRegistry::ValueTable* table = EnumRegistry::FindValueTable(RenderTypeEnum());
  const char* const* name = table != nullptr ? table->Find(type) : nullptr;
  return name != nullptr ? *name : "?";
}

constexpr u32 kSampleWrapWidth = 300;
constexpr const char* kSampleWrapText =
    "At dusk the lamplighter walks the village street with his long pole, and one by one the lanterns wake "
    "while the fog rolls in from the fields beyond the gate.";

}  // namespace

u32 DrawSampleDebugShapes(Entity* player) {
  lua_State* state = GetCurrentScriptState();
  CoTransform* place = player != nullptr ? player->GetComponent<CoTransform>() : nullptr;
  if (state == nullptr || place == nullptr) return 0;
  const vec3 at = place->GetWorldPosition();
  const int top = lua_gettop(state);
  u32 made = 0;
  lua_getglobal(state, "DrawDebugShapes");
  if (lua_type(state, -1) == LUA_TFUNCTION) {
    lua_pushnumber(state, at.x);
    lua_pushnumber(state, at.y);
    lua_pushnumber(state, at.z);
    if (lua_pcall(state, 3, 1, 0) == 0) made = u32(lua_tonumber(state, -1));
  }
  // Drops whatever is left above the old top: the result, an error message, or a global that was
  // not a function.
  lua_settop(state, top);
  return made;
}

void PrintDebugShapes(std::FILE* out) {
  Array<EntityRef>& list = GetDebugEntities();
  u32 live = 0;
  for (u32 i = 0; i < list.Count(); ++i)
    if (list[i].Get() != nullptr) ++live;
  std::fprintf(out, "Debug shapes: %u in the debug world\n", live);
  u32 number = 0;
  // Numbers count only entities with a CoDebugRender, so they can stop short of the total above:
  // with three entries, one dead and one lacking the component, the total is 2 and one line
  // follows.
  for (u32 i = 0; i < list.Count(); ++i) {
    Entity* entity = list[i].Get();
    const CoDebugRender* shape = entity != nullptr ? entity->GetComponent<CoDebugRender>() : nullptr;
    if (shape == nullptr) continue;
    std::fprintf(out, "Debug shape %u: %s, colour (%g, %g, %g, %g), group %d\n", ++number,
                 RenderTypeName(shape->renderType), double(shape->color.r), double(shape->color.g),
                 double(shape->color.b), double(shape->color.a), shape->GetGroup());
  }
}

void PrintWrappedSampleLine(std::FILE* out) {
  const DebugFontRecord* record = GetDebugFontRecord();
  const Font* font = record != nullptr ? record->font : nullptr;
  String text(kSampleWrapText);
  s32 height = 0;
  {
    // The font measures on the thread that holds the device.
    SceneDeviceHold hold;
    height = WrapDebugText(font, text, kSampleWrapWidth);
  }
  // The sample text has no breaks of its own, so those counted here come from the wrap; two breaks
  // make three lines.
  u32 lines = 1;
  for (const char* c = text.CStr(); *c != '\0'; ++c)
    if (*c == '\n') ++lines;
  std::fprintf(out, "Wrap: the sample line at %u pixels of the debug font: %u lines, %d pixels high\n",
               kSampleWrapWidth, lines, height);
  const char* line = text.CStr();
  while (true) {
    const char* end = line;
    while (*end != '\0' && *end != '\n') ++end;
    std::fprintf(out, "Wrap: | %.*s\n", int(end - line), line);
    // Tested after printing, so that the last piece, which ends at the terminator and not at a
    // break, is printed too.
    if (*end == '\0') break;
    line = end + 1;
  }
}

void RunScriptLibrarySample(std::FILE* out) {
  lua_State* state = GetCurrentScriptState();
  bool spawned = false;
  if (state != nullptr) {
    lua_getglobal(state, "SpawnLanternKeeper");
    if (lua_type(state, -1) == LUA_TFUNCTION && lua_pcall(state, 0, 1, 0) == 0)
      spawned = lua_toboolean(state, -1) != 0;
    // One value is left on each path (the result, the error message or the non-function global),
    // so a single pop restores the stack.
    lua_pop(state, 1);
  }
  if (spawned)
    std::fprintf(out, "script: %s (%s bound)", SampleStatText("KeeperName").c_str(),
                 SampleStatText("KeeperClass").c_str());
  else
    std::fprintf(out, "script: no sample entity");
  // Finishes the line begun above, whether or not an entity was spawned.
  std::fprintf(out, " BootRan=%s BootSteps=%s\n", SampleStatText("BootRan").c_str(),
               SampleStatText("BootSteps").c_str());
}
