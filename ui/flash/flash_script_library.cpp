/*
 * Gives Lua scripts a small set of calls on the interface. RegisterFlashScriptFunctions appends
 * the names and functions to the binding table; the functions take their arguments from the Lua
 * stack and return the number of results they pushed. The video calls only read or write fields of
 * the current movie's video request and start nothing themselves. The line calls share g_lastLine,
 * the handle that StopLine resolves before stopping the sound.
 */
#include "ui/flash/flash_script_library.h"

extern "C" {
#include <lua.h>
}

#include <cmath>

#include "audio/sound_instance.h"
#include "core/text/line_code.h"
#include "object/script/script_binding_table.h"
#include "ui/flash/flash_movie.h"
#include "ui/flash/flash_movie_manager.h"
#include "ui/localisation/line_code_data.h"
#include "ui/localisation/line_database.h"

namespace {

PoolHandle g_lastLine;

// Arguments past the last non-nil one are absent.
int ArgumentCount(lua_State* state) {
  // Only trailing nils are dropped: ("intro", true, nil) counts 2, but ("intro", nil, 5) still
  // counts 3.
  int count = lua_gettop(state);
  while (count > 0 && lua_isnil(state, count)) --count;
  return count;
}

FlashMovie* CurrentMovie() {
  FlashMovieManager* ui = FlashMovieManager::Get();
  return ui != nullptr ? ui->GetCurrentMovie() : nullptr;
}

// The type test is strict: the string "5", which lua_tonumber would convert, gives the fallback.
s32 TruncatedInt(lua_State* state, int index, s32 fallback) {
  if (lua_type(state, index) != LUA_TNUMBER) return fallback;
  const lua_Number value = lua_tonumber(state, index);
  // A number no 32-bit integer holds (or NaN) keeps the default.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return fallback;
  // The cast drops the fraction, so 3.9 gives 3 and -3.9 gives -3. Converting an out-of-range
  // value is undefined, so the range check has to come first.
  return s32(value);
}

int Flash_runVideo(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 1 || count > 5) return 0;
  // The raw count decides whether the call is accepted, so six arguments ending in nil are
  // refused; this trimmed count decides which optional ones take their defaults.
  const int present = ArgumentCount(state);
  FlashMovie* movie = CurrentMovie();
  if (movie == nullptr) return 0;
  FlashMovie::VideoRequest& video = movie->video;
  video.name = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "";
  video.start = present >= 2 && lua_toboolean(state, 2) != 0;
  video.parameter = present >= 3 ? TruncatedInt(state, 3, -1) : -1;
  // The fourth argument is read and not used.
  video.secondFlag = present >= 5 && lua_toboolean(state, 5) != 0;
  // A new request starts clean, so a pause or stop set for the previous video does not carry over.
  video.second = 0;
  video.paused = false;
  video.stop = false;
  return 0;
}

int Flash_stopVideo(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  if (FlashMovie* movie = CurrentMovie()) movie->video.stop = true;
  return 0;
}

int Flash_pauseVideo(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (FlashMovie* movie = CurrentMovie()) movie->video.paused = lua_toboolean(state, 1) != 0;
  return 0;
}

int Flash_isVideoPaused(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  FlashMovie* movie = CurrentMovie();
  lua_pushboolean(state, movie != nullptr && movie->video.paused ? 1 : 0);
  return 1;
}

// The ratio is tested against 16:10 by cross-multiplying, which avoids division by a zero height:
// 1920 x 1080 gives 19200 >= 17280, true; 1024 x 768 gives 10240 >= 12288, false.
int Flash_isNativeResolution(lua_State* state) {
  if (lua_gettop(state) != 0) return 0;
  s32 width = 0, height = 0;
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->GetTargetSize(&width, &height);
  // No target (0 x 0) counts as wide.
  lua_pushboolean(state, s64(width) * 10 >= s64(height) * 16 ? 1 : 0);
  return 1;
}

int Flash_setBlurBackBuffer(lua_State* state) {
  if (lua_gettop(state) != 1) return 0;
  if (FlashMovieManager* ui = FlashMovieManager::Get()) ui->blurRequested = lua_toboolean(state, 1) != 0;
  return 0;
}

void StopLine() {
  if (SoundInstance* instance = SoundInstance::Resolve(g_lastLine)) SoundInstance::Stop(instance, true);
}

int Flash_SayLine(lua_State* state) {
  const int count = lua_gettop(state);
  if (count < 1 || count > 2) return 0;
  const char* text = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : "";
  // Stopping the previous line is the default; only an explicit false lets the two overlap.
  const bool stopPrevious = count < 2 || lua_isnil(state, 2) || lua_toboolean(state, 2) != 0;
  // This comes before the lookup, so an unknown code still silences the previous line, and
  // g_lastLine then keeps its old handle.
  if (stopPrevious) StopLine();
  const LineCode code = LineCode::Intern(text);
  LineDatabase* lines = LineDatabase::Get();
  const LineCodeData* line = lines != nullptr && code.IsValid() ? lines->FindLine(code) : nullptr;
  if (line == nullptr) return 0;
  PoolHandle handle;
  PlaySoundEvent(LineCueTable::Get(line->SoundCue), handle, -1, false, code.Index);
  // Kept even when nothing played: the last line is this one.
  g_lastLine = handle;
  return 0;
}

int Flash_StopLastLine(lua_State*) {
  StopLine();
  return 0;
}

}  // namespace

PoolHandle GetLastSaidLine() { return g_lastLine; }

void RegisterFlashScriptFunctions() {
  // Append runs once per name however often start-up code calls this.
  static bool registered = false;
  if (registered) return;
  registered = true;
  static constexpr struct {
    const char* name;
    ScriptFunction function;
  } kFunctions[] = {
      {"runVideo", &Flash_runVideo},
      {"stopVideo", &Flash_stopVideo},
      {"pauseVideo", &Flash_pauseVideo},
      {"isVideoPaused", &Flash_isVideoPaused},
      {"isNativeResolution", &Flash_isNativeResolution},
      {"setBlurBackBuffer", &Flash_setBlurBackBuffer},
      {"SayLine", &Flash_SayLine},
      {"StopLastLine", &Flash_StopLastLine},
  };
  for (const auto& entry : kFunctions) g_flashScriptBindings.Append(entry.name, entry.function);
}
