// libFuzzer target: the UI kit over an arbitrary movie file, under its
// sandbox and instruction budget: loaded, instanced, its frames advanced,
// events sent, variables set, its exports queried and drawn on the CPU. A
// movie may fail to load (one warning); nothing may crash or hang. The
// movie's fscommands go through the game's command protocol into a real
// main script state (script calls, named commands, expressions), which
// must keep its stack balanced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "app/script/script_host.h"
#include "platform/uikit/uikit.h"
#include "ui/flash/flash_commands.h"

namespace {

class NoFiles : public uikit::FileOpener {
 public:
  std::unique_ptr<uikit::File> OpenFile(const char*) override { return nullptr; }
};

class CountingLog : public uikit::Log {
 public:
  int warnings = 0;
  void Message(uikit::LogLevel level, std::string_view) override { warnings += level != uikit::LogLevel::kInfo; }
};

// The main state has no instruction budget of its own (its scripts are
// the game's); here a fuzzed expression must end. Once over, every further
// instruction raises, so no pcall can hold the error.
void Budget(lua_State* state, lua_Debug*) {
  lua_sethook(state, &Budget, LUA_MASKCOUNT, 1);
  lua_pushstring(state, "fuzz budget");
  lua_error(state);
}

lua_State* MainState() {
  static lua_State* state = [] {
    lua_State* L = OpenScriptState(ScriptStateKind::kMain);
    if (L == nullptr) std::abort();
    // Nothing may take the budget away.
    lua_pushnil(L);
    lua_setglobal(L, "debug");
    return L;
  }();
  lua_sethook(state, &Budget, LUA_MASKCOUNT, 200000);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto log = std::make_shared<CountingLog>();
  auto renderer = uikit::MakeCpuRenderer();
  uikit::Loader loader(std::make_shared<NoFiles>());
  loader.SetLog(log);
  loader.SetRenderer(renderer);
  loader.SetScriptBudget(20000);
  auto def = loader.CreateMovieFromBytes("UI/fuzz.gfx", std::vector<uint8_t>(data, data + size));
  if (def == nullptr) {
    if (log->warnings == 0) std::abort();  // a refusal always says why
    return 0;
  }
  lua_State* main = MainState();
  const int height = lua_gettop(main);
  auto commands = std::make_shared<FlashFSCommandHandler>();
  commands->scriptState = main;
  commands->targetWidth = 64;
  commands->targetHeight = 48;
  def->SetFSCommandHandler(commands);
  const uikit::MovieInfo info = def->Info();
  if (info.width <= 0 || info.height <= 0 || info.frameCount < 1) std::abort();
  for (const std::string& name : def->ExportNames()) {
    uikit::ExportedResource* e = def->GetExport(name);
    if (e == nullptr) std::abort();
  }
  auto view = def->CreateInstance();
  if (view == nullptr) return 0;
  uikit::Viewport vp;
  vp.bufferWidth = vp.width = 64;
  vp.bufferHeight = vp.height = 48;
  view->SetViewport(vp);
  for (int i = 0; i < 6; ++i) {
    view->Advance(1.0f / 30);
    if (view->CurrentFrame() < 1 || view->CurrentFrame() > info.frameCount) std::abort();
  }
  uikit::KeyEvent key;
  key.code = 13;
  view->HandleEvent(key);
  uikit::MouseEvent mouse;
  mouse.kind = 2;
  view->HandleEvent(mouse);
  view->SetVariable("g_Navigator.stick_x", uikit::Value::Number(1));
  view->SetVariableArrayElement("list", 3, uikit::Value::Text("x"));
  view->GotoLabeledFrame("main");
  view->Display();
  // An unfinished call is dropped by the next "L:Begin"; the stack then
  // holds exactly what it held before.
  commands->Callback(*view, "L:Begin", "tostring");
  commands->Callback(*view, "L:Exec", "");
  if (lua_gettop(main) != height) std::abort();
  commands->current = FlashCommandTarget{};
  return 0;
}
